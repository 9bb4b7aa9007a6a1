// The draft record: the JSON form of one draft or package file in every listing, with its keys in
// their fixed order.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace zephra::ideas {

struct DraftRecord {
    std::string filename;
    std::string title;
    std::string status = "Draft";
    std::vector<std::string> tags;
    std::string date;
    bool hasScorecard = false;
    bool isScored = false;
    bool hasOriginalFragment = false;
    bool isUncertain = false;
    std::string content;
    std::int64_t mediaCount = 0;

    bool hasMedia() const { return mediaCount > 0; }

    boost::json::object toJson() const;
    // Reads the form toJson writes; throws std::invalid_argument on a missing or mistyped key.
    static DraftRecord fromJson(const boost::json::object& object);

    bool operator==(const DraftRecord&) const = default;
};

// toJson of the record without its two media keys, as compact text missing the closing brace:
// a listing appends the media keys of the moment to it (see appendMediaKeys).
std::string recordJsonHead(const DraftRecord& record);
// Completes a head: ,"has_media":<bool>,"media_count":<n>}
void appendMediaKeys(std::string& out, std::int64_t mediaCount);

}  // namespace zephra::ideas
