/*
 * Turns titles into file names, checks names that come from requests, and finds a name not yet
 * taken in a folder. firstFreeName asks existsNoFollow about each candidate and gets the next from
 * numberedName; it returns a name and creates nothing.
 */
#include "ideas/file_names.h"

#include "core/fs.h"
#include "core/text.h"

namespace zephra::ideas {

namespace {

bool isAsciiAlnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool existsNoFollow(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself, so a symbolic link to a missing target still counts as taken.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string titleToFilename(std::string_view title) {
    std::string out;
    out.reserve(title.size() + 3);
    // Whitespace is only noted, then written as one "_" before the next kept character, so "a - b"
    // gives "A_B.md". Trailing whitespace leaves a final "_", and a title with nothing to keep
    // gives ".md".
    bool pendingSeparator = false;
    std::size_t i = 0;
    while (i < title.size()) {
        char32_t c = decodeAt(title, i);
        if (isAsciiAlnum(c)) {
            if (pendingSeparator) out += '_';
            pendingSeparator = false;
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        } else if (isWhiteSpace(c)) {
            pendingSeparator = true;
        }
        // Every other character is dropped and does not interrupt a run of whitespace.
    }
    if (pendingSeparator) out += '_';
    out += ".md";
    return out;
}

std::optional<fs::path> bareFilePath(const fs::path& folder, std::string_view name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return confineTo(folder, name);
}

std::string numberedName(std::string_view name, int n) {
    return replaceAll(name, ".md", "") + "_" + std::to_string(n) + ".md";
}

std::string firstFreeName(const fs::path& folder, std::string_view name) {
    std::string candidate(name);
    // Numbers are applied to the original name, giving "IDEA_2.md" after "IDEA_1.md" and not
    // "IDEA_1_2.md".
    for (int n = 1; existsNoFollow(folder / candidate); ++n) candidate = numberedName(name, n);
    return candidate;
}

}  // namespace zephra::ideas
