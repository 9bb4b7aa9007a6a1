/*
 * Packs Markdown notes and their media into a zip, and turns one Markdown text into a complete
 * HTML page. The export walks the two source folders in a fixed order. Each note is read, filtered
 * by status and added, and its media files follow directly after it. Every add returns a manifest
 * entry, and these entries gather in one Manifest while an ExportSummary counts along. The
 * manifest goes in last, because it has to describe what was added before it. The HTML path shares
 * no state with the export.
 */
#include "backup/markdown_export.h"

#include <cmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "backup/archive_io.h"
#include "backup/backup_manifest.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/temp_files.h"
#include "core/text.h"
#include "core/time_format.h"
#include "ideas/draft_parser.h"

namespace zephra::backup {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of UTF-8 text would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The Markdown files of one folder, sorted by name.
std::vector<fs::path> markdownFiles(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code passed in, a folder that is missing or cannot be opened gives an empty
    // list instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file(ec) && e.path().extension() == ".md" && !isTemporaryName(name))
            out.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the order of the archive entries
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Escapes in one pass over the input, so an ampersand it has just written is not escaped again:
// a<b & c becomes a&lt;b &amp; c.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

ExportSummary writeMarkdownExport(const ExportPlan& plan, const fs::path& out) {
    ArchiveWriter zip(out, ArchiveFormat::zip);
    Manifest manifest;
    manifest.created = isoUtcNow();
    ExportSummary summary;
    // Adds a file straight from disk and takes its size from the returned manifest entry. It
    // leaves summary.notes alone, since it serves media.
    auto add = [&](const std::string& name, const fs::path& path) {
        manifest.files.push_back(zip.addFile(name, path));
        summary.bytes += manifest.files.back().size;
        ++summary.files;
    };
    // Both sides of the status comparison are lowered, so a plan asking for Done also matches
    // DONE.
    const std::string wanted = lower(plan.status);
    const std::pair<bool, std::pair<const char*, fs::path>> folders[] = {
        {plan.drafts, {"DRAFTS", plan.draftsDir}}, {plan.packages, {"PACKAGES", plan.packagesDir}}};
    for (const auto& [on, folder] : folders) {
        if (!on) continue;
        for (const auto& file : markdownFiles(folder.second)) {
            const std::string name = file.filename().string();
            std::string text;
            try {
                text = readTextFile(file);
            } catch (const std::exception&) {
                continue;  // unreadable or not UTF-8: not a note
            }
            // A note dropped here also loses its media, because the media step comes later in the
            // same pass.
            if (!wanted.empty() && lower(ideas::parseDraftText(name, text).status) != wanted)
                continue;
            // The text already read is what gets stored, so the archive holds exactly the bytes
            // the status check saw.
            manifest.files.push_back(zip.addBytes(std::string(folder.first) + "/" + name, text));
            summary.bytes += text.size();
            ++summary.files;
            ++summary.notes;
            const auto media = ideas::mediaFolderFor(plan.mediaDir, name);
            std::error_code ec;
            // A note without a media folder is normal; it simply adds nothing more.
            if (!media || !fs::is_directory(*media, ec)) continue;
            std::vector<fs::path> files;
            // The overloads taking an error code make a failed step end the walk rather than throw
            // out of the export.
            for (auto it = fs::recursive_directory_iterator(*media, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && !isTemporaryName(it->path().filename().string()))
                    files.push_back(it->path());
            std::sort(files.begin(), files.end());
            // Paths below the media folder are kept: img/a.png ends up under MEDIA, then the
            // idea's name, then img/a.png. generic_string gives forward slashes on every platform.
            for (const auto& f : files)
                add("MEDIA/" + ideas::ideaName(name) + "/" +
                        fs::relative(f, *media).generic_string(),
                    f);
        }
    }
    manifest.serverVersion = "";
    // The entry returned for the manifest itself is ignored, so the manifest neither lists itself
    // nor counts in the summary.
    zip.addBytes(std::string(kManifestName), toPrettyJson(manifest.toJson()));
    zip.finish();
    return summary;
}

std::string standaloneHtml(std::string_view title, std::string_view markdown) {
    // cmark's default: raw HTML is replaced by a comment and javascript:/data: links are
    // dropped (no CMARK_OPT_UNSAFE).
    std::unique_ptr<char, decltype(&free)> body(
        cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &free);
    // Doubled braces in the style sheet are fmt's escape for a literal brace; the two single pairs
    // take the title and the body. The title is plain text and gets escaped, while the body is
    // already HTML and goes in as it is. A null result from cmark gives an empty article.
    return fmt::format(
        "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>{}</title>\n<style>\n"
        "body{{font:16px/1.6 system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;"
        "color:#1d1d1f;background:#fff}}\n"
        "pre,code{{font-family:ui-monospace,monospace;background:#f4f4f6}}pre{{padding:.75rem;"
        "overflow:auto}}\n"
        "table{{border-collapse:collapse}}td,th{{border:1px solid #ccc;padding:.25rem .5rem}}\n"
        "blockquote{{border-left:3px solid #ccc;margin-left:0;padding-left:1rem;color:#555}}\n"
        "@media (prefers-color-scheme:dark){{body{{color:#e8e8ea;background:#161618}}"
        "pre,code{{background:#26262a}}}}\n"
        "</style>\n</head>\n<body>\n<article>\n{}</article>\n</body>\n</html>\n",
        htmlEscape(title), body ? body.get() : "");
}

}  // namespace zephra::backup
