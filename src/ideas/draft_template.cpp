/*
 * Supplies the text of a new draft: templateText picks the template, fillTemplate puts the fields
 * and the date into it by plain text replacement, and todayLocalDate gives the current date for
 * it. Nothing here writes to disk.
 */
#include "ideas/draft_template.h"

#include "core/fs.h"
#include "core/text.h"
#include "core/time_format.h"

namespace zephra::ideas {

// The date and status markers and the scorecard heading are spelled as parseDraftText looks for
// them. The scores end in "]" rather than a digit, so a fresh draft has a scorecard but does not
// count as scored.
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
    text = replaceAll(text, "[comma, separated, tags]", fields.tags);
    // An empty pitch leaves the summary placeholder standing. The two spellings differ, so neither
    // replacement touches the other's text.
    if (!fields.pitch.empty()) {
        text = replaceAll(text, "*One sentence summary of the idea.*", fields.pitch);
        text = replaceAll(text, "*One sentence summary.*", fields.pitch);
    }
    if (!fields.originalFragment.empty()) {
        // The heading is the text parseDraftText searches for to set hasOriginalFragment.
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
