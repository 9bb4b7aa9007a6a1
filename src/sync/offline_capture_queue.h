// OfflineCaptureQueue: capture objects handed to this server to reach its sync peers later, kept
// oldest first in zephrahold_offline_queue.json in the data directory (rewritten whole after
// every change) and moved into the ledger's change log by the next sync cycle that has a peer.
// A capture that fails to move is retried; its fifth failure drops it with a "[!!]" line.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/time_format.h"

namespace zephra::ideas {
class IdeaStore;
}

namespace zephra {
class SyncLedger;
}

namespace zephra::sync {

namespace json = boost::json;

class OfflineCaptureQueue {
  public:
    using NowFunction = std::function<Clock::time_point()>;

    static constexpr std::string_view kFileName = "zephrahold_offline_queue.json";
    static constexpr int kMaxAttempts = 5;

    // Loads the queue file when it exists (see load). deviceId is stamped on every capture.
    OfflineCaptureQueue(const ideas::IdeaStore& store, std::string deviceId, NowFunction now = {});

    std::filesystem::path filePath() const;

    // Reads the queue file: every object element of its array, in order. A file that cannot be
    // read keeps what was read before the error and logs "[--] Failed to load offline queue: ...".
    void load();

    // Stamps queued_at (now, UTC) and device_id (this server's, replacing any sent), appends the
    // capture and saves the file. Returns the new queue size.
    std::size_t queue(json::object capture);
    const json::array& items() const { return items_; }
    std::size_t size() const { return items_.size(); }

    // Moves every capture into the ledger's change log (draft content written when the draft
    // file is missing); failures raise the capture's _fail_count and drop it at kMaxAttempts.
    // Saves the file and returns the number moved. Does nothing on an empty queue.
    int flush(SyncLedger& ledger);

    // Writes a draft capture's metadata.content to DRAFTS/{entity_id}, replacing the file. Does
    // nothing for other captures and for content that is not text. Throws when the name leaves
    // the drafts folder or the write fails.
    void writeDraftContent(const json::object& capture) const;

    // True when a queued draft capture of that name carries exactly this text.
    bool holdsDraftText(const std::string& entityId, const std::string& text) const;

  private:
    void _save() const;

    const ideas::IdeaStore& store_;
    std::string deviceId_;
    NowFunction now_;
    json::array items_;
};

}  // namespace zephra::sync
