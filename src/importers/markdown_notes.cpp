// Markdown and plain-text notes, one file per note, as other Markdown note apps keep them: an
// optional YAML front matter, the text, and attachments beside the notes that the text links to.

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/fs.h"
#include "core/text.h"
#include "importers/note_readers.h"
#include "importers/note_text.h"

namespace zephra::importers {

namespace {

bool isNoteFile(const fs::path& p) {
    std::string ext = toLowerText(p.extension().string());
    return ext == ".md" || ext == ".markdown" || ext == ".txt";
}

bool isText(const fs::path& p) {
    return toLowerText(p.extension().string()) == ".txt";
}

// The front matter block: the text between a first line "---" and the next line "---" or "...".
// yaml is empty and rest the whole text when there is none.
struct Split {
    bool found = false;
    std::string yaml;
    // A view into the text given to splitFrontMatter, so that text must outlive the Split; yaml is
    // a copy.
    std::string_view rest;
};

// Walks the lines after the first until one closes the block. For the lines "---", "title: A",
// "---", "Hi", yaml is the title line and rest is "Hi". Without a closing line the whole text
// stays the body, so a note that opens with a horizontal rule loses nothing.
Split splitFrontMatter(std::string_view text) {
    Split s;
    s.rest = text;
    if (text.substr(0, 3) != "---") return s;
    size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || trimText(text.substr(0, lineEnd)) != "---") return s;
    size_t pos = lineEnd + 1;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        const std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        const std::string_view t = trimText(line);
        if (t == "---" || t == "...") {
            s.found = true;
            s.yaml = std::string(text.substr(lineEnd + 1, pos - lineEnd - 1));
            s.rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            return s;
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return s;  // no closing line: not front matter
}

std::string scalarText(const YAML::Node& n) {
    if (!n || !n.IsScalar()) return "";
    return n.Scalar();
}

// Appends, so "tags" and "tag" can both add to one list. A sequence and a single scalar are read;
// a missing or null key, a map and nested items add nothing.
void readTags(const YAML::Node& n, std::vector<std::string>& tags) {
    if (!n || n.IsNull()) return;
    if (n.IsSequence()) {
        for (const auto& item : n) {
            if (!item.IsScalar()) continue;
            // A list item may itself hold several tags ("a, b").
            for (auto& t : splitTags(item.Scalar())) tags.push_back(std::move(t));
        }
    } else if (n.IsScalar()) {
        for (auto& t : splitTags(n.Scalar())) tags.push_back(std::move(t));
    }
}

// The note's fields from its front matter; throws std::runtime_error when the YAML is broken.
void applyFrontMatter(const std::string& yaml, ImportedNote& note) {
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error("front matter is not valid YAML (" + std::string(e.what()) + ")");
    }
    // An empty block is valid and leaves the title to the body or the file name.
    if (!root || root.IsNull()) return;
    if (!root.IsMap()) throw std::runtime_error("front matter is not a list of keys and values");
    try {
        note.title = oneLine(scalarText(root["title"]));
        readTags(root["tags"], note.tags);
        readTags(root["tag"], note.tags);
        // The first key in this order that yields a date wins. A value without a usable date is
        // passed over, so an unreadable "created" still lets "date" count; if none fits, created
        // stays empty.
        for (const char* key : {"created", "date", "created_at", "creation_date"}) {
            const std::string d = leadingDate(scalarText(root[key]));
            if (!d.empty()) {
                note.created = d;
                break;
            }
        }
    } catch (const YAML::Exception& e) {
        throw std::runtime_error("front matter cannot be read (" + std::string(e.what()) + ")");
    }
}

// Removes the first non-empty line when it can be the title: a "# " heading, or (takeAny) any
// line of a reasonable length.
std::string takeTitleLine(std::string& body, bool takeAny) {
    // The first non-blank line decides, and later ones are not tried. A blank line, "# Plan" and
    // "Text" give the title "Plan" and the body "Text", as the blank lines before the title go
    // too. When no title comes out, the body is left untouched.
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos) end = body.size();
        const std::string_view line = trimText(std::string_view(body).substr(pos, end - pos));
        if (line.empty()) {
            pos = end + 1;
            continue;
        }
        std::string title;
        if (line.substr(0, 2) == "# ") {
            title = oneLine(line.substr(2));
        } else if (takeAny && line.size() <= 200) {
            title = oneLine(line);
        }
        // For a last line without a line break end is the body's size, so end + 1 would lie past
        // it.
        if (!title.empty()) body.erase(0, std::min(body.size(), end + 1));
        return title;
    }
    return "";
}

// Turns "my%20pic.png" into "my pic.png". A percent sign without two hex digits after it stays, so
// "100%.png" survives; stoi cannot throw, as both digits were tested.
std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Every link target of the text that may name a file: "](target)" of links and images and the
// target of "[[target]]" / "![[target|alias]]" (without "#heading" and "|alias").
std::vector<std::string> linkTargets(std::string_view text) {
    // Scans once for inline links and once for wiki links, so the targets come in that order, not
    // in text order, and with duplicates, which readMarkdownFolder drops. This is a text search
    // and not a Markdown parser: links inside code count too.
    std::vector<std::string> targets;
    for (size_t pos = text.find("]("); pos != std::string_view::npos;
         pos = text.find("](", pos + 2)) {
        size_t start = pos + 2;
        std::string target;
        if (start < text.size() && text[start] == '<') {
            const size_t close = text.find('>', start);
            if (close == std::string_view::npos) continue;
            target = std::string(text.substr(start + 1, close - start - 1));
        } else {
            size_t end = start;
            // A space ends the target, which cuts off a link title; a name with spaces needs the
            // angle-bracket form or "%20".
            while (end < text.size() && text[end] != ')' && text[end] != ' ' && text[end] != '\n')
                ++end;
            target = std::string(text.substr(start, end - start));
        }
        if (target.empty() || target.front() == '#' || target.find(':') != std::string::npos)
            continue;  // an anchor, or a URL ("https:", "mailto:")
        // The cut comes before decoding, so "a%23b.png#top" becomes "a#b.png" and not "a".
        if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
        targets.push_back(percentDecode(target));
    }
    for (size_t pos = text.find("[["); pos != std::string_view::npos;
         pos = text.find("[[", pos + 2)) {
        const size_t close = text.find("]]", pos + 2);
        if (close == std::string_view::npos) break;
        std::string target(text.substr(pos + 2, close - pos - 2));
        if (const size_t bar = target.find('|'); bar != std::string::npos) target.resize(bar);
        if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
        target = std::string(trimText(target));
        // A line break inside means the brackets did not form one link. Wiki targets are not
        // percent-decoded.
        if (!target.empty() && target.find('\n') == std::string::npos)
            targets.push_back(std::move(target));
    }
    return targets;
}

// The folder's files by relative path ("a/b.png") and by lower-case file name.
struct FileIndex {
    std::map<std::string, fs::path> byPath;
    // Leaves out note files. One name can occur several times, from different folders; the value
    // is the key into byPath.
    std::multimap<std::string, std::string> byName;
};

// path relative to root, lexically; nothing when it leaves root.
std::optional<std::string> insideRoot(const fs::path& relative) {
    // Works on the text of the path and does not ask the disk: "a/../b.png" becomes "b.png", while
    // "a/../../b.png" becomes "../b.png" and is refused.
    fs::path norm = relative.lexically_normal();
    if (norm.empty() || norm.is_absolute()) return std::nullopt;
    const std::string s = norm.generic_string();
    if (s == ".." || s.rfind("../", 0) == 0) return std::nullopt;
    return s;
}

// path and leaves are never both set. Neither set means that the link names no known file, which
// readMarkdownFolder passes over, while leaves earns a report line.
struct Resolved {
    std::optional<std::string> path;  // relative path of the file found
    bool leaves = false;              // the link leads out of the folder
};

// Tries the note's own folder, then root, then the bare file name, and takes the first hit. For a
// note in "a/b", "../p.png" means "a/p.png". A target that leaves root is refused before the later
// tries, so "../../../p.png" is reported even if some folder holds a "p.png".
Resolved resolveLink(const FileIndex& index, const std::string& noteDir,
                     const std::string& target) {
    Resolved r;
    if (fs::path(target).is_absolute()) {
        r.leaves = true;
        return r;
    }
    const auto rel = insideRoot(fs::path(noteDir) / target);
    if (!rel) {
        r.leaves = true;
        return r;
    }
    if (index.byPath.count(*rel)) {
        r.path = *rel;
        return r;
    }
    if (const auto fromRoot = insideRoot(target); fromRoot && index.byPath.count(*fromRoot)) {
        r.path = *fromRoot;
        return r;
    }
    // Wiki-style embeds name a file anywhere in the folder by its name.
    const std::string name = toLowerText(fs::path(target).filename().string());
    if (auto it = index.byName.find(name); it != index.byName.end()) r.path = it->second;
    return r;
}

// The note from its text; throws std::runtime_error with the reason it cannot be read.
ImportedNote noteFromText(const std::string& text, const std::string& stem, bool firstLineTitle) {
    if (!isValidUtf8(text)) throw std::runtime_error("not UTF-8 text");
    ImportedNote note;
    std::string_view t = text;
    // A byte order mark would otherwise hide an opening "---" or "# ".
    if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    const Split split = splitFrontMatter(t);
    if (split.found) applyFrontMatter(split.yaml, note);
    note.body = std::string(split.rest);
    // A title from the front matter wins and leaves the body whole, heading included. Otherwise
    // the title line moves out of the body, and the file's stem is the last resort.
    if (note.title.empty()) note.title = takeTitleLine(note.body, firstLineTitle);
    if (note.title.empty()) note.title = oneLine(stem);
    return note;
}

}  // namespace

// The listing fills the index and the note list; then each note is read and its links are looked
// up, which needs the index complete. A note that cannot be read goes into skipped with its
// reason, but a failed listing throws. Attachments keep paths under root, which must stay in place
// until they are copied.
ReadNotes readMarkdownFolder(const fs::path& root, bool firstLineTitle) {
    ReadNotes out;
    FileIndex index;
    std::vector<std::string> notes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename().string().front() == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string rel = p.lexically_relative(root).generic_string();
        index.byPath.emplace(rel, p);
        if (isNoteFile(p)) {
            notes.push_back(rel);
        } else {
            index.byName.emplace(toLowerText(p.filename().string()), rel);
        }
    }
    if (ec) throw std::runtime_error("cannot list the notes (" + ec.message() + ")");
    std::sort(notes.begin(), notes.end());

    std::set<std::string> used;
    for (const std::string& rel : notes) {
        const fs::path file = index.byPath.at(rel);
        try {
            // The first line of a .txt file may serve as title even when the caller did not ask
            // for it.
            ImportedNote note =
                noteFromText(readFile(file), file.stem().string(), firstLineTitle || isText(file));
            note.source = rel;
            const std::string noteDir = fs::path(rel).parent_path().generic_string();
            // One set per note: a file linked twice is attached once, yet two notes can each
            // attach it.
            std::set<std::string> taken;
            for (const std::string& target : linkTargets(note.body)) {
                const Resolved r = resolveLink(index, noteDir, target);
                if (r.leaves) {
                    out.skipped.push_back(
                        {rel + " -> " + target, "", "the link leads out of the imported folder"});
                    continue;
                }
                // Passed over without a report: links to no known file, links to other notes, and
                // repeats.
                if (!r.path || isNoteFile(*r.path) || !taken.insert(*r.path).second) continue;
                note.attachments.push_back({safeFileName(fs::path(*r.path).filename().string()),
                                            index.byPath.at(*r.path)});
                used.insert(*r.path);
            }
            out.notes.push_back(std::move(note));
        } catch (const std::exception& e) {
            out.skipped.push_back({rel, "", e.what()});
        }
    }
    for (const auto& [rel, path] : index.byPath) {
        if (!isNoteFile(path) && !used.count(rel))
            out.skipped.push_back({rel, "", "not a note, and no note links to it"});
    }
    return out;
}

// source is the name shown to the user and decides the fallback title and the .txt rule; file is
// just where the bytes lie. Links are not followed, as there is no folder to search. The result
// holds either one note or one skipped entry.
ReadNotes readMarkdownFile(const fs::path& file, std::string_view source, bool firstLineTitle) {
    ReadNotes out;
    const fs::path name(std::string{source});
    try {
        ImportedNote note =
            noteFromText(readFile(file), name.stem().string(), firstLineTitle || isText(name));
        note.source = std::string(source);
        out.notes.push_back(std::move(note));
    } catch (const std::exception& e) {
        out.skipped.push_back({std::string(source), "", e.what()});
    }
    return out;
}

}  // namespace zephra::importers
