/*
 * Keeps both lists as text files that are read whole, changed in memory and written back whole
 * through writeFileAtomic. The functions on text hold the rules of what an open item is and how
 * one is taken out; those on files add the reading and writing around them. A missing file reads
 * as an empty list, and adding or appending starts it.
 */
#include "ideas/clarification_list.h"

#include "core/fs.h"
#include "core/text.h"

namespace zephra::ideas {

namespace {

constexpr std::string_view kOpenMark = "- [ ]";

bool isOpenItem(std::string_view line) {
    // The line is trimmed first, so an indented item counts as well.
    return trimText(line).substr(0, kOpenMark.size()) == kOpenMark;
}

// True for whatever exists at the path; a check that fails counts as missing.
bool isFile(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

}  // namespace

std::vector<std::string> clarificationItemsOf(std::string_view text) {
    std::vector<std::string> items;
    for (std::string_view line : splitLines(text)) {
        if (!isOpenItem(line)) continue;
        // isOpenItem has made sure that the mark is there with only white space before it: "  - [
        // ] call Bob" gives "call Bob".
        std::size_t mark = line.find(kOpenMark);
        std::string rest(line.substr(0, mark));
        rest += line.substr(mark + kOpenMark.size());
        items.emplace_back(trimText(rest));
    }
    return items;
}

std::vector<std::string> getClarificationItems(const fs::path& file) {
    if (!isFile(file)) return {};
    return clarificationItemsOf(readTextFile(file));
}

void addClarificationItem(const fs::path& file, std::string_view text) {
    std::string content = isFile(file) ? readTextFile(file) : std::string(kClarificationHeader);
    // An edited list may lack its last line break; the new item still gets a line of its own.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += "- [ ] ";
    content += text;
    content += '\n';
    writeFileAtomic(file, content);
}

std::string withoutClarificationItem(std::string_view text, std::string_view original,
                                     bool& removed) {
    removed = false;
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::string_view line : splitLines(text)) {
        // A part of the line is enough to match: "Bob" takes out "- [ ] call Bob". An empty
        // original matches the first open item.
        if (!removed && line.find(original) != std::string_view::npos && isOpenItem(line)) {
            removed = true;
            continue;
        }
        if (!first) out += '\n';
        first = false;
        out += line;
    }
    // Without a match the text goes back as it came, not as rejoined lines, so its line breaks
    // stay untouched.
    return removed ? out : std::string(text);
}

void removeClarificationItem(const fs::path& file, std::string_view original) {
    if (!isFile(file)) return;
    bool removed = false;
    std::string updated = withoutClarificationItem(readTextFile(file), original, removed);
    if (removed) writeFileAtomic(file, updated);
}

void appendClarified(const fs::path& file, std::string_view clarified) {
    std::string content = isFile(file) ? readTextFile(file) : std::string();
    // The leading line break also ends a last line that lacks its own.
    content += "\n## ";
    content += clarified;
    content += "\n(Processed via Orrery)\n\n";
    writeFileAtomic(file, content);
}

std::string readClarified(const fs::path& file) {
    return isFile(file) ? readTextFile(file) : std::string();
}

std::int64_t clarifiedCount(const fs::path& file) {
    if (!isFile(file)) return 0;
    // The mark is counted wherever it stands, so a fragment whose text holds "## " adds more than
    // one.
    return static_cast<std::int64_t>(countOccurrences(readTextFile(file), "## "));
}

}  // namespace zephra::ideas
