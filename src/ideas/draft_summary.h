// What the catalogue keeps of one draft file: its record without the text (which stays in the
// file, read again when a listing needs it), the file state it was read at, a hash of the text, and
// the draft's time for sorting. Also the field selection of paged listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ideas/draft_record.h"
#include "ideas/file_state.h"

namespace zephra::ideas {

class DraftSummary {
  public:
    DraftSummary() = default;
    DraftSummary(std::string_view filename, std::string_view title, std::string_view status,
                 const std::vector<std::string>& tags, std::string_view date);

    std::string_view filename() const { return part(0, filenameLength_); }
    std::string_view title() const { return part(filenameLength_, titleLength_); }
    std::string_view status() const { return part(filenameLength_ + titleLength_, statusLength_); }
    std::string_view date() const {
        return part(filenameLength_ + titleLength_ + statusLength_, dateLength_);
    }
    std::vector<std::string_view> tags() const;

    bool hasScorecard = false;
    bool isScored = false;
    bool hasOriginalFragment = false;
    bool isUncertain = false;
    // The draft's time, newest first in "newest" order: the day of the date line (days since
    // 1970-01-01), else the local day of the file's modification time; then that time itself.
    std::int64_t day = 0;
    std::int64_t mtimeNs = 0;

    // Equal when a listing would show the same record (the sort keys aside).
    bool sameRecord(const DraftSummary& other) const;

  private:
    std::string_view part(std::size_t from, std::size_t length) const {
        return std::string_view(text_).substr(from, length);
    }
    // The file name, title, status and date one after the other, then each tag after its length
    // (four bytes): one block for what would be five strings and a vector.
    std::string text_;
    std::uint32_t filenameLength_ = 0;
    std::uint32_t titleLength_ = 0;
    std::uint32_t statusLength_ = 0;
    std::uint32_t dateLength_ = 0;
};

// The summary of a parsed record; its content is dropped.
DraftSummary summaryOf(DraftRecord record, std::int64_t mtimeNs);
// The full record again, with the text and media count of the moment.
DraftRecord recordOf(const DraftSummary& summary, std::string content, std::int64_t mediaCount);

// The day number of a date line starting "YYYY-MM-DD"; nothing for any other text.
std::optional<std::int64_t> dateLineDay(std::string_view date);
// The local day number of a time (nanoseconds since the epoch).
std::int64_t localDay(std::int64_t timeNs);

// "Newest first": later day, then later modification time, then file name (A before B).
bool newerFirst(const DraftSummary& a, const DraftSummary& b);

// The keys of a draft record, one bit each, in record order.
enum RecordField : unsigned {
    kFieldFilename = 1u << 0,
    kFieldTitle = 1u << 1,
    kFieldStatus = 1u << 2,
    kFieldTags = 1u << 3,
    kFieldDate = 1u << 4,
    kFieldHasScorecard = 1u << 5,
    kFieldIsScored = 1u << 6,
    kFieldHasOriginalFragment = 1u << 7,
    kFieldIsUncertain = 1u << 8,
    kFieldContent = 1u << 9,
    kFieldHasMedia = 1u << 10,
    kFieldMediaCount = 1u << 11,
};
inline constexpr unsigned kAllFields = (1u << 12) - 1;

// A fields= text: key names separated by commas ("filename,title"), or names each with a leading
// "-" taken away from all fields ("-content"). Nothing when a name is no record key or the two
// forms are mixed; an empty text means all fields.
std::optional<unsigned> parseFieldList(std::string_view text);

// The record's JSON object with the chosen keys only, in record order, as compact text. content
// is used only when the selection holds it.
void appendSummaryJson(std::string& out, const DraftSummary& summary, unsigned fields,
                       std::string_view content, std::int64_t mediaCount);

}  // namespace zephra::ideas
