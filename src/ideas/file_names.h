// Draft file names: the name a title gives, the bare-name rule for names taken from requests, and
// the "_1", "_2" numbering used when a name is taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::ideas {

namespace fs = std::filesystem;

// Keeps ASCII letters, digits and whitespace, upper-cases, turns every run of whitespace into
// "_" and appends ".md": "My big idea!" -> "MY_BIG_IDEA.md"; a long title's name is cut to the
// file name limit. Never fails.
std::string titleToFilename(std::string_view title);

// The one rule for file names sent by clients: folder / name when name is a bare file name
// (not empty, no "/", not "." or "..", no NUL, within the file name limit) whose path stays in
// folder even through symbolic links; nothing otherwise.
std::optional<fs::path> bareFilePath(const fs::path& folder, std::string_view name);

// name with every ".md" removed, then "_" n ".md": ("IDEA.md", 2) -> "IDEA_2.md"; the name part
// is cut when the whole would pass the file name limit.
std::string numberedName(std::string_view name, int n);

// The package file of a draft: "PKG_" + its name. When that passes the file name limit, the name
// is cut and a short hash of the whole draft name keeps packages of different drafts apart:
// "PKG_" + cut name + "~" + 8 hex digits + the draft's extension.
std::string packageName(std::string_view draftName);

// name when nothing of that name exists in folder, else the first free numberedName(name, n) for
// n = 1, 2, 3, ...
std::string firstFreeName(const fs::path& folder, std::string_view name);

}  // namespace zephra::ideas
