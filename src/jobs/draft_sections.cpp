/*
 * Shortens a transcript to one of two limits, testing and cutting in characters, and adds a note
 * only when something was cut.
 */
#include "jobs/draft_sections.h"

#include "tools/tool_output.h"

namespace zephra {

namespace {

constexpr size_t kDraftTranscriptChars = 3000;
constexpr size_t kPromptTranscriptChars = 8000;

}  // namespace

std::string draftTranscript(std::string_view text) {
    // Exactly 3000 characters pass unchanged; with 3001 the last one goes, and the note comes on
    // top of the limit.
    if (characterCount(text) <= kDraftTranscriptChars) return std::string(text);
    return firstCharacters(text, kDraftTranscriptChars) +
           "\n\n*[...truncated — full transcript in MEDIA/]*";
}

std::string promptTranscript(std::string_view text) {
    if (characterCount(text) <= kPromptTranscriptChars) return std::string(text);
    return firstCharacters(text, kPromptTranscriptChars) + "\n\n[...truncated...]";
}

}  // namespace zephra
