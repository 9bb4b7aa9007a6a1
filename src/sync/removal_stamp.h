// What a server had seen of a draft when it removed it: the time of the draft's latest ledger
// entry here ("seen_until"), the latest time of each origin device's entries ("seen") and the
// checksum of the text it removed. A removal carrying both
// tells every server whether an edit it holds was made before the removal (and is removed with
// it) or without seeing it (and stays).
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zephra {

class SyncLedger;

struct RemovalStamp {
    std::optional<std::string> seenUntil;
    // Origin device → the latest time of that device's entries of the draft held here: an edit
    // counts as seen by the removal only when its own device's time here is at least its time
    // (one time for all devices would count an edit made across a partition as seen).
    std::map<std::string, std::string> seen;
    std::optional<std::string> checksum;

    // Adds "seen_until" and "seen" to a removal's metadata.
    void writeInto(boost::json::object& metadata) const;

    // Taken just before the file is moved away. The checksum is the one of the draft's latest
    // entry when the file still holds the text the ledger last recorded (so it matches that
    // edit's checksum on every server); otherwise the file's own local checksum.
    static RemovalStamp of(SyncLedger& ledger, const std::filesystem::path& file,
                           const std::string& entityType, const std::string& entityId);
};

}  // namespace zephra
