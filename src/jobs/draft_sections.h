// The forms a transcript takes in a draft section and in an AI prompt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The draft form of a transcript: at most 3000 characters, longer ones cut and followed by a note
// pointing at the full transcript file.
std::string draftTranscript(std::string_view text);
// The prompt form of a transcript: at most 8000 characters, then "\n\n[...truncated...]".
std::string promptTranscript(std::string_view text);

}  // namespace zephra
