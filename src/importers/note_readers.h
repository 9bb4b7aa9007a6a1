// The readers of other tools' exports. Each takes the unpacked upload (a folder) or one file and
// returns the notes found and the files it skipped with the reason.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "importers/imported_note.h"

namespace zephra::importers {

struct ReadNotes {
    std::vector<ImportedNote> notes;
    std::vector<Outcome> skipped;
};

// A folder of Markdown or text notes, one file per note (".md", ".markdown", ".txt"). Front
// matter gives title, tags and date; without a title the first "# " line, then (firstLineTitle,
// or any ".txt" file) the first line, then the file name. Relative links and embeds to files of
// the folder become attachments; "[[wikilinks]]" stay as they are. Files no note refers to are
// reported as skipped. Hidden files and folders (".trash", ".obsidian") are left out silently.
ReadNotes readMarkdownFolder(const fs::path& root, bool firstLineTitle);

// One Markdown or text file as one note; source is the name reported.
ReadNotes readMarkdownFile(const fs::path& file, std::string_view source, bool firstLineTitle);

// An ENEX export (one XML file, any number of notes); source names it in the report. The notes'
// resources are decoded into files under work.
ReadNotes readEnexFile(const fs::path& file, std::string_view source, const fs::path& work);

// ENML (the XHTML of an ENEX note's content) as Markdown: paragraphs, line breaks, headings,
// lists, to-do boxes, links, emphasis, quotes, code and rules; other markup is dropped, its text
// kept. media maps an en-media hash to the attachment's stored name and MIME type. Throws
// std::runtime_error when the ENML is not well-formed.
struct MediaRef {
    std::string name;
    std::string mime;
};
std::string enmlToMarkdown(std::string_view enml, const std::map<std::string, MediaRef>& media);

// A Keep export: every ".json" note under root, with its attachments beside it.
ReadNotes readKeepFolder(const fs::path& root);

}  // namespace zephra::importers
