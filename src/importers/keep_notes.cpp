// Keep exports: one JSON file per note (title, textContent or listContent, labels,
// createdTimestampUsec, attachments naming files beside the note), plus HTML copies of the same
// notes and other files that are not notes.

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <set>

#include "core/fs.h"
#include "core/text.h"
#include "importers/note_readers.h"
#include "importers/note_text.h"

namespace zephra::importers {

namespace json = boost::json;

namespace {

// A missing key and a value of another type both give "", so callers treat a malformed field like
// an absent one.
std::string stringMember(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Boost.JSON holds a parsed whole number as int64, or as uint64 when it is too large for that, and
// others as double; text is accepted too. 0 stands for absent, unreadable or of another type,
// which makes readKeepFolder try the next field.
std::int64_t microsMember(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v) return 0;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
    if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
    if (v->is_string()) {
        try {
            return std::stoll(std::string(v->get_string()));
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// One of the four keys is enough, whatever the type of its value. readKeepFolder relies on this
// test before it calls get_object, which needs an object.
bool isKeepNote(const json::value& v) {
    if (!v.is_object()) return false;
    const auto& o = v.get_object();
    return o.contains("textContent") || o.contains("listContent") ||
           o.contains("createdTimestampUsec") || o.contains("userEditedTimestampUsec");
}

// The attachment named by filePath, next to the note; Keep sometimes names a ".jpeg" that lies
// there as ".jpg" and the other way round.
std::optional<fs::path> findAttachment(const fs::path& dir, const std::string& filePath) {
    // Keeping just the last path component ties the search to the note's folder: "../x/a.jpg"
    // looks for "a.jpg" beside the note. A leading dot is refused, which also covers "..".
    const std::string name = fs::path(filePath).filename().string();
    if (name.empty() || name.front() == '.') return std::nullopt;
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return dir / name;
    const fs::path p(name);
    // The exact name has failed by now; the stem is tried with these extensions in order, so
    // "a.jpeg" is found as "a.jpg" before "a.png".
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".3gp", ".m4a"}) {
        fs::path alt = dir / (p.stem().string() + ext);
        if (fs::is_regular_file(alt, ec)) return alt;
    }
    return std::nullopt;
}

}  // namespace

// Lists the files, turns each JSON note into an ImportedNote, then reports the leftovers. A file
// that does not parse lands in skipped and the rest go on, but a failed listing throws.
// Attachments keep their paths under root, so root must stay in place until they are copied.
ReadNotes readKeepFolder(const fs::path& root) {
    ReadNotes out;
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().front() == '.') {
            // Without this the files inside a hidden folder would still be visited.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows links, so the second test is what leaves out a symlink to a
        // file.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    if (ec) throw std::runtime_error("cannot list the export (" + ec.message() + ")");
    std::sort(files.begin(), files.end());
    std::set<fs::path> used;
    std::set<fs::path> noteHtml;  // HTML copies of notes read from their JSON
    for (const fs::path& file : files) {
        if (toLowerText(file.extension().string()) != ".json") continue;
        const std::string rel = file.lexically_relative(root).generic_string();
        json::value doc;
        try {
            doc = json::parse(readFile(file));
        } catch (const std::exception&) {
            out.skipped.push_back({rel, "", "not valid JSON"});
            used.insert(file);
            continue;
        }
        used.insert(file);
        if (!isKeepNote(doc)) {
            out.skipped.push_back({rel, "", "not a note (no text, list or dates)"});
            continue;
        }
        const json::object& o = doc.get_object();
        fs::path html = file;
        html.replace_extension(".html");
        // Recorded before the trash test, so the HTML copy of a trashed note gets no report line
        // of its own. "a.json" accounts for "a.html", whether or not that file exists.
        noteHtml.insert(html);
        if (const auto* trashed = o.if_contains("isTrashed");
            trashed && trashed->is_bool() && trashed->get_bool()) {
            out.skipped.push_back({rel, "", "in the trash of the exporting app"});
            continue;
        }
        ImportedNote note;
        note.source = rel;
        note.title = oneLine(stringMember(o, "title"));
        std::string body = stringMember(o, "textContent");
        if (const auto* list = o.if_contains("listContent"); list && list->is_array()) {
            // List items become task lines, "- [x] milk" when checked and "- [ ] milk" otherwise,
            // placed after the text if the note has both.
            std::string lines;
            for (const auto& item : list->get_array()) {
                if (!item.is_object()) continue;
                const auto& li = item.get_object();
                const bool checked = li.contains("isChecked") && li.at("isChecked").is_bool() &&
                                     li.at("isChecked").get_bool();
                lines += fmt::format("- [{}] {}\n", checked ? 'x' : ' ',
                                     oneLine(stringMember(li, "text")));
            }
            if (!body.empty() && !lines.empty()) body += "\n\n";
            body += lines;
        }
        if (note.title.empty()) {
            // Keep notes often have no title: the first line of the text, else the file name.
            const std::string first = oneLine(body.substr(0, body.find('\n')));
            // A first line above 80 bytes, or a note with a list, takes the file name instead: the
            // first line of a list could be "- [ ] milk". A line used as title also stays in the
            // body.
            note.title = !first.empty() && first.size() <= 80 && !o.contains("listContent")
                             ? first
                             : file.stem().string();
        }
        note.body = std::move(body);
        if (const auto* labels = o.if_contains("labels"); labels && labels->is_array()) {
            for (const auto& l : labels->get_array()) {
                if (!l.is_object()) continue;
                std::string t = cleanTag(stringMember(l.get_object(), "name"));
                if (!t.empty()) note.tags.push_back(std::move(t));
            }
        }
        std::int64_t micros = microsMember(o, "createdTimestampUsec");
        if (micros <= 0) micros = microsMember(o, "userEditedTimestampUsec");
        note.created = localDateFromMicros(micros);
        if (const auto* atts = o.if_contains("attachments"); atts && atts->is_array()) {
            for (const auto& a : atts->get_array()) {
                if (!a.is_object()) continue;
                const std::string filePath = stringMember(a.get_object(), "filePath");
                const auto found = findAttachment(file.parent_path(), filePath);
                // A missing attachment costs a report line such as "idea.json -> a.jpg", not the
                // note.
                if (!found) {
                    out.skipped.push_back(
                        {rel + " -> " + filePath, "", "the attachment is not in the export"});
                    continue;
                }
                used.insert(*found);
                note.attachments.push_back({safeFileName(found->filename().string()), *found});
            }
        }
        out.notes.push_back(std::move(note));
    }
    // Each JSON file is in used by now, read or refused, so none is reported twice here.
    for (const fs::path& file : files) {
        if (used.count(file) || noteHtml.count(file)) continue;
        out.skipped.push_back({file.lexically_relative(root).generic_string(), "",
                               "not a note, and no note refers to it"});
    }
    return out;
}

}  // namespace zephra::importers
