/*
 * Takes an uploaded notes export, settles its format and turns its notes into draft files.
 * readUpload unpacks a zip into a work folder, or takes a single file, and passes it to the reader
 * for that format, which returns notes and skipped entries. DraftWriter::write then renders one
 * note with draftText, stores it under a free name and copies its attachments. Those can still lie
 * in the work folder, so it must stay until the last write is done.
 */
#include "importers/note_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "backup/archive_io.h"
#include "core/fs.h"
#include "core/temp_files.h"
#include "core/text.h"
#include "ideas/draft_template.h"
#include "ideas/file_names.h"
#include "importers/note_text.h"

namespace zephra::importers {

// Empty text counts as automatic, so an option that was not given can be passed on; the words are
// matched in exact case.
std::optional<NoteFormat> formatFromText(std::string_view text) {
    if (text == "auto" || text.empty()) return NoteFormat::automatic;
    if (text == "markdown") return NoteFormat::markdown;
    if (text == "enex") return NoteFormat::enex;
    if (text == "keep") return NoteFormat::keep;
    if (text == "text") return NoteFormat::text;
    return std::nullopt;
}

std::string_view formatText(NoteFormat format) {
    switch (format) {
        case NoteFormat::automatic:
            return "auto";
        case NoteFormat::markdown:
            return "markdown";
        case NoteFormat::enex:
            return "enex";
        case NoteFormat::keep:
            return "keep";
        case NoteFormat::text:
            return "text";
    }
    return "auto";
}

namespace {

// A file shorter than n gives fewer bytes, and one that cannot be opened gives "", because gcount
// is then 0.
std::string head(const fs::path& file, size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

bool looksLikeEnex(std::string_view start) {
    return start.find("<en-export") != std::string_view::npos ||
           start.find("<!DOCTYPE en-export") != std::string_view::npos;
}

// Parses the whole file, as the keys may stand anywhere in it; broken JSON or a failed read means
// no, not an error.
bool looksLikeKeepJson(const fs::path& file) {
    try {
        const auto v = boost::json::parse(readFile(file));
        if (!v.is_object()) return false;
        const auto& o = v.get_object();
        return o.contains("textContent") || o.contains("listContent") ||
               o.contains("createdTimestampUsec");
    } catch (const std::exception&) {
        return false;
    }
}

// The member's name as a path inside the archive's folder; nothing when it would lead out
// (absolute, "..", a drive letter) or names nothing.
std::optional<fs::path> memberPath(std::string_view name) {
    std::string n(name);
    // Done first, so that a ".." between backslashes is caught by the same test as one between
    // slashes.
    std::replace(n.begin(), n.end(), '\\', '/');
    if (n.empty() || n.front() == '/' || (n.size() >= 2 && n[1] == ':')) return std::nullopt;
    fs::path out;
    size_t pos = 0;
    // Rebuilds the path part by part: "./a//b.md" becomes "a/b.md". One ".." refuses the whole
    // name, even in "a/../b", which would stay inside.
    while (pos <= n.size()) {
        size_t end = n.find('/', pos);
        if (end == std::string::npos) end = n.size();
        const std::string part = n.substr(pos, end - pos);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            // A null byte would end the name early in the open call, so the file would get another
            // name than the one tested.
            if (!fitsFileName(part) || part.find('\0') != std::string::npos) return std::nullopt;
            out /= part;
        }
        pos = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Unpacks a zip into root; the refused members are reported.
void unpackZip(const fs::path& zip, const fs::path& root, const UnpackLimits& limits,
               std::vector<Outcome>& skipped) {
    // A refused member is reported and the rest go on; a passed limit or a failed write throws,
    // and what was unpacked so far stays in root.
    backup::ArchiveReader reader(zip);
    std::uint64_t total = 0, members = 0;
    while (auto m = reader.next()) {
        // Counted before the other tests, so directories and refused members use up the limit too.
        if (++members > limits.maxMembers)
            throw std::runtime_error(
                fmt::format("the archive holds more than {} files", limits.maxMembers));
        const bool dir = !m->name.empty() && m->name.back() == '/';
        if (dir) continue;
        const auto rel = memberPath(m->name);
        if (!rel) {
            skipped.push_back({m->name, "", "the path leads out of the archive's folder"});
            continue;
        }
        if (!m->regularFile) {
            skipped.push_back({m->name, "", "not a regular file"});
            continue;
        }
        const fs::path target = root / *rel;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        // symlink_status looks at the name itself, so a link counts as taken even if it points
        // nowhere. A file "a" that comes after "a/b.md" ends up here as well.
        if (ec || fs::exists(fs::symlink_status(target, ec))) {
            skipped.push_back({m->name, "", "its folder cannot be made, or the name came twice"});
            continue;
        }
        // O_EXCL makes the open fail when the name exists, so one member cannot replace another or
        // be written through a link.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            skipped.push_back(
                {m->name, "", std::string("cannot be unpacked (") + std::strerror(errno) + ")"});
            continue;
        }
        std::string writeError;
        reader.read([&](std::string_view bytes) {
            // The sum runs over all members and counts bytes as they come out, not a size the
            // archive declares.
            total += bytes.size();
            if (total > limits.maxBytes)
                throw std::runtime_error(
                    fmt::format("the archive unpacks to more than {} bytes", limits.maxBytes));
            while (!bytes.empty() && writeError.empty()) {
                const ssize_t n = ::write(fd, bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // Kept until the read is over: a set writeError stops further writes, and the
                    // throw comes after the file is closed.
                    writeError = std::strerror(errno);
                    break;
                }
                bytes.remove_prefix(static_cast<size_t>(n));
            }
        });
        ::close(fd);
        if (!writeError.empty())
            throw std::runtime_error(m->name + " cannot be unpacked (" + writeError + ")");
    }
}

// Settles a mixed folder by rank: an .enex file decides at once, then a Keep note, then Markdown,
// then plain text. A folder with none of them counts as Markdown.
NoteFormat detectFolder(const fs::path& root) {
    bool markdown = false, text = false, keep = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = toLowerText(it->path().extension().string());
        if (ext == ".enex") return NoteFormat::enex;
        if (ext == ".md" || ext == ".markdown") markdown = true;
        if (ext == ".txt") text = true;
        // Parsing is the costly test, so it ends with the first hit.
        if (ext == ".json" && !keep && looksLikeKeepJson(it->path())) keep = true;
    }
    if (keep) return NoteFormat::keep;
    if (markdown) return NoteFormat::markdown;
    return text ? NoteFormat::text : NoteFormat::markdown;
}

// Adds behind what is there, so refused zip members stay ahead of the reader's own entries.
void append(ReadNotes& into, ReadNotes&& from) {
    for (auto& n : from.notes) into.notes.push_back(std::move(n));
    for (auto& s : from.skipped) into.skipped.push_back(std::move(s));
}

}  // namespace

// A zip is known by its first bytes, not by its name. A format other than automatic is taken at
// its word; automatic is settled by detectFolder for a zip, else by the file's start and
// extension. work should be empty, since a member whose name already exists there is refused.
UploadNotes readUpload(const fs::path& upload, std::string_view uploadName, NoteFormat format,
                       const fs::path& work, const UnpackLimits& limits) {
    UploadNotes result;
    const std::string start = head(upload, 4096);
    const std::string name = std::string(uploadName).empty() ? "upload" : std::string(uploadName);
    const std::string ext = toLowerText(fs::path(name).extension().string());
    if (start.rfind("PK\x03\x04", 0) == 0 || start.rfind("PK\x05\x06", 0) == 0) {
        const fs::path root = work / "unpacked";
        fs::create_directories(root);
        unpackZip(upload, root, limits, result.read.skipped);
        result.format = format == NoteFormat::automatic ? detectFolder(root) : format;
        switch (result.format) {
            case NoteFormat::enex: {
                std::vector<fs::path> exports;
                std::error_code ec;
                for (auto it = fs::recursive_directory_iterator(root, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    if (it->is_regular_file(ec)) {
                        if (toLowerText(it->path().extension().string()) == ".enex") {
                            exports.push_back(it->path());
                        } else {
                            result.read.skipped.push_back(
                                {it->path().lexically_relative(root).generic_string(), "",
                                 "not an ENEX export"});
                        }
                    }
                }
                std::sort(exports.begin(), exports.end());
                // Each export is named by its path in the zip, so two with the same file name stay
                // apart in the report.
                for (const auto& e : exports) {
                    append(result.read, readEnexFile(e, e.lexically_relative(root).generic_string(),
                                                     work / "resources"));
                }
                break;
            }
            case NoteFormat::keep:
                append(result.read, readKeepFolder(root));
                break;
            case NoteFormat::text:
                append(result.read, readMarkdownFolder(root, true));
                break;
            // This is Markdown: automatic was replaced above and does not get here.
            default:
                append(result.read, readMarkdownFolder(root, false));
                break;
        }
        return result;
    }
    result.format = format;
    if (format == NoteFormat::automatic) {
        // The content is asked before the name, so an ENEX export is recognised under any
        // extension. For the rest the extension decides, except that a leading "{" also means
        // Keep.
        if (looksLikeEnex(start)) {
            result.format = NoteFormat::enex;
        } else if (ext == ".json" || (!start.empty() && start.front() == '{')) {
            result.format = NoteFormat::keep;
        } else if (ext == ".txt") {
            result.format = NoteFormat::text;
        } else {
            result.format = NoteFormat::markdown;
        }
    }
    switch (result.format) {
        case NoteFormat::enex:
            append(result.read, readEnexFile(upload, name, work / "resources"));
            break;
        case NoteFormat::keep: {
            // One Keep note on its own: read from a folder holding just that file.
            const fs::path root = work / "single";
            fs::create_directories(root);
            fs::copy_file(upload, root / safeFileName(name));
            append(result.read, readKeepFolder(root));
            break;
        }
        default:
            append(result.read, readMarkdownFile(upload, name, result.format == NoteFormat::text));
            break;
    }
    return result;
}

namespace {

// The body with one space before every line the draft reader would take for a header line
// ("# " title, "**Date:**", "**Status:**", "**Tags:**"; the last of each counts, so a note's own
// heading would replace its title). Markdown reads such a line as before.
std::string shieldHeaderLines(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 8);
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(pos, end - pos);
        // A lone "#" is an empty heading and counts too, while "## " does not match. "# Plan"
        // becomes " # Plan".
        if (line.substr(0, 2) == "# " || line == "#" || line.substr(0, 9) == "**Date:**" ||
            line.substr(0, 11) == "**Status:**" || line.substr(0, 9) == "**Tags:**")
            out += ' ';
        out.append(line);
        if (end < body.size()) out += '\n';
        pos = end + 1;
    }
    return out;
}

// Fills an empty tags line, so "**Tags:**" with "a, b" becomes "**Tags:** a, b", and leaves a
// filled one alone. Without a tags line the new one goes below the last status line, else to the
// top.
std::string withTagsLine(const std::string& text, const std::string& tags) {
    const std::string line = "**Tags:** " + tags;
    // The last tags line counts: set that one.
    size_t last = std::string::npos;
    for (size_t pos = 0; pos < text.size();) {
        // pos stands at the start of a line, so the same words in the middle of a sentence do not
        // count.
        if (text.compare(pos, 9, "**Tags:**") == 0) last = pos;
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (last != std::string::npos) {
        size_t end = text.find('\n', last);
        if (end == std::string::npos) end = text.size();
        const std::string_view old =
            trimText(std::string_view(text).substr(last + 9, end - last - 9));
        if (!old.empty()) return text;  // the template filled it already
        return text.substr(0, last) + line + text.substr(end);
    }
    const size_t status =
        text.rfind("\n**Status:**") != std::string::npos
            ? text.find('\n', text.rfind("\n**Status:**") + 1)
            : (text.rfind("**Status:**", 0) == 0 ? text.find('\n') : std::string::npos);
    if (status != std::string::npos)
        return text.substr(0, status) + "\n" + line + text.substr(status);
    return line + "\n" + text;
}

// false means that the name is taken and the caller tries another; other failures throw. Test and
// rename are one step, so two imports running at once cannot replace each other's drafts.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    // The kernel or the filesystem may not support the flag.
    if (errno == EINVAL || errno == ENOSYS) {
        // Without the flag: a hard link fails when the name is taken.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) return false;
    }
    throw std::runtime_error(std::string("cannot write the draft (") + std::strerror(errno) + ")");
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    // write may take fewer bytes than offered, so the rest is offered again; a call interrupted by
    // a signal is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write " + path.string() + " (" + std::strerror(errno) +
                                     ")");
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// name, or stem_1.ext, stem_2.ext, ... whichever is free in folder.
fs::path freeAttachmentPath(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::path candidate = folder / name;
    // Needed because attachments of one note may share a name, and copy_file refuses a target that
    // exists.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    const fs::path p(name);
    for (int n = 1;; ++n) {
        candidate = folder /
                    fitFileName(p.stem().string(), fmt::format("_{}{}", n, p.extension().string()));
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

}  // namespace

// Fills the template, sets the tags, then adds the body under its own heading, which is left out
// when the body is blank. A note without a date gets today's.
std::string draftText(const ImportedNote& note, std::string_view templ, std::string_view today) {
    std::string tags;
    for (const auto& t : note.tags) {
        if (!tags.empty()) tags += ", ";
        tags += t;
    }
    ideas::DraftFields fields;
    fields.title = note.title;
    fields.tags = tags;
    std::string text =
        ideas::fillTemplate(templ, fields, note.created.empty() ? today : note.created);
    // The template may have no place for tags. Without tags the step is skipped, so the template's
    // own tags line stays as it is.
    if (!tags.empty()) text = withTagsLine(text, tags);
    // Trimmed first and shielded second; the other way round, trimming would take the added space
    // off a first line such as "# Plan".
    const std::string body(shieldHeaderLines(trimText(note.body)));
    if (!body.empty()) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        text += "\n\n## Notes\n\n" + body + "\n";
    }
    return text;
}

DraftWriter::DraftWriter(fs::path draftsDir, fs::path mediaDir, std::string templ,
                         std::string today)
    : draftsDir_(std::move(draftsDir)),
      mediaDir_(std::move(mediaDir)),
      templ_(std::move(templ)),
      today_(std::move(today)) {}

// The whole text goes into a temporary file, which is then renamed to a free name; attachments
// follow, as their folder is named after the draft. A failed write or rename removes the temporary
// file and throws. A failed attachment is added to problems and the draft stays. Returns the
// draft's file name without its folder.
std::string DraftWriter::write(const ImportedNote& note, std::vector<Outcome>& problems) {
    // The cuts of three characters here and below take off ".md", so the name has to end in it.
    std::string base = ideas::titleToFilename(note.title);
    // A title without a letter or digit of ASCII gives no name of its own.
    if (base.substr(0, base.size() - 3).find_first_not_of('_') == std::string::npos)
        base = "IMPORTED_NOTE.md";
    const std::string text = draftText(note, templ_, today_);

    // Made in the drafts folder itself, because rename and link work within one filesystem.
    TemporaryFile temp = createTemporaryFile(draftsDir_, base);
    if (temp.fd < 0)
        throw std::runtime_error(std::string("cannot write the draft (") + std::strerror(errno) +
                                 ")");
    try {
        writeAll(temp.fd, text, temp.path);
    } catch (...) {
        ::close(temp.fd);
        ::unlink(temp.path.c_str());
        throw;
    }
    ::close(temp.fd);
    // A reference into the map, kept between calls, so many notes of one title do not each count
    // up from 0. 0 stands for the plain name.
    int& n = nextNumber_[base];
    std::string name;
    std::error_code ec;
    try {
        for (;; ++n) {
            name = n == 0 ? base : ideas::numberedName(base, n);
            // Saves a rename that would fail; renameNoReplace still decides, as the name can be
            // taken in between.
            if (fs::exists(fs::symlink_status(draftsDir_ / name, ec))) continue;
            if (renameNoReplace(temp.path, draftsDir_ / name)) break;
        }
    } catch (...) {
        ::unlink(temp.path.c_str());
        throw;
    }
    // The break skips the loop's own step, so the number just used is passed here.
    ++n;

    if (!note.attachments.empty()) {
        const std::string idea = name.substr(0, name.size() - 3);
        const fs::path folder = mediaDir_ / idea / "original";
        for (const Attachment& a : note.attachments) {
            // Inside the loop, so one attachment that cannot be copied does not stop the next.
            try {
                fs::create_directories(folder);
                fs::copy_file(a.file, freeAttachmentPath(folder, a.name));
            } catch (const std::exception& e) {
                problems.push_back(
                    {note.source + " -> " + a.name, "",
                     std::string("the attachment cannot be copied (") + e.what() + ")"});
            }
        }
    }
    return name;
}

// write does not call this itself; it belongs after the last draft of a batch.
void DraftWriter::flush() {
    flushFileSystem(draftsDir_);
}

}  // namespace zephra::importers
