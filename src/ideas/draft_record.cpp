/*
 * Converts a DraftRecord to JSON and back. headObject builds the ten keys that come from the file
 * itself; toJson adds the two media keys to that object, while recordJsonHead and appendMediaKeys
 * do the same on text, so that a head can be kept and completed with the media count of the
 * moment. Both ways must yield the same keys in the same order.
 */
#include "ideas/draft_record.h"

#include <stdexcept>

#include "core/json_util.h"

namespace zephra::ideas {

namespace {

boost::json::object headObject(const DraftRecord& r) {
    boost::json::object o;
    // Room for the ten keys set here and the two media keys toJson adds. Boost.JSON keeps
    // insertion order, so the order of these assignments is the order in the output.
    o.reserve(12);
    o["filename"] = r.filename;
    o["title"] = r.title;
    o["status"] = r.status;
    boost::json::array tags;
    tags.reserve(r.tags.size());
    for (const auto& t : r.tags) tags.emplace_back(t);
    o["tags"] = std::move(tags);
    o["date"] = r.date;
    o["has_scorecard"] = r.hasScorecard;
    o["is_scored"] = r.isScored;
    o["has_original_fragment"] = r.hasOriginalFragment;
    o["is_uncertain"] = r.isUncertain;
    o["content"] = r.content;
    return o;
}

const boost::json::value& field(const boost::json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    if (!v) throw std::invalid_argument(std::string("Draft record without ") + key);
    return *v;
}

std::string stringField(const boost::json::object& o, const char* key) {
    const auto& v = field(o, key);
    if (!v.is_string()) throw std::invalid_argument(std::string("Draft record: ") + key);
    return std::string(v.get_string());
}

bool boolField(const boost::json::object& o, const char* key) {
    const auto& v = field(o, key);
    if (!v.is_bool()) throw std::invalid_argument(std::string("Draft record: ") + key);
    return v.get_bool();
}

}  // namespace

boost::json::object DraftRecord::toJson() const {
    boost::json::object o = headObject(*this);
    o["has_media"] = hasMedia();
    o["media_count"] = mediaCount;
    return o;
}

DraftRecord DraftRecord::fromJson(const boost::json::object& o) {
    DraftRecord r;
    r.filename = stringField(o, "filename");
    r.title = stringField(o, "title");
    r.status = stringField(o, "status");
    const auto& tags = field(o, "tags");
    if (!tags.is_array()) throw std::invalid_argument("Draft record: tags");
    for (const auto& t : tags.get_array()) {
        if (!t.is_string()) throw std::invalid_argument("Draft record: tags");
        r.tags.emplace_back(t.get_string());
    }
    r.date = stringField(o, "date");
    r.hasScorecard = boolField(o, "has_scorecard");
    r.isScored = boolField(o, "is_scored");
    r.hasOriginalFragment = boolField(o, "has_original_fragment");
    r.isUncertain = boolField(o, "is_uncertain");
    r.content = stringField(o, "content");
    // has_media is not read, since hasMedia() derives it from the count. Both integer kinds are
    // accepted because Boost.JSON can hold a whole number as signed or unsigned.
    const auto& count = field(o, "media_count");
    if (!count.is_int64() && !count.is_uint64()) {
        throw std::invalid_argument("Draft record: media_count");
    }
    r.mediaCount = count.to_number<std::int64_t>();
    return r;
}

std::string recordJsonHead(const DraftRecord& record) {
    std::string text = zephra::toJson(headObject(record));
    // The head is never an empty object, so the text appended later can begin with a comma.
    text.pop_back();  // the closing brace
    return text;
}

void appendMediaKeys(std::string& out, std::int64_t mediaCount) {
    // A count of 3 appends ,"has_media":true,"media_count":3} and closes the object the head left
    // open, so it belongs once to each head.
    out += mediaCount > 0 ? R"(,"has_media":true,"media_count":)"
                          : R"(,"has_media":false,"media_count":)";
    out += std::to_string(mediaCount);
    out += '}';
}

}  // namespace zephra::ideas
