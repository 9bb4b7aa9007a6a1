// What a server had seen of a draft when it removed it: the time of the draft's latest ledger
// entry here ("seen_until") and the checksum of the text it removed. A removal carrying both
// tells every server whether an edit it holds was made before the removal (and is removed with
// it) or without seeing it (and stays).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zephra {

class SyncLedger;

struct RemovalStamp {
    std::optional<std::string> seenUntil;
    std::optional<std::string> checksum;

    // Taken just before the file is moved away. The checksum is the one of the draft's latest
    // entry when the file still holds the text the ledger last recorded (so it matches that
    // edit's checksum on every server); otherwise the file's own local checksum.
    static RemovalStamp of(SyncLedger& ledger, const std::filesystem::path& file,
                           const std::string& entityType, const std::string& entityId);
};

}  // namespace zephra
