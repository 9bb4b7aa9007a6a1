// ENEX exports: an XML document of notes, each with a title, its text as ENML in the content
// element, dates, tags and resources (base64 data with a MIME type and a file name).

#include <expat.h>
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "core/fs.h"
#include "core/text.h"
#include "importers/note_readers.h"
#include "importers/note_text.h"

namespace zephra::importers {

namespace {

using ParserPtr = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// Expat passes names and values in turn, ended by a null pointer, hence the step of 2. A missing
// attribute gives "", the same as an empty one.
std::string attribute(const XML_Char** attrs, std::string_view name) {
    for (size_t i = 0; attrs && attrs[i]; i += 2) {
        if (name == attrs[i]) return attrs[i + 1];
    }
    return "";
}

// ---- ENML to Markdown ----

class EnmlWriter {
  public:
    // Keeps a reference, so the map must outlive the writer.
    explicit EnmlWriter(const std::map<std::string, MediaRef>& media) : media_(media) {}

    // Writes the Markdown that opens an element. Opening marks go through text() or lineStart() so
    // that a line begun inside a quotation gets its "> " first.
    void start(std::string_view el, const XML_Char** attrs) {
        // Counts depth inside a dropped element, so output resumes at its own end tag: style
        // holding one b goes 1, 2, 1, 0.
        if (skip_) {
            ++skip_;
            return;
        }
        if (el == "style" || el == "script" || el == "head" || el == "title" || el == "en-crypt" ||
            el == "object") {
            skip_ = 1;
        } else if (el == "div" || el == "tr") {
            newline();
            cell_ = 0;
        } else if (el == "td" || el == "th") {
            // Tests the old value, so the first cell gets no separator: cells a and b give "a |
            // b".
            if (cell_++) text(" | ");
        } else if (el == "p") {
            paragraph();
        } else if (el == "br") {
            // Gives an empty line inside a quotation its mark too, which keeps the quotation in
            // one piece.
            lineStart();
            out_ += '\n';
        } else if (el.size() == 2 && el[0] == 'h' && el[1] >= '1' && el[1] <= '6') {
            paragraph();
            lineStart();
            // The digit gives the number of marks: h3 becomes "### ".
            out_ += std::string(static_cast<size_t>(el[1] - '0'), '#') + " ";
        } else if (el == "ul" || el == "ol") {
            newline();
            lists_.push_back(el == "ol" ? 1 : 0);
        } else if (el == "li") {
            newline();
            lineStart();
            const size_t depth = lists_.empty() ? 1 : lists_.size();
            // Two spaces for each level below the first. An item outside any list counts as level
            // 1 and gets none.
            out_ += std::string(2 * (depth - 1), ' ');
            if (!lists_.empty() && lists_.back() > 0) {
                // Writes the number, then raises it, so each open list keeps its own numbering
                // across nested ones.
                out_ += fmt::format("{}. ", lists_.back()++);
            } else {
                out_ += "- ";
            }
        } else if (el == "en-todo") {
            const bool checked = attribute(attrs, "checked") == "true";
            // Must be read before lineStart(), which may write "> " and so end the line start.
            // After an item's "- " the box is added alone; on a fresh line it gets its own "- ".
            const bool bare = atLineStart();
            lineStart();
            if (bare) out_ += "- ";
            out_ += checked ? "[x] " : "[ ] ";
        } else if (el == "a") {
            // Remembers where the label begins, since the form of the link is known only at the
            // end tag.
            links_.push_back({attribute(attrs, "href"), out_.size()});
        } else if (el == "b" || el == "strong") {
            text("**");
        } else if (el == "i" || el == "em") {
            text("*");
        } else if (el == "s" || el == "strike" || el == "del") {
            // Code inside a pre block gets no backticks, as the fence already marks it.
            text("~~");
        } else if (el == "code" && !pre_) {
            text("`");
        } else if (el == "pre") {
            paragraph();
            lineStart();
            out_ += "```\n";
            ++pre_;
        } else if (el == "blockquote") {
            paragraph();
            ++quote_;
        } else if (el == "hr") {
            paragraph();
            lineStart();
            out_ += "---";
            paragraph();
        } else if (el == "en-media") {
            // The keys are the MD5 of the decoded bytes, as finishNote stores them. A hash that is
            // not in the map writes nothing.
            const auto it = media_.find(toLowerText(attribute(attrs, "hash")));
            if (it != media_.end()) {
                // True when the type begins with "image/": a.png is embedded as "![a.png](a.png)",
                // while b.pdf becomes a plain link.
                const bool image = it->second.mime.rfind("image/", 0) == 0;
                text(fmt::format("{}[{}]({})", image ? "!" : "", it->second.name,
                                 linkTarget(it->second.name)));
            }
        }
    }

    // Must treat the same elements as start(), or skip_, pre_, quote_ and the two stacks would no
    // longer match the nesting.
    void end(std::string_view el) {
        if (skip_) {
            --skip_;
            return;
        }
        if (el == "div" || el == "li" || el == "tr") {
            newline();
        } else if (el == "p" || (el.size() == 2 && el[0] == 'h' && el[1] >= '1' && el[1] <= '6')) {
            paragraph();
        } else if (el == "ul" || el == "ol") {
            if (!lists_.empty()) lists_.pop_back();
            newline();
            // A blank line follows the outermost list only; after a nested one the outer items go
            // on directly.
            if (lists_.empty()) paragraph();
        } else if (el == "a") {
            if (links_.empty()) return;
            // A copy, because pop_back below destroys the entry.
            auto [href, start] = links_.back();
            links_.pop_back();
            // The label is cut out of the output and written back in its final form. Without an
            // href the text stays as it was; an empty label or one equal to the href gives the
            // short form in angle brackets.
            std::string label = out_.substr(start);
            out_.resize(start);
            if (href.empty()) {
                out_ += label;
            } else if (trimText(label).empty() || label == href) {
                out_ += "<" + href + ">";
            } else {
                out_ += "[" + label + "](" + href + ")";
            }
        } else if (el == "b" || el == "strong") {
            out_ += "**";
        } else if (el == "i" || el == "em") {
            out_ += "*";
        } else if (el == "s" || el == "strike" || el == "del") {
            out_ += "~~";
        } else if (el == "code" && !pre_) {
            out_ += "`";
        } else if (el == "pre") {
            --pre_;
            // The closing fence has to stand on a line of its own.
            newline();
            out_ += "```";
            paragraph();
        } else if (el == "blockquote") {
            if (quote_) --quote_;
            paragraph();
        }
    }

    // Expat may split one run of text over several calls, so runs of whitespace are joined across
    // calls as well: "a " followed by " b" gives "a b".
    void chars(std::string_view s) {
        if (skip_) return;
        if (pre_) {
            out_ += s;
            return;
        }
        std::string collapsed;
        for (char c : s) {
            const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            if (space) {
                // At a line start whitespace is dropped, so the source's own line breaks between
                // tags leave no trace. An empty out_ counts as a line start, so back() is not
                // called on it.
                if (collapsed.empty() ? !atLineStart() && out_.back() != ' '
                                      : collapsed.back() != ' ')
                    collapsed += ' ';
            } else {
                collapsed += c;
            }
        }
        if (!collapsed.empty()) text(collapsed);
    }

    std::string finish() {
        // At most one empty line in a row; no space before a line break.
        std::string clean;
        int breaks = 0;
        for (char c : out_) {
            if (c == '\n') {
                while (!clean.empty() && clean.back() == ' ') clean.pop_back();
                // Drops the third and later breaks of an unbroken run: "a", four breaks and "b"
                // keep two.
                if (++breaks > 2) continue;
            } else {
                breaks = 0;
            }
            clean += c;
        }
        return std::string(trimText(clean));
    }

  private:
    static std::string linkTarget(const std::string& name) {
        // A space or parenthesis would end a plain link target early, so "my scan.png" becomes
        // "<my scan.png>".
        return name.find_first_of(" ()") == std::string::npos ? name : "<" + name + ">";
    }
    bool atLineStart() const { return out_.empty() || out_.back() == '\n'; }
    void lineStart() {
        // Does nothing in the middle of a line, so it can be called before any output. At depth 2
        // it writes "> > ".
        if (atLineStart() && quote_) {
            for (int i = 0; i < quote_; ++i) out_ += "> ";
        }
    }
    void text(std::string_view s) {
        lineStart();
        out_ += s;
    }
    void newline() {
        if (!atLineStart()) out_ += '\n';
    }
    // Leaves one blank line after the text so far: "a" gains two breaks, "a" with one break gains
    // one more, and output that is empty or already ends in two stays as it is.
    void paragraph() {
        newline();
        if (!out_.empty() && out_.size() >= 1 &&
            out_.substr(out_.size() - std::min<size_t>(2, out_.size())) != "\n\n")
            out_ += '\n';
    }

    const std::map<std::string, MediaRef>& media_;
    std::string out_;
    std::vector<int> lists_;  // 0 for a bulleted list, else the next number
    // The href and the position in out_ where the label begins, innermost link last.
    std::vector<std::pair<std::string, size_t>> links_;
    int skip_ = 0;
    int pre_ = 0;
    int quote_ = 0;
    // Cells begun since the last tr or div.
    int cell_ = 0;
};

// ---- the ENEX document ----

struct EnexResource {
    // Still base64 text; finishNote decodes it.
    std::string data;
    std::string mime;
    std::string fileName;
};

struct EnexNote {
    std::string title;
    std::string content;
    std::string created;
    std::vector<std::string> tags;
    std::vector<EnexResource> resources;
};

// Holds on to out, so the result must outlive the reader.
class EnexReader {
  public:
    EnexReader(std::string source, fs::path work, ReadNotes& out)
        : source_(std::move(source)), work_(std::move(work)), out_(out) {}

    // Clearing text_ at each tag means it holds only the text since the latest one, so indentation
    // between elements does not get into a value.
    void start(std::string_view el) {
        path_.emplace_back(el);
        text_.clear();
        if (el == "note" && parent() == "en-export") {
            note_ = EnexNote{};
            inNote_ = true;
        } else if (inNote_ && el == "resource") {
            // The elements that follow fill in this last entry through back().
            note_.resources.emplace_back();
        }
    }

    // Files the collected text by element and parent. The ending element is still on path_, so at
    // the end of title the path is en-export, note, title and parent() gives note.
    void end(std::string_view el) {
        if (inNote_) {
            const std::string_view up = parent();
            if (up == "note") {
                if (el == "title") note_.title = oneLine(text_);
                if (el == "content") note_.content = std::move(text_);
                if (el == "created") note_.created = localDateFromEnex(text_);
                if (el == "tag") {
                    std::string t = cleanTag(text_);
                    if (!t.empty()) note_.tags.push_back(std::move(t));
                }
            } else if (up == "resource" && !note_.resources.empty()) {
                if (el == "data") note_.resources.back().data = std::move(text_);
                if (el == "mime") note_.resources.back().mime = std::string(trimText(text_));
            } else if (up == "resource-attributes" && el == "file-name" &&
                       !note_.resources.empty()) {
                note_.resources.back().fileName = std::string(trimText(text_));
            }
            if (el == "note" && parent() == "en-export") {
                inNote_ = false;
                finishNote();
            }
        }
        text_.clear();
        // Popped last, because up is a view into a string held by path_.
        path_.pop_back();
    }

    void chars(std::string_view s) {
        if (inNote_) text_ += s;
    }

    int notesSeen() const { return count_; }

  private:
    std::string_view parent() const {
        return path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : std::string_view();
    }

    // Turns the collected note into an ImportedNote. Resources are written first, since the body's
    // links need their final names. Counting comes before anything can fail, so a skipped note
    // keeps its number.
    void finishNote() {
        ++count_;
        const std::string title = note_.title.empty() ? "Untitled note" : note_.title;
        const std::string source = fmt::format("{} #{}: {}", source_, count_, title);
        ImportedNote note;
        note.source = source;
        note.title = title;
        note.created = note_.created;
        note.tags = std::move(note_.tags);
        std::map<std::string, MediaRef> media;
        // One folder per note number keeps equal file names of different notes in an export apart.
        const fs::path dir = work_ / fmt::format("enex-{}", count_);
        std::set<std::string> names;
        for (size_t i = 0; i < note_.resources.size(); ++i) {
            const EnexResource& r = note_.resources[i];
            std::string bytes;
            std::string name = safeFileName(r.fileName.empty() ? "" : r.fileName);
            // A resource left with this general name gets its position and an extension: the third
            // one, of type image/png, becomes attachment-3.png.
            if (name == "attachment")
                name = fmt::format("attachment-{}{}", i + 1, extensionFor(r.mime));
            // Only this resource is dropped and reported; the note itself goes on.
            if (!base64Decode(r.data, bytes) || bytes.empty()) {
                out_.skipped.push_back(
                    {source + " -> " + name, "", "the resource's data is not base64"});
                continue;
            }
            // Two resources of one name keep both.
            for (int n = 1; !names.insert(name).second; ++n) {
                // Built from the given file name again, not from the last try, so three files
                // named a.png become a.png, a_1.png and a_2.png.
                const fs::path p(safeFileName(r.fileName.empty() ? name : r.fileName));
                name = fmt::format("{}_{}{}", p.stem().string(), n, p.extension().string());
            }
            fs::create_directories(dir);
            writeFileAtomic(dir / name, bytes, 0644, Flush::later);
            note.attachments.push_back({name, dir / name});
            // Resources with the same bytes share one key, and the later one's name is then used
            // in links.
            media[md5Hex(bytes)] = {name, r.mime};
        }
        try {
            note.body = enmlToMarkdown(note_.content, media);
        } catch (const std::exception& e) {
            out_.skipped.push_back({source, "", e.what()});
            // Content that cannot be converted costs this note alone; the reader goes on with the
            // next.
            return;
        }
        out_.notes.push_back(std::move(note));
    }

    static std::string extensionFor(std::string_view mime) {
        static const std::map<std::string, std::string, std::less<>> kExt{
            {"image/png", ".png"},       {"image/jpeg", ".jpg"}, {"image/gif", ".gif"},
            {"application/pdf", ".pdf"}, {"audio/mpeg", ".mp3"}, {"audio/wav", ".wav"},
            {"video/mp4", ".mp4"},       {"text/plain", ".txt"}, {"image/webp", ".webp"}};
        const auto it = kExt.find(mime);
        // A type not listed gives no extension rather than a guess.
        return it == kExt.end() ? "" : it->second;
    }

    std::string source_;
    fs::path work_;
    ReadNotes& out_;
    std::vector<std::string> path_;
    std::string text_;
    bool inNote_ = false;
    EnexNote note_;
    int count_ = 0;
};

// Must be called while the parser still exists. The line counts from the start of that parser's
// input, so for a note's content it is not a line of the export.
std::string xmlError(XML_Parser p) {
    return fmt::format("not well-formed XML at line {} ({})", XML_GetCurrentLineNumber(p),
                       XML_ErrorString(XML_GetErrorCode(p)));
}

}  // namespace

std::string enmlToMarkdown(std::string_view enml, const std::map<std::string, MediaRef>& media) {
    // ENML declares the HTML entities in its DTD, which is not read here; the common one is
    // spelled as a character reference first, the others are dropped.
    const std::string text = replaceAll(enml, "&nbsp;", "&#160;");
    EnmlWriter writer(media);
    // Naming the encoding here overrides whatever the document declares.
    ParserPtr parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser) throw std::runtime_error("out of memory");
    XML_SetUserData(parser.get(), &writer);
    XML_SetElementHandler(
        parser.get(),
        [](void* ud, const XML_Char* name, const XML_Char** attrs) {
            static_cast<EnmlWriter*>(ud)->start(name, attrs);
        },
        [](void* ud, const XML_Char* name) { static_cast<EnmlWriter*>(ud)->end(name); });
    // The text comes with a length and no ending null.
    XML_SetCharacterDataHandler(parser.get(), [](void* ud, const XML_Char* s, int len) {
        static_cast<EnmlWriter*>(ud)->chars(std::string_view(s, static_cast<size_t>(len)));
    });
    XML_SetSkippedEntityHandler(parser.get(), [](void*, const XML_Char*, int) {});
    // Expat reports a document without any element as an error, so empty content is answered
    // before parsing.
    if (trimText(text).empty()) return "";
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR)
        throw std::runtime_error("the note's content is " + xmlError(parser.get()));
    return writer.finish();
}

// Reads the export in pieces, so the whole file is not held in memory at once. Each note is
// finished inside the parser's callback, where enmlToMarkdown runs a second parser of its own.
ReadNotes readEnexFile(const fs::path& file, std::string_view source, const fs::path& work) {
    ReadNotes out;
    EnexReader reader(std::string(source), work, out);
    ParserPtr parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser) throw std::runtime_error("out of memory");
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(
        parser.get(),
        [](void* ud, const XML_Char* name, const XML_Char**) {
            static_cast<EnexReader*>(ud)->start(name);
        },
        [](void* ud, const XML_Char* name) { static_cast<EnexReader*>(ud)->end(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* ud, const XML_Char* s, int len) {
        static_cast<EnexReader*>(ud)->chars(std::string_view(s, static_cast<size_t>(len)));
    });
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        out.skipped.push_back({std::string(source), "", "cannot be read"});
        return out;
    }
    std::string buf(1 << 16, '\0');
    bool failed = false;
    while (!failed) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<int>(in.gcount());
        // A read that does not fill the buffer sets the stream's state and marks the last piece.
        // If the size is an exact multiple of 65536, one more read of 0 bytes does so.
        const bool last = n == 0 || !in;
        if (XML_Parse(parser.get(), buf.data(), n, last) == XML_STATUS_ERROR) {
            // Notes completed before the error stay in the result.
            out.skipped.push_back({std::string(source), "", xmlError(parser.get())});
            failed = true;
        }
        if (last) break;
    }
    // A file that failed already has its own entry, so this one is for well-formed files without
    // notes.
    if (!failed && reader.notesSeen() == 0)
        out.skipped.push_back({std::string(source), "", "no notes in this export"});
    return out;
}

}  // namespace zephra::importers
