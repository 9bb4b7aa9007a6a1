/*
 * Splits a draft's Markdown into the separate fields that get indexed. The draft parser supplies
 * status, title and the record's tags; a single pass over the lines then sorts the rest by the
 * heading they stand under. Lines the record already covers are left out of the text, so that they
 * are not indexed twice. The comments field stays empty here.
 */
#include "search/document_fields.h"

#include "core/text.h"
#include "ideas/draft_parser.h"

namespace zephra::search {

namespace {

enum class Section { Text, Transcript, Summary, Tags };

// The comparison is exact after trimming: "transcript" in lower case counts as plain text.
Section sectionOf(std::string_view heading) {
    heading = trimText(heading);
    if (heading == "Transcript") return Section::Transcript;
    if (heading == "AI Summary") return Section::Summary;
    if (heading == "Tags") return Section::Tags;
    return Section::Text;
}

bool isRecordLine(std::string_view line) {
    for (std::string_view label : {"**Date:**", "**Status:**", "**Tags:**"}) {
        if (line.substr(0, label.size()) == label) return true;
    }
    return false;
}

// Leading blank lines vanish because an empty field gets no newline, while later ones stay: "",
// "a", "", "b" becomes "a", a blank line, "b".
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
    // Goes in before the pass, so lines of a "## Tags" section follow these; duplicates are kept.
    for (const std::string& tag : record.tags) appendLine(fields.tags, tag);
    Section section = Section::Text;
    bool titleSeen = false;
    bool inHead = true;  // before the first section: the title and the record's own lines
    for (std::string_view line : splitLines(text)) {
        if (line.substr(0, 3) == "## ") {
            inHead = false;
            section = sectionOf(line.substr(3));
            // Known headings are dropped as mere markers. An unknown one falls through to the
            // switch and is kept as text, ending the section before it.
            if (section != Section::Text) continue;
        } else if (!titleSeen && line.substr(0, 2) == "# ") {
            titleSeen = true;  // the title has its own field
            continue;
        } else if (inHead && isRecordLine(line)) {
            continue;  // date, status and tags are the record's, not text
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
