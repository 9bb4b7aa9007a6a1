// What the draft routes do to the files: save, create from the template, move to the trash or the
// archive, promote to a package, and score. Every write goes through writeFileAtomic.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ideas/draft_template.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

// Writes content as the whole file, creating or replacing it.
void saveDraft(const fs::path& file, std::string_view content);

// Writes the filled template under titleToFilename(title), numbered "_1", "_2", ... when the
// name is taken in draftsDir; returns the name used.
std::string createDraft(const fs::path& draftsDir, std::string_view templ,
                        const DraftFields& fields, std::string_view date);

// Moves the file into targetDir under its own name, numbered when the name is taken there
// (never replacing a file); returns the name used. Creates targetDir when it is missing.
std::string moveDraft(const fs::path& file, const fs::path& targetDir);

// Every "**Status:**" marker with the spaces or tabs after it and the rest of its line becomes
// "**Status:** Approved".
std::string approvedText(std::string_view text);

// Writes the approved text to packagesDir/"PKG_"+name, then over the draft; returns the package
// name.
std::string promoteDraft(const fs::path& file, const fs::path& packagesDir);

// Every line part "*", whitespace, "**{label}:**", then spaces or tabs and the rest of the line
// becomes the same prefix, one space and value. Never crosses a line break.
std::string scoredText(std::string_view text, std::string_view label, std::string_view value);

// The scorecard labels of the score fields, in the order they are applied.
const std::vector<std::pair<std::string_view, std::string_view>>& scoreFieldLabels();

// (label, value text) for each score field present in request with a non-null value: numbers as
// written (7, 7.5), strings as sent, other values as JSON text.
std::vector<std::pair<std::string, std::string>> scoresFromRequest(
    const boost::json::object& request);

// Applies the scores in order and writes the file once.
void scoreDraft(const fs::path& file,
                const std::vector<std::pair<std::string, std::string>>& scores);

}  // namespace zephra::ideas
