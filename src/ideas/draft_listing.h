// The catalogue read straight from disk: every call lists the folder, reads every draft file whole
// and walks every media folder. The cached DraftCatalogue gives the same answers faster; this is
// the plain form, used where a one-off listing is enough and as the reference in tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ideas/draft_record.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

inline constexpr std::string_view kTemplateFileName = "000_TEMPLATE.md";

// True for the names a listing keeps: ending in ".md" (case-sensitive) and valid UTF-8.
bool isListedName(std::string_view name);

// Records of the ".md" regular files directly in draftsDir, sorted by name, without
// "000_TEMPLATE.md" and without files that cannot be read as UTF-8. Empty when the folder is
// missing.
std::vector<DraftRecord> getAllDrafts(const fs::path& draftsDir, const fs::path& mediaDir);

// The same for the packages folder, where "000_TEMPLATE.md" is listed like any package.
std::vector<DraftRecord> getAllPackages(const fs::path& packagesDir, const fs::path& mediaDir);

// The JSON array text of a list of records.
std::string recordsJson(const std::vector<DraftRecord>& records);

}  // namespace zephra::ideas
