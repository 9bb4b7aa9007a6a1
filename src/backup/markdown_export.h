// Exports of the collection for other tools: a zip of the Markdown files (DRAFTS/, PACKAGES/)
// with each idea's media folder (MEDIA/<idea>/...) and a manifest.json listing every file with
// its size and SHA-256; and one draft as a standalone HTML page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::backup {

namespace fs = std::filesystem;

struct ExportPlan {
    fs::path draftsDir;
    fs::path packagesDir;
    fs::path mediaDir;
    // Only drafts and packages whose status line says this (any letter case); all when empty.
    std::string status;
    // Which folders: both unless one is switched off.
    bool drafts = true;
    bool packages = true;
};

struct ExportSummary {
    std::size_t notes = 0;  // Markdown files written
    std::size_t files = 0;  // every file, media included, the manifest not counted
    std::uint64_t bytes = 0;
};

// Writes the zip to out (a new file). Unreadable or non-UTF-8 Markdown files are skipped.
ExportSummary writeMarkdownExport(const ExportPlan& plan, const fs::path& out);

// A draft's Markdown as a whole HTML page (UTF-8, its own small style sheet, no scripts): raw
// HTML in the text is not passed through and unsafe links are dropped.
std::string standaloneHtml(std::string_view title, std::string_view markdown);

}  // namespace zephra::backup
