// Reading one draft file: the title, status, tags and date lines, the scorecard, the flags, and
// the number of media files kept for the idea.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ideas/draft_record.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

// The idea name: the file name without its extension ("MY_IDEA.md" -> "MY_IDEA"). A name that
// starts with its only dot keeps it (".md" -> ".md").
std::string ideaName(std::string_view filename);

// The idea's media folder inside the media directory; nothing when the idea name would not name
// a folder inside it ("." or "..").
std::optional<fs::path> mediaFolderFor(const fs::path& mediaDir, std::string_view filename);

// Regular files (symbolic links to regular files included) at any depth under folder; linked
// folders are not entered. 0 when folder is no directory.
std::int64_t countMediaFiles(const fs::path& folder);

// True when a line of the scorecard section (from "## Scorecard" up to the next level-2 heading)
// ends in a bold label followed by an integer or decimal number.
bool isScoredText(std::string_view text);

// The record of a file's text; mediaCount stays 0. text must be valid UTF-8.
DraftRecord parseDraftText(std::string_view filename, std::string_view text);

// Reads and parses one file and counts its media; nothing when the file cannot be read or is not
// UTF-8 text.
std::optional<DraftRecord> parseDraft(const fs::path& file, const fs::path& mediaDir);

}  // namespace zephra::ideas
