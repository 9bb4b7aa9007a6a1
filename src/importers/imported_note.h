// What every reader of another tool's notes produces: one note with its title, body, tags,
// creation date and attachments, ready to become a draft; and the per-file outcome an import
// reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::importers {

namespace fs = std::filesystem;

// The kinds of export an import understands; automatic looks at the content.
enum class NoteFormat { automatic, markdown, enex, keep, text };

// "auto", "markdown", "enex", "keep", "text"; nothing for other texts.
std::optional<NoteFormat> formatFromText(std::string_view text);
std::string_view formatText(NoteFormat format);

struct Attachment {
    std::string name;  // the file name it is stored under
    fs::path file;     // where its bytes are now (the unpacked upload)
};

struct ImportedNote {
    std::string source;  // where it came from, as reported ("notes/idea.md", "all.enex: Title")
    std::string title;
    std::string body;  // Markdown
    std::vector<std::string> tags;
    std::string created;  // YYYY-MM-DD, or "" when unknown (today is used)
    std::vector<Attachment> attachments;
};

// One line of the import's report: a draft was made (draft set) or the file was skipped (reason).
struct Outcome {
    std::string source;
    std::string draft;
    std::string reason;
};

}  // namespace zephra::importers
