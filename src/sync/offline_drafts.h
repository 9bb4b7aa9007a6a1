// OfflineDrafts: draft edits handed to this server to reach its sync peers. Each edit changes
// the drafts folder at once and is kept in the ledger's offline_drafts table until the next
// ledger exchange that reaches a peer writes it into the sequence-numbered ledger (flush).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace zephra::ideas {
class IdeaStore;
}

namespace zephra {
class SyncLedger;
}

namespace zephra::sync {

namespace json = boost::json;

class OfflineDrafts {
  public:
    OfflineDrafts(SyncLedger& ledger, const ideas::IdeaStore& store);

    // "create"/"update" write content to DRAFTS/{entityId}; "delete" moves the draft to the trash
    // (under a free name); any other action changes no file. Then the edit is stored (no content
    // for a delete) and "[SYNC] Offline draft saved: {action} {id}" logged. A file change that
    // fails stores nothing and throws; a name that would leave the drafts folder throws
    // std::invalid_argument before anything happens.
    void save(const std::string& action, const std::string& content, const std::string& entityId,
              const std::optional<json::object>& metadata);
    void create(const std::string& content, const std::string& entityId,
                const std::optional<json::object>& metadata) {
        save("create", content, entityId, metadata);
    }
    // Unflushed edits.
    std::int64_t pending();
    // Writes every unflushed edit, oldest first, into the ledger as an entry of this device
    // dated when the edit was saved (content in the metadata; checksum and size of the draft file
    // when it exists; a deletion says how far this server had seen the draft) and marks it
    // flushed, each row with its entry in one transaction. An edit whose text the draft no longer
    // holds, or a deletion of a draft that exists again, was overtaken by a later change and is
    // marked flushed without an entry. An error stops the flush there and reaches the caller;
    // rows done stay done. Returns the number written.
    int flush(SyncLedger& ledger);

  private:
    SyncLedger& ledger_;
    const ideas::IdeaStore& store_;
};

}  // namespace zephra::sync
