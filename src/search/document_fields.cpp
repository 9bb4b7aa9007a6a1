#include "search/document_fields.h"

#include "core/text.h"
#include "ideas/draft_parser.h"

namespace zephra::search {

namespace {

enum class Section { Text, Transcript, Summary, Tags };

Section sectionOf(std::string_view heading) {
    heading = trimText(heading);
    if (heading == "Transcript") return Section::Transcript;
    if (heading == "AI Summary") return Section::Summary;
    if (heading == "Tags") return Section::Tags;
    return Section::Text;
}

void appendLine(std::string& field, std::string_view line) {
    if (!field.empty()) field += '\n';
    field += line;
}

}  // namespace

DocumentFields documentFields(std::string_view filename, std::string_view text) {
    const ideas::DraftRecord record = ideas::parseDraftText(filename, text);
    DocumentFields fields;
    fields.status = record.status;
    fields.title = record.title;
    for (const std::string& tag : record.tags) appendLine(fields.tags, tag);
    Section section = Section::Text;
    bool titleSeen = false;
    for (std::string_view line : splitLines(text)) {
        if (line.substr(0, 3) == "## ") {
            section = sectionOf(line.substr(3));
            if (section != Section::Text) continue;
        } else if (!titleSeen && line.substr(0, 2) == "# ") {
            titleSeen = true;  // the title has its own field
            continue;
        }
        switch (section) {
            case Section::Text:
                appendLine(fields.text, line);
                break;
            case Section::Transcript:
                appendLine(fields.transcript, line);
                break;
            case Section::Summary:
                appendLine(fields.summary, line);
                break;
            case Section::Tags:
                appendLine(fields.tags, line);
                break;
        }
    }
    return fields;
}

}  // namespace zephra::search
