/*
 * Runs one pass over the due dead letters, one after another, and turns each outcome into a queue
 * update. An attempt reports failure by throwing; the pass catches that, stores the text and goes
 * on with the next entry, while a normal return deletes the entry.
 */
#include "sync/dlq_retry_cycle.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "sync/entry_fields.h"
#include "sync/peer_calls.h"

namespace zephra {

namespace {

// Throws when the stored text is not a JSON object, which the cycle records as that entry's
// failure.
json::object decodePayload(const DeadLetterEntry& entry) {
    json::value payload = parseJson(entry.metadata);
    if (!payload.is_object()) throw std::invalid_argument("The payload is not a ledger entry");
    return std::move(payload.as_object());
}

}  // namespace

// The queue, applier and HTTP client are held by reference and must outlive this object and any
// running pass; the device id is copied.
DlqRetryCycle::DlqRetryCycle(DeadLetterQueue& queue, RemoteApplier& applier,
                             const std::string& deviceId, HttpClient& http, PeerLookup peers,
                             OnlineFlag online)
    : queue_(queue),
      applier_(applier),
      deviceId_(deviceId),
      http_(http),
      peers_(std::move(peers)),
      online_(std::move(online)) {}

asio::awaitable<void> DlqRetryCycle::_processDlqRetries() {
    // Checked before anything is marked, so time spent offline uses up no attempts.
    if (!online_()) co_return;
    const auto due = queue_.getRetryable();
    if (due.empty()) co_return;
    consoleLine(fmt::format("[DLQ] Processing {} retryable entry(ies)", due.size()));
    for (const DeadLetterEntry& entry : due) {
        queue_.markRetrying(entry.id);
        const std::optional<SyncPeer> peer = peers_(entry.deviceId);
        if (!peer || !peer->active) {
            // The attempt is already counted here, so an entry whose peer stays away also ends as
            // a permanent failure.
            queue_.setError(entry.id, "Peer not found or inactive");
            continue;
        }
        // "pull:update" gives "pull"; without a colon, the whole action is taken.
        const std::string direction = entry.action.substr(0, entry.action.find(':'));
        std::string error;
        try {
            if (direction == "push") {
                co_await _retryPush(entry, *peer);
            } else if (direction == "pull") {
                co_await _retryPull(entry, *peer);
            }
        } catch (const std::exception& e) {
            error = failureText(e);
        }
        if (error.empty()) {
            queue_.remove(entry.id);
            consoleLine(fmt::format("[DLQ] Entry {} resolved and removed", entry.id));
        } else {
            queue_.setError(entry.id, error);
            consoleLine(fmt::format("[DLQ] Retry failed for entry {}: {}", entry.id, error));
        }
    }
}

asio::awaitable<void> DlqRetryCycle::_retryPull(const DeadLetterEntry& entry,
                                                const SyncPeer& peer) {
    co_await applier_._applyLedgerEntry(decodePayload(entry), peer);
}

asio::awaitable<void> DlqRetryCycle::_retryPush(const DeadLetterEntry& entry,
                                                const SyncPeer& peer) {
    const json::object payload = applier_.withCurrentText(decodePayload(entry), deviceId_);
    const json::object body{{"device_id", deviceId_}, {"entries", json::array{payload}}};
    const auto answer =
        co_await _postJson(http_, peer.host, peer.port, "/api/sync/push", body, peer.token);
    // Has to throw, since a normal return would make the cycle delete an entry that was not
    // delivered.
    if (!answer) throw std::runtime_error("Push failed — no response");
}

}  // namespace zephra
