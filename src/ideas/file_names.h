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
// "_" and appends ".md": "My big idea!" -> "MY_BIG_IDEA.md". Never fails.
std::string titleToFilename(std::string_view title);

// The one rule for file names sent by clients: folder / name when name is a bare file name
// (not empty, no "/", not "." or "..", no NUL) whose path stays in folder even through symbolic
// links; nothing otherwise.
std::optional<fs::path> bareFilePath(const fs::path& folder, std::string_view name);

// name with every ".md" removed, then "_" n ".md": ("IDEA.md", 2) -> "IDEA_2.md".
std::string numberedName(std::string_view name, int n);

// name when nothing of that name exists in folder, else the first free numberedName(name, n) for
// n = 1, 2, 3, ...
std::string firstFreeName(const fs::path& folder, std::string_view name);

}  // namespace zephra::ideas
