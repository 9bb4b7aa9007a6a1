/*
 * Creates, moves, approves and scores draft files. approvedText and scoredText work on text alone
 * and copy everything outside the replaced values byte for byte; promoteDraft and scoreDraft read
 * a file, apply them and write the result through writeFileAtomic. moveDraft works by renaming and
 * never reads the content.
 */
#include "ideas/draft_operations.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/text.h"
#include "ideas/file_names.h"

namespace zephra::ideas {

namespace {

constexpr std::string_view kStatus = "**Status:**";

// End of the line part starting at pos: the next "\r" or "\n", or the end of the text.
std::size_t lineEnd(std::string_view text, std::size_t pos) {
    // Stopping at "\r" as well keeps a "\r\n" ending whole when the text before it is replaced.
    std::size_t end = text.find_first_of("\r\n", pos);
    return end == std::string_view::npos ? text.size() : end;
}

bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r';
}

// Start of the run of whitespace (line breaks excluded) ending at end.
std::size_t spaceRunStart(std::string_view text, std::size_t end) {
    while (end > 0) {
        // Steps back over UTF-8 continuation bytes to the first byte of the character, so one of
        // several bytes is decoded whole: for C2 A0 it goes from A0 to C2.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        char32_t c = decodeAt(text, probe);
        if (!isWhiteSpace(c) || isLineBreak(c)) break;
        end = start;
    }
    return end;
}

std::string valueText(const boost::json::value& v) {
    // Taken directly, because toJson would put quotes around a string.
    if (v.is_string()) return std::string(v.get_string());
    return toJson(v);  // 7 -> "7", 7.5 -> "7.5", true -> "true"
}

// False means only that the target name is taken, which the caller answers with another name.
// Other failures throw, among them a move to a different file system.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
    // The flag makes the check and the move one step, so a file that appears after the name was
    // found free is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the flag: the caller has checked that the name is free.
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
    }
    throw std::runtime_error("Cannot move file, path = '" + from.string() + "' to '" + to.string() +
                             "' (" + std::strerror(errno) + ")");
}

}  // namespace

void saveDraft(const fs::path& file, std::string_view content) {
    writeFileAtomic(file, content);
}

std::string createDraft(const fs::path& draftsDir, std::string_view templ,
                        const DraftFields& fields, std::string_view date) {
    const std::string text = fillTemplate(templ, fields, date);
    const std::string name = firstFreeName(draftsDir, titleToFilename(fields.title));
    writeFileAtomic(draftsDir / name, text);
    return name;
}

std::string moveDraft(const fs::path& file, const fs::path& targetDir) {
    std::error_code ec;
    if (!fs::is_directory(targetDir, ec)) fs::create_directories(targetDir);
    const std::string name = file.filename().string();
    std::string target = firstFreeName(targetDir, name);
    // The first try uses the name found above; after that numbering starts from 1 on the original
    // name, not on the last one tried. The loop ends with a successful move or an exception.
    for (int n = 1; !renameNoReplace(file, targetDir / target); ++n) {
        // Taken in the meantime: go on counting.
        target = firstFreeName(targetDir, numberedName(name, n));
    }
    return target;
}

// Replaces the value after every status mark, not just the first: "**Status:** Draft" becomes
// "**Status:** Approved".
std::string approvedText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    for (std::size_t hit = text.find(kStatus); hit != std::string_view::npos;
         hit = text.find(kStatus, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(kStatus);
        out.append(" Approved");
        // The old value is skipped up to its line break, which is copied with the next piece.
        pos = lineEnd(text, hit + kStatus.size());
    }
    out.append(text.substr(pos));
    return out;
}

std::string promoteDraft(const fs::path& file, const fs::path& packagesDir) {
    const std::string text = approvedText(readTextFile(file));
    const std::string package = "PKG_" + file.filename().string();
    // The package is written before the draft, so when this fails the draft still has its old
    // text.
    writeFileAtomic(packagesDir / package, text);
    writeFileAtomic(file, text);
    return package;
}

// Replaces the value only where white space and before that a star precede the mark on the same
// line, as in a bullet: with the value 7, "* **Utility:** 5/10" becomes "* **Utility:** 7", while
// a line starting with "**Utility:**" is left alone.
std::string scoredText(std::string_view text, std::string_view label, std::string_view value) {
    const std::string marker = "**" + std::string(label) + ":**";
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;  // copied up to here
    std::size_t from = 0;
    for (std::size_t hit = text.find(marker, from); hit != std::string_view::npos;
         hit = text.find(marker, from)) {
        std::size_t run = spaceRunStart(text, hit);
        // In turn: no space before the mark, nothing before the space, no star there, or a star in
        // text already dealt with. Only the search position moves on then; pos stays, so the
        // passed text is still copied later.
        if (run == hit || run == 0 || text[run - 1] != '*' || run - 1 < pos) {
            from = hit + 1;
            continue;
        }
        const std::size_t end = lineEnd(text, hit + marker.size());
        out.append(text.substr(pos, hit + marker.size() - pos));
        out += ' ';
        out.append(value);
        pos = end;
        from = end;
    }
    out.append(text.substr(pos));
    return out;
}

// Pairs each request field with its label in the draft text. The list is static, so the reference
// stays valid, and its order is the order in which scores are applied.
const std::vector<std::pair<std::string_view, std::string_view>>& scoreFieldLabels() {
    static const std::vector<std::pair<std::string_view, std::string_view>> labels = {
        {"ease", "Ease to Create"},
        {"profitability", "Profitability"},
        {"personal_want", "Personal Want"},
        {"viral", "Viral Potential"},
        {"utility", "Utility"},
    };
    return labels;
}

std::vector<std::pair<std::string, std::string>> scoresFromRequest(
    const boost::json::object& request) {
    std::vector<std::pair<std::string, std::string>> scores;
    for (const auto& [field, label] : scoreFieldLabels()) {
        const auto* v = request.if_contains(field);
        // A field that is missing or null is left out, so the draft keeps the score it has.
        if (v && !v->is_null()) scores.emplace_back(std::string(label), valueText(*v));
    }
    return scores;
}

void scoreDraft(const fs::path& file,
                const std::vector<std::pair<std::string, std::string>>& scores) {
    std::string text = readTextFile(file);
    // Each label works on the result of the one before, and the file is written once at the end. A
    // label the text lacks changes nothing.
    for (const auto& [label, value] : scores) text = scoredText(text, label, value);
    writeFileAtomic(file, text);
}

}  // namespace zephra::ideas
