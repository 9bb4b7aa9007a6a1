/*
 * Finds the template text and turns it into a new draft by literal text replacement. templateText
 * picks the source, fillTemplate puts the fields and a date into it, and todayLocalDate yields a
 * date in the form the date line uses. The steps of fillTemplate run on the result of the ones
 * before, so their order matters.
 */
#include "ideas/draft_template.h"

#include "core/fs.h"
#include "core/text.h"
#include "core/time_format.h"

namespace zephra::ideas {

namespace {

// A template without a tags placeholder (the built-in one) still carries a "**Tags:**" line with
// nothing after it: the first such line gets the tags, so they are not lost.
std::string fillEmptyTagsLine(const std::string& text, const std::string& tags) {
    constexpr std::string_view kLabel = "**Tags:**";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.substr(0, kLabel.size()) == kLabel &&
            line.find_first_not_of(" \t\r", kLabel.size()) == std::string_view::npos) {
            // Lines are split at "\n" alone, so a Windows line ending leaves its "\r" here and has
            // to be put back: "**Tags:** \r" with "ai, web" becomes "**Tags:** ai, web\r".
            const bool cr = !line.empty() && line.back() == '\r';
            std::string filled = text.substr(0, start);
            filled += kLabel;
            filled += ' ';
            filled += tags;
            if (cr) filled += '\r';
            filled += text.substr(end);
            return filled;
        }
        start = end + 1;
    }
    return text;
}

}  // namespace

// fillTemplate matches "[Idea Name]", "{date}", the empty "**Tags:**" line and "*One sentence
// summary.*" literally, so rewording any of them here stops that field from being filled in.
const std::string_view kBuiltInTemplate =
    "# [Idea Name]\n"
    "**Date:** {date}\n"
    "**Status:** Draft\n"
    "**Tags:** \n"
    "\n"
    "## The Pitch\n"
    "*One sentence summary.*\n"
    "\n"
    "## The \"Zephra\" Review (Why is this cool?)\n"
    "*   Unfiltered thoughts.\n"
    "\n"
    "## The \"Suit\" Check (Feasibility)\n"
    "*   **Tech Stack:** TBD\n"
    "*   **Complexity:** TBD\n"
    "\n"
    "## Scorecard\n"
    "*   **Ease to Create:** [0-10]\n"
    "*   **Profitability:** [0-10]\n"
    "*   **Personal Want:** [User Scored]\n"
    "*   **Viral Potential:** [0-10]\n"
    "*   **Utility:** [0-10]\n"
    "\n"
    "## Action Items\n"
    "- [ ] Refine this document\n";

std::string templateText(const fs::path& dataDir, const fs::path& bundleDir) {
    for (const fs::path& candidate :
         {dataDir / "000_TEMPLATE.md", bundleDir / "assets" / "web" / "000_TEMPLATE.md"}) {
        // With the error code overload a missing or unreachable candidate just counts as no file,
        // and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return readTextFile(candidate);
    }
    return std::string(kBuiltInTemplate);
}

std::string fillTemplate(std::string_view templ, const DraftFields& fields, std::string_view date) {
    std::string text = replaceAll(templ, "[Idea Name]", fields.title);
    text = replaceAll(text, "2026-01-05", date);
    text = replaceAll(text, "{date}", date);
    text = replaceAll(text, "[Draft/Review/Approved/Rejected]", "Draft");
    // Looks in the untouched template, so a title that happens to contain the placeholder text
    // does not count as one.
    const bool hasTagsPlaceholder =
        templ.find("[comma, separated, tags]") != std::string_view::npos;
    text = replaceAll(text, "[comma, separated, tags]", fields.tags);
    // Runs before the pitch and fragment are inserted, so a "**Tags:**" line inside those cannot
    // receive the tags.
    if (!hasTagsPlaceholder && !fields.tags.empty()) text = fillEmptyTagsLine(text, fields.tags);
    // An empty pitch leaves the summary placeholder standing for the writer to replace.
    if (!fields.pitch.empty()) {
        text = replaceAll(text, "*One sentence summary of the idea.*", fields.pitch);
        text = replaceAll(text, "*One sentence summary.*", fields.pitch);
    }
    if (!fields.originalFragment.empty()) {
        text += "\n## Original Fragment\n> ";
        text += fields.originalFragment;
        text += "\n";
    }
    return text;
}

std::string todayLocalDate() {
    return localTimestampNow().substr(0, 10);
}

}  // namespace zephra::ideas
