#include "jobs/draft_sections.h"

#include <fmt/format.h>

#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "ideas/file_names.h"
#include "ideas/text.h"
#include "jobs/media_layout.h"
#include "tools/tool_output.h"

namespace zephra {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTitleLines = 5;
constexpr size_t kDraftTranscriptChars = 3000;
constexpr size_t kPromptTranscriptChars = 8000;

void log(const std::string& message) {
    moduleLog("media_worker", message);
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool titleMentions(const fs::path& file, const std::string& lowerIdea) {
    std::string text;
    try {
        text = ideas::readTextFile(file);
    } catch (const std::exception&) {
        return false;  // not readable as text: skipped
    }
    const auto lines = ideas::splitLines(text);
    for (size_t i = 0; i < lines.size() && i < kTitleLines; ++i) {
        if (lines[i].substr(0, 2) == "# " &&
            toLowerText(lines[i]).find(lowerIdea) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<fs::path> _findDraftFile(const fs::path& dataDir, std::string_view idea) {
    const fs::path drafts = draftsDir(dataDir);
    // The idea text is used as a file name only where it stays inside the drafts folder.
    if (auto exact = confineTo(drafts, std::string(idea) + ".md"); exact && isFile(*exact)) {
        return exact;
    }
    if (fs::path byTitle = drafts / ideas::titleToFilename(idea); isFile(byTitle)) return byTitle;
    std::error_code ec;
    if (!fs::is_directory(drafts, ec)) return std::nullopt;
    const std::string lowerIdea = toLowerText(idea);
    for (fs::directory_iterator it(drafts, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
        if (titleMentions(it->path(), lowerIdea)) return it->path();
    }
    return std::nullopt;
}

std::string draftTranscript(std::string_view text) {
    if (characterCount(text) <= kDraftTranscriptChars) return std::string(text);
    return firstCharacters(text, kDraftTranscriptChars) +
           "\n\n*[...truncated — full transcript in MEDIA/]*";
}

std::string promptTranscript(std::string_view text) {
    if (characterCount(text) <= kPromptTranscriptChars) return std::string(text);
    return firstCharacters(text, kPromptTranscriptChars) + "\n\n[...truncated...]";
}

bool _appendToDraft(const fs::path& dataDir, std::string_view idea, std::string_view heading,
                    std::string_view body) {
    auto draft = _findDraftFile(dataDir, idea);
    if (!draft) {
        log(fmt::format("No draft file found for \"{}\", skipping append", idea));
        return false;
    }
    std::string content = readFile(*draft);
    if (content.find(fmt::format("## {}", heading)) != std::string::npos) {
        log(fmt::format("Draft already has \"{}\" section, skipping", heading));
        return false;
    }
    content += fmt::format("\n\n## {}\n\n{}\n", heading, body);
    writeFileAtomic(*draft, content);
    log(fmt::format("Appended \"{}\" to {}", heading, draft->string()));
    return true;
}

}  // namespace zephra
