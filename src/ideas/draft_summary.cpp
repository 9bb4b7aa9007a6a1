/*
 * Packs a parsed draft record into one text block, orders such summaries by date, and writes them
 * back out as full records or as JSON with chosen keys. summaryOf fills a DraftSummary and its
 * sort keys from a DraftRecord, and recordOf reverses that once the caller supplies the text and
 * media count again. The string accessors and tags() hand out views into the block, so these must
 * not outlive the summary. A listing's field text becomes a bit mask in parseFieldList, which
 * appendSummaryJson then follows.
 */
#include "ideas/draft_summary.h"

#include <time.h>

#include <array>
#include <boost/json.hpp>
#include <cstring>

#include "core/json_util.h"

namespace zephra::ideas {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the very end. 2024-03-01 gives era 5, yoe 24, doy 0 and doe 8766, hence 5 * 146097
    // + 8766 - 719468 = 19783.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down and
    // keep yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct FieldName {
    std::string_view name;
    unsigned bit;
};

// The names parseFieldList accepts. appendSummaryJson spells the same keys out itself, so a
// renamed or added key has to change in both places and in RecordField.
constexpr std::array<FieldName, 12> kFieldNames = {{
    {"filename", kFieldFilename},
    {"title", kFieldTitle},
    {"status", kFieldStatus},
    {"tags", kFieldTags},
    {"date", kFieldDate},
    {"has_scorecard", kFieldHasScorecard},
    {"is_scored", kFieldIsScored},
    {"has_original_fragment", kFieldHasOriginalFragment},
    {"is_uncertain", kFieldIsUncertain},
    {"content", kFieldContent},
    {"has_media", kFieldHasMedia},
    {"media_count", kFieldMediaCount},
}};

// Serialising through Boost.JSON adds the quotes and escapes whatever the text contains.
void appendString(std::string& out, std::string_view text) {
    out += boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

}  // namespace

// Stores only the lengths of the four fixed strings; where each one starts follows from the
// lengths before it. The order of appending must therefore match the offsets in the accessors and
// in tags().
DraftSummary::DraftSummary(std::string_view filename, std::string_view title,
                           std::string_view status, const std::vector<std::string>& tags,
                           std::string_view date)
    : filenameLength_(static_cast<std::uint32_t>(filename.size())),
      titleLength_(static_cast<std::uint32_t>(title.size())),
      statusLength_(static_cast<std::uint32_t>(status.size())),
      dateLength_(static_cast<std::uint32_t>(date.size())) {
    std::size_t size = filename.size() + title.size() + status.size() + date.size();
    // The 4 is the length prefix of each tag: "ai" and "web" take 4 + 2 + 4 + 3 = 13 bytes.
    for (const auto& tag : tags) size += 4 + tag.size();
    text_.reserve(size);
    text_ += filename;
    text_ += title;
    text_ += status;
    text_ += date;
    for (const auto& tag : tags) {
        const auto length = static_cast<std::uint32_t>(tag.size());
        text_.append(reinterpret_cast<const char*>(&length), sizeof length);
        text_ += tag;
    }
}

// Walks the length-prefixed tags that follow the date until the block ends. No count is stored,
// and a summary without tags starts at the end of the block and yields an empty vector.
std::vector<std::string_view> DraftSummary::tags() const {
    std::vector<std::string_view> out;
    std::size_t at = std::size_t(filenameLength_) + titleLength_ + statusLength_ + dateLength_;
    while (at + 4 <= text_.size()) {
        std::uint32_t length = 0;
        // Copied bytewise because a prefix can start at any offset, where reading it as an integer
        // in place could be misaligned.
        std::memcpy(&length, text_.data() + at, sizeof length);
        out.push_back(std::string_view(text_).substr(at + 4, length));
        at += 4 + length;
    }
    return out;
}

// The lengths have to be compared along with the block: title "ab" with status "c" and title "a"
// with status "bc" pack to the same bytes.
bool DraftSummary::sameRecord(const DraftSummary& o) const {
    return text_ == o.text_ && filenameLength_ == o.filenameLength_ &&
           titleLength_ == o.titleLength_ && statusLength_ == o.statusLength_ &&
           dateLength_ == o.dateLength_ && hasScorecard == o.hasScorecard &&
           isScored == o.isScored && hasOriginalFragment == o.hasOriginalFragment &&
           isUncertain == o.isUncertain;
}

DraftSummary summaryOf(DraftRecord r, std::int64_t mtimeNs) {
    DraftSummary s(r.filename, r.title, r.status, r.tags, r.date);
    s.hasScorecard = r.hasScorecard;
    s.isScored = r.isScored;
    s.hasOriginalFragment = r.hasOriginalFragment;
    s.isUncertain = r.isUncertain;
    s.mtimeNs = mtimeNs;
    // A usable date line outranks the file time, so editing an old dated draft does not move it to
    // another day; mtimeNs still orders drafts within one day.
    s.day = dateLineDay(s.date()).value_or(localDay(mtimeNs));
    return s;
}

DraftRecord recordOf(const DraftSummary& s, std::string content, std::int64_t mediaCount) {
    DraftRecord r;
    r.filename = s.filename();
    r.title = s.title();
    r.status = s.status();
    // Each view is copied into a string of its own, which frees the record from the summary's
    // lifetime.
    for (const auto tag : s.tags()) r.tags.emplace_back(tag);
    r.date = s.date();
    r.hasScorecard = s.hasScorecard;
    r.isScored = s.isScored;
    r.hasOriginalFragment = s.hasOriginalFragment;
    r.isUncertain = s.isUncertain;
    r.content = std::move(content);
    r.mediaCount = mediaCount;
    return r;
}

std::optional<std::int64_t> dateLineDay(std::string_view date) {
    // The length test comes first, since the separators are then read by index.
    if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = from; i < from + len; ++i) {
            // A non-digit turns the whole number into -1, which the range check below rejects for
            // year, month and day alike.
            if (date[i] < '0' || date[i] > '9') return -1;
            v = v * 10 + (date[i] - '0');
        }
        return v;
    };
    const int y = number(0, 4);
    const int m = number(5, 2);
    const int d = number(8, 2);
    if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // An eleventh digit means the day number runs on, so "2024-03-011" is refused while
    // "2024-03-01 10:00" passes.
    if (date.size() > 10 && date[10] >= '0' && date[10] <= '9') return std::nullopt;
    return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::int64_t localDay(std::int64_t timeNs) {
    const time_t seconds = static_cast<time_t>(timeNs / 1'000'000'000);
    struct tm local {};
    // When the time cannot be converted to local time, the UTC day stands in.
    if (!::localtime_r(&seconds, &local)) return seconds / 86400;
    return daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday));
}

bool newerFirst(const DraftSummary& a, const DraftSummary& b) {
    if (a.day != b.day) return a.day > b.day;
    if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
    // The name settles ties, so the order does not depend on how the drafts were gathered.
    return a.filename() < b.filename();
}

// Collects plain and "-" names in separate masks, so mixing can be detected at the end.
// "filename,title" gives 1 | 2 = 3, and "-content" gives 4095 & ~512 = 3583.
std::optional<unsigned> parseFieldList(std::string_view text) {
    if (text.empty()) return kAllFields;
    unsigned chosen = 0;
    unsigned removed = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        const bool minus = !name.empty() && name.front() == '-';
        if (minus) name.remove_prefix(1);
        unsigned bit = 0;
        for (const auto& f : kFieldNames) {
            if (f.name == name) bit = f.bit;
        }
        // An empty name matches no key either, so "title," and "a,,b" style texts give nothing.
        if (bit == 0) return std::nullopt;
        (minus ? removed : chosen) |= bit;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (chosen && removed) return std::nullopt;
    return removed ? kAllFields & ~removed : chosen;
}

// Appends to out without clearing it, so a caller can build a list in one buffer. An empty
// selection still writes "{}".
void appendSummaryJson(std::string& out, const DraftSummary& s, unsigned fields,
                       std::string_view content, std::int64_t mediaCount) {
    out += '{';
    bool first = true;
    // Places the comma before every key but the first, whichever fields were left out.
    auto key = [&](std::string_view name) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
    };
    auto flag = [&](bool v) { out += v ? "true" : "false"; };
    if (fields & kFieldFilename) key("filename"), appendString(out, s.filename());
    if (fields & kFieldTitle) key("title"), appendString(out, s.title());
    if (fields & kFieldStatus) key("status"), appendString(out, s.status());
    if (fields & kFieldTags) {
        key("tags");
        out += '[';
        bool firstTag = true;
        for (const auto tag : s.tags()) {
            if (!firstTag) out += ',';
            firstTag = false;
            appendString(out, tag);
        }
        out += ']';
    }
    if (fields & kFieldDate) key("date"), appendString(out, s.date());
    if (fields & kFieldHasScorecard) key("has_scorecard"), flag(s.hasScorecard);
    if (fields & kFieldIsScored) key("is_scored"), flag(s.isScored);
    if (fields & kFieldHasOriginalFragment) {
        key("has_original_fragment"), flag(s.hasOriginalFragment);
    }
    if (fields & kFieldIsUncertain) key("is_uncertain"), flag(s.isUncertain);
    if (fields & kFieldContent) key("content"), appendString(out, content);
    if (fields & kFieldHasMedia) key("has_media"), flag(mediaCount > 0);
    if (fields & kFieldMediaCount) key("media_count"), out += std::to_string(mediaCount);
    out += '}';
}

}  // namespace zephra::ideas
