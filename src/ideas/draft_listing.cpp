/*
 * Lists a folder afresh on each call: gathers all names, sorts them, then parses the ones that
 * qualify. Drafts and packages share this path and differ only in whether the template is left
 * out.
 */
#include "ideas/draft_listing.h"

#include <algorithm>

#include "core/json_util.h"
#include "core/text.h"
#include "ideas/draft_parser.h"

namespace zephra::ideas {

namespace {

std::vector<DraftRecord> listFolder(const fs::path& folder, const fs::path& mediaDir,
                                    bool skipTemplate) {
    std::vector<DraftRecord> records;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return records;
    std::vector<std::string> names;
    // An error on the way ends the loop without a throw, and the names gathered so far are still
    // listed.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A folder is read in no particular order. Names sort by bytes, so "10.md" comes before
    // "9.md".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (!isListedName(name) || (skipTemplate && name == kTemplateFileName)) continue;
        const fs::path file = folder / name;
        std::error_code typeError;
        // Follows links, so a link to a regular file is listed too.
        if (!fs::is_regular_file(file, typeError)) continue;
        // A file for which parseDraft gives no record is skipped, and the rest are still listed.
        if (auto record = parseDraft(file, mediaDir)) records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

bool isListedName(std::string_view name) {
    // A name that is not UTF-8 text could not be written into the JSON listing.
    return name.size() >= 3 && name.substr(name.size() - 3) == ".md" && isValidUtf8(name);
}

std::vector<DraftRecord> getAllDrafts(const fs::path& draftsDir, const fs::path& mediaDir) {
    return listFolder(draftsDir, mediaDir, true);
}

std::vector<DraftRecord> getAllPackages(const fs::path& packagesDir, const fs::path& mediaDir) {
    return listFolder(packagesDir, mediaDir, false);
}

std::string recordsJson(const std::vector<DraftRecord>& records) {
    boost::json::array array;
    array.reserve(records.size());
    for (const auto& r : records) array.emplace_back(r.toJson());
    return toJson(array);
}

}  // namespace zephra::ideas
