/*
 * Lists an archive with the system's unzip or tar, checks the names and links it finds, and
 * unpacks only when that check finds nothing. The listing output is split into lines and each is
 * tested by escapesFolder, first for entry names and then for links. unpackArchive ties the steps
 * together: format, listing, verdict, extraction, with the first failure ending the run. The
 * listing helpers report trouble by throwing, which unpackArchive turns into false plus a reason.
 */
#include "tools/archive_unpack.h"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/process_runner.h"
#include "tools/tool_output.h"

namespace zephra {

namespace {

// Drops a trailing '\r' and then skips empty lines, so "a\r\n\r\nb\n" gives {"a", "b"}. Callers
// rely on this: findEscapingEntry calls line.front(), which is undefined on an empty string.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

boost::asio::awaitable<std::string> listing(std::string program, std::vector<std::string> args) {
    ProcessResult r = co_await runProcess(program, args);
    if (r.exitCode != 0) {
        throw std::runtime_error(fmt::format("Cannot list archive ({} exited with {}): {}", program,
                                             r.exitCode, firstCharacters(r.err, 300)));
    }
    // r.out is a member, so a plain co_return would copy the whole listing; the move avoids that.
    co_return std::move(r.out);
}

// Argument lists are built outside the coroutines: GCC 12 cannot keep a braced list of string
// literals in a coroutine frame.
std::vector<std::string> arguments(const char* first, const std::string& second) {
    return {first, second};
}

// Any format other than "zip" and "tar.xz" ends up as gzip here, so the format has to be checked
// first. The -o makes unzip overwrite without asking, as a question would wait for an answer
// nobody gives.
std::vector<std::string> unpackArguments(std::string_view format, const std::string& archive,
                                         const std::string& directory) {
    if (format == "zip") return {"-o", archive, "-d", directory};
    return {format == "tar.xz" ? "xf" : "xzf", archive, "-C", directory};
}

}  // namespace

bool isKnownArchiveFormat(std::string_view format) {
    return format == "zip" || format == "tar.xz" || format == "tar.gz";
}

// Splits at both slash kinds and compares whole segments: "a/../b" is true at its second segment,
// while "a..b/c" is false because neither "a..b" nor "c" equals "..". An empty name is false.
bool escapesFolder(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;
    size_t start = 0;
    // start may equal the size after a trailing slash, as with "a/" where it becomes 2; substr
    // then yields an empty segment and the next start, 3, ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

boost::asio::awaitable<std::optional<std::string>> findEscapingEntry(std::filesystem::path archive,
                                                                     std::string_view format) {
    const std::string path = archive.string();
    if (format == "zip") {
        for (const auto& name : lines(co_await listing("unzip", arguments("-Z1", path)))) {
            if (escapesFolder(name)) co_return "entry " + name;
        }
        // Entry lines of the long listing begin with the entry's type; header and summary lines
        // begin with other letters or a digit.
        for (const auto& line : lines(co_await listing("unzip", arguments("-Z", path)))) {
            if (line.front() == 'l') co_return "symbolic link " + line;
        }
        co_return std::nullopt;
    }
    for (const auto& name : lines(co_await listing("tar", arguments("tf", path)))) {
        if (escapesFolder(name)) co_return "entry " + name;
    }
    // The plain listing carries names only, so a second, verbose one is needed for the type letter
    // and the link target.
    for (const auto& line : lines(co_await listing("tar", arguments("tvf", path)))) {
        std::string_view marker;
        if (line.front() == 'l') marker = " -> ";
        if (line.front() == 'h') marker = " link to ";
        if (marker.empty()) continue;
        const auto at = line.rfind(marker);
        // A link line without its marker has no readable target and counts as escaping. For "bin/x
        // -> ../../y" the tested part is "../../y".
        if (at == std::string::npos || escapesFolder(line.substr(at + marker.size()))) {
            co_return "link " + line;
        }
    }
    co_return std::nullopt;
}

// format is a view and why a raw pointer, so what they refer to must live until the awaited call
// ends.
boost::asio::awaitable<bool> unpackArchive(std::filesystem::path archive,
                                           std::filesystem::path directory, std::string_view format,
                                           std::string* why) {
    auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (!isKnownArchiveFormat(format))
        co_return fail(fmt::format("Unknown archive type: {}", format));
    std::optional<std::string> bad;
    try {
        bad = co_await findEscapingEntry(archive, format);
    } catch (const std::exception& e) {
        co_return fail(e.what());
    }
    // This must come before the extraction below, which writes into directory straight away.
    if (bad) co_return fail("Archive entry would leave its folder: " + *bad);
    const ProcessResult r =
        co_await runProcess(format == "zip" ? "unzip" : "tar",
                            unpackArguments(format, archive.string(), directory.string()));
    if (r.exitCode != 0) {
        co_return fail(fmt::format("exit code {}: {}", r.exitCode, firstCharacters(r.err, 300)));
    }
    co_return true;
}

}  // namespace zephra
