// The draft template: the built-in text, where a custom one is looked for, and filling in the
// placeholders when a draft is created.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephra::ideas {

namespace fs = std::filesystem;

extern const std::string_view kBuiltInTemplate;

// <data>/000_TEMPLATE.md when it is a file, else <bundle>/assets/web/000_TEMPLATE.md, else the
// built-in template. Throws when a template file exists but cannot be read as UTF-8 text.
std::string templateText(const fs::path& dataDir, const fs::path& bundleDir);

struct DraftFields {
    std::string title;
    std::string tags;  // one comma-separated text
    std::string pitch;
    std::string originalFragment;
};

// Replaces, in this order and every occurrence: "[Idea Name]" by the title, "2026-01-05" and
// "{date}" by date, "[Draft/Review/Approved/Rejected]" by "Draft", "[comma, separated, tags]" by
// the tags (a template without that placeholder gets the tags on its first empty "**Tags:**" line);
// a non-empty pitch replaces both summary placeholders; a non-empty original fragment
// is appended as an "## Original Fragment" section.
std::string fillTemplate(std::string_view templ, const DraftFields& fields, std::string_view date);

// Today's local date, YYYY-MM-DD.
std::string todayLocalDate();

}  // namespace zephra::ideas
