// Finding an idea's draft file and adding a section to it once ("## Transcript", "## Tags",
// "## AI Summary"); the whole file is read and rewritten atomically in one step on the loop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// DRAFTS/{idea}.md, then DRAFTS/{titleToFilename(idea)}, then the first ".md" file whose first 5
// lines hold a "# " line containing the idea text (any letter case).
std::optional<std::filesystem::path> _findDraftFile(const std::filesystem::path& dataDir,
                                                    std::string_view idea);

// Appends "\n\n## {heading}\n\n{body}\n" unless the draft already contains "## {heading}";
// without a draft it logs and does nothing. Returns true when the draft was changed.
bool _appendToDraft(const std::filesystem::path& dataDir, std::string_view idea,
                    std::string_view heading, std::string_view body);

// The draft form of a transcript: at most 3000 characters, longer ones cut and followed by a note
// pointing at the full transcript file.
std::string draftTranscript(std::string_view text);
// The prompt form of a transcript: at most 8000 characters, then "\n\n[...truncated...]".
std::string promptTranscript(std::string_view text);

}  // namespace zephra
