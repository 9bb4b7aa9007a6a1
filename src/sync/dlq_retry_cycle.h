// The dead-letter queue's retry cycle (run every 30 seconds by the sync service): each due entry
// is counted as an attempt first, then retried towards its peer: a failed pull is applied again
// (conflict rules included), a failed push is sent again with the draft's current text.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "sync/dead_letter_queue.h"
#include "sync/remote_applier.h"
#include "sync/sync_peer.h"

namespace zephra {

class DlqRetryCycle {
  public:
    // The sync peer with that device id, when there is one.
    using PeerLookup = std::function<std::optional<SyncPeer>(const std::string& deviceId)>;
    // The sync service's online flag.
    using OnlineFlag = std::function<bool()>;

    DlqRetryCycle(DeadLetterQueue& queue, RemoteApplier& applier, const std::string& deviceId,
                  HttpClient& http, PeerLookup peers, OnlineFlag online);

    asio::awaitable<void> _processDlqRetries();
    asio::awaitable<void> _retryPull(const DeadLetterEntry& entry, const SyncPeer& peer);
    asio::awaitable<void> _retryPush(const DeadLetterEntry& entry, const SyncPeer& peer);

  private:
    DeadLetterQueue& queue_;
    RemoteApplier& applier_;
    std::string deviceId_;
    HttpClient& http_;
    PeerLookup peers_;
    OnlineFlag online_;
};

}  // namespace zephra
