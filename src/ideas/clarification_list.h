// The two clarification lists: NEEDCLARIFICATION.md with its open "- [ ]" items, and clarified.md
// with one "## " block per elaborated fragment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::ideas {

namespace fs = std::filesystem;

inline constexpr std::string_view kClarificationHeader =
    "# NEED CLARIFICATION\n"
    "**Status:** Awaiting Input\n"
    "\n"
    "The following fragments need elaboration:\n"
    "\n";

// The open items of a list text, in order: every line whose trimmed form starts with "- [ ]",
// with that first "- [ ]" removed and trimmed.
std::vector<std::string> clarificationItemsOf(std::string_view text);

// The open items of the list file; empty when it does not exist.
std::vector<std::string> getClarificationItems(const fs::path& file);

// Appends "- [ ] {text}" to the list, starting the file with its header when it does not exist.
void addClarificationItem(const fs::path& file, std::string_view text);

// The list text without the first open item whose line contains original; unchanged (and
// removed false) when no line matches.
std::string withoutClarificationItem(std::string_view text, std::string_view original,
                                     bool& removed);

// Removes that item from the list file, when the file exists and an item matches.
void removeClarificationItem(const fs::path& file, std::string_view original);

// Appends "\n## {clarified}\n(Processed via Orrery)\n\n" to clarified.md, creating it.
void appendClarified(const fs::path& file, std::string_view clarified);

// The text of clarified.md, "" when it does not exist.
std::string readClarified(const fs::path& file);

// Non-overlapping occurrences of "## " in clarified.md; 0 when it does not exist.
std::int64_t clarifiedCount(const fs::path& file);

}  // namespace zephra::ideas
