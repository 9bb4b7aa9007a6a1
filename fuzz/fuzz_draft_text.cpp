// Fuzzes the draft text handling: parsing, scoring and promotion rewrites, clarification items and
// file naming, checking the invariants each must keep on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "ideas/clarification_list.h"
#include "ideas/draft_operations.h"
#include "ideas/draft_parser.h"
#include "ideas/file_names.h"

using namespace zephra::ideas;
using zephra::isValidUtf8;
using zephra::trimText;

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t lineBreaks(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Runs before the UTF-8 test, so a file name must come out well formed even for arbitrary
    // bytes.
    const std::string name = titleToFilename(input);
    check(name.size() >= 3 && name.substr(name.size() - 3) == ".md");
    for (char c : std::string_view(name).substr(0, name.size() - 3)) {
        check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }

    // The remaining checks apply to valid UTF-8 only.
    if (!isValidUtf8(input)) return 0;
    const DraftRecord r = parseDraftText("FUZZ.md", input);
    check(r.content == input);
    check(trimText(r.title) == r.title && trimText(r.status) == r.status &&
          trimText(r.date) == r.date);
    for (const auto& tag : r.tags) check(!tag.empty() && trimText(tag) == tag);
    check(!r.isScored || r.hasScorecard);

    const std::size_t lines = lineBreaks(input);
    // Both rewrites may change text within lines but must not add or drop a line break.
    check(lineBreaks(scoredText(input, "Utility", "7")) == lines);
    check(lineBreaks(approvedText(input)) == lines);
    // Text with n breaks has n + 1 lines, and each line can hold at most one item.
    check(clarificationItemsOf(input).size() <= lines + 1);
    bool removed = false;
    const std::string without = withoutClarificationItem(input, "a", removed);
    // Removing an item takes one break with it, so 3 breaks become 2. A single line without a
    // break has none to lose, hence the second case.
    check(lineBreaks(without) + (removed ? 1 : 0) == lines || (removed && lines == 0));
    return 0;
}
