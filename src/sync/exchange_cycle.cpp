// The sync cycle and the two exchanges with one peer: the ledger exchange (status, pull,
// acknowledge, push) and the changes exchange. An entry never goes back to the device it came
// from, and an entry already recorded is not applied again, so ledgers stop growing once no one
// edits.
#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/errors.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "sync/entry_fields.h"
#include "sync/peer_calls.h"
#include "sync/sync_service.h"

namespace zephra {

namespace asio = boost::asio;

namespace {

// Keeps letters, digits and "-._~" and percent-encodes the rest, so "a&b" becomes "a%26b" and
// cannot start a new query parameter.
std::string encodeComponent(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// A ledger exchange goes on page after page while the pages come full, so a device that was
// away catches up in one cycle instead of one page per sync interval; the bound keeps a cycle
// finite whatever a peer answers.
constexpr int kMaxPagesPerCycle = 100;

}  // namespace

asio::awaitable<void> SyncService::syncAll() {
    // The active peers are copied because the loop below suspends at each exchange, and peers_ may
    // change meanwhile.
    std::vector<SyncPeer> active;
    for (const SyncPeer& peer : peers_) {
        if (peer.active) active.push_back(peer);
    }
    if (active.empty()) {
        online_ = false;
        const std::int64_t queued = _queuedCaptures();
        const std::int64_t drafts = _unflushedDrafts();
        if (queued > 0 || drafts > 0) {
            _setStatus(SyncStatus::offline,
                       fmt::format("No peers — {} capture(s), {} draft(s) queued", queued, drafts));
        }
        co_return;
    }
    // Captures enter the ledger before any exchange starts, so the exchanges of this same cycle
    // can already offer them.
    const int flushed = _flushCaptures();
    _setStatus(SyncStatus::syncing,
               flushed == 0 ? fmt::format("Syncing with {} peer(s)", active.size())
                            : fmt::format("Flushed {} offline capture(s), syncing...", flushed));
    const bool hybrid = config_.mode() == "hybrid";
    std::size_t failures = 0;
    for (const SyncPeer& peer : active) {
        if (stopping_) co_return;
        try {
            if (hybrid) {
                co_await hybridSyncWithPeer(peer.deviceId);
            } else {
                co_await syncWithPeer(peer.deviceId);
            }
        } catch (const std::exception& e) {
            // One peer's failure is logged and counted, and the loop goes on to the next peer.
            consoleLine(
                fmt::format("[--] Sync with {} failed: {}", peer.deviceName, failureText(e)));
            ++failures;
        }
    }
    if (stopping_) co_return;
    // One success is enough to count as online. With 3 peers and 1 failure the status reads
    // "Synced (2/3 peers)"; with 3 failures the error branch below is taken.
    online_ = failures < active.size();
    const std::int64_t dlqTotal = dlq_->getCounts().at("total").as_int64();
    const std::string dlq = dlqTotal >= 1 ? fmt::format(" ({} DLQ)", dlqTotal) : "";
    const std::size_t conflicts = ledger_.getUnresolvedConflicts().size();
    std::string tail = conflicts >= 1 ? fmt::format(" ({} conflict(s))", conflicts) : "";
    if (const std::int64_t held = ledger_.unresolvedHeldDeletions(); held > 0) {
        tail += fmt::format(" ({} deletion(s) held for review)", held);
    }
    // active is not empty here, so this test and the failures == 0 test below cannot both hold.
    if (failures == active.size()) {
        online_ = false;
        _setStatus(SyncStatus::error, "All peers unreachable" + dlq);
    } else if (failures == 0) {
        _setStatus(SyncStatus::idle,
                   fmt::format("Synced with {} peer(s){}{}", active.size(), dlq, tail));
    } else {
        _setStatus(SyncStatus::idle,
                   fmt::format("Synced ({}/{} peers){}{}", active.size() - failures, active.size(),
                               dlq, tail));
    }
}

// Probes the peer's status first, so an unreachable one throws before anything is pulled or
// pushed. Pulling runs to its end before pushing begins, and the last-sync time and watermarks are
// saved after both. A stop request leaves early and skips those saves.
asio::awaitable<void> SyncService::hybridSyncWithPeer(const std::string& deviceId) {
    const std::optional<SyncPeer> found = findPeer(deviceId);
    if (!found) throw std::runtime_error("Unknown peer: " + deviceId);
    // A copy, since it is used across suspensions during which peers_ may change.
    const SyncPeer peer = *found;
    const std::string statusPath = "/api/sync/status";
    const auto status = co_await _getJson(*http_, peer.host, peer.port, statusPath, peer.token);
    if (!status) {
        online_ = false;
        throw std::runtime_error(fmt::format("Peer {} unreachable", peer.deviceName));
    }
    online_ = true;
    _flushDrafts();
    for (int page = 0; page < kMaxPagesPerCycle; ++page) {
        const bool more = co_await _pullFrom(peer);
        if (stopping_) co_return;
        if (!more) break;
    }
    for (int page = 0; page < kMaxPagesPerCycle; ++page) {
        const bool more = co_await _pushTo(peer);
        if (stopping_) co_return;
        if (!more) break;
    }
    // peer is a copy, so the time has to be written to the element in peers_, found again by its
    // id.
    for (SyncPeer& p : peers_) {
        if (p.deviceId == peer.deviceId) p.lastSync = Clock::now();
    }
    ledger_.updatePeerLastSync(peer.deviceId);
    _savePeers();
    _saveSeqWatermarks();
}

asio::awaitable<bool> SyncService::_pullFrom(const SyncPeer& peer) {
    const std::int64_t w = watermarks_.count(peer.deviceId) ? watermarks_[peer.deviceId] : 0;
    std::int64_t m = w;
    const std::string ledgerPath = fmt::format("/api/sync/ledger?after={}", w);
    const auto answer = co_await _getJson(*http_, peer.host, peer.port, ledgerPath, peer.token);
    if (!answer || stopping_) co_return false;
    json::array entries;
    if (const auto* list = answer->if_contains("entries"); list && list->is_array()) {
        entries = list->get_array();
    } else if (const auto* changes = answer->if_contains("changes");
               changes && changes->is_array()) {
        entries = changes->get_array();
    }
    for (const json::value& value : entries) {
        const json::value* seq =
            value.is_object() ? value.get_object().if_contains("seq") : nullptr;
        if (seq && seq->is_int64()) m = std::max(m, seq->get_int64());
    }
    co_await _applyBatch(entries, peer, Received::pulled);
    if (stopping_) co_return false;
    if (m > w) {
        const json::value ack = json::object{{"seq", m}, {"device_id", ledger_.deviceId()}};
        const std::string path = "/api/sync/ack";
        co_await _postJson(*http_, peer.host, peer.port, path, ack, peer.token);
        watermarks_[peer.deviceId] = m;
    }
    // More waits when the page moved the watermark and the peer's ledger goes further.
    const std::int64_t peerMax = entry::integer(*answer, "max_seq").value_or(0);
    co_return m > w&& peerMax > m;
}

asio::awaitable<bool> SyncService::_pushTo(const SyncPeer& peer) {
    std::vector<SyncLedger::Row> unsynced = ledger_.getUnsyncedFor(peer.deviceId);
    if (unsynced.empty()) co_return false;
    // A draft changed since its latest own entry gets an entry of its own for the change, so
    // every entry travels with one text whether it is pulled or pushed.
    bool changed = false;
    for (const SyncLedger::Row& row : unsynced) {
        changed = applier_->recordChangedText(row, ledger_.deviceId()) || changed;
    }
    if (changed) unsynced = ledger_.getUnsyncedFor(peer.deviceId);
    // A full batch may have more behind it; each batch sent and marked moves the search on.
    const bool full = unsynced.size() >= SyncLedger::kUnsyncedBatch;
    json::array copies;
    std::vector<std::int64_t> sent;
    std::vector<std::int64_t> theirs;
    for (const SyncLedger::Row& row : unsynced) {
        const std::int64_t seq = entry::integer(row, "seq").value_or(0);
        // Entries that came from this peer are its own: never offered back.
        if (entry::text(row, "device_id") == peer.deviceId) {
            theirs.push_back(seq);
            continue;
        }
        copies.push_back(applier_->withCurrentText(row, ledger_.deviceId()));
        sent.push_back(seq);
    }
    if (!theirs.empty()) ledger_.markLedgerBatchSyncedTo(theirs, peer.deviceId);
    if (copies.empty()) co_return full;
    try {
        const json::value body =
            json::object{{"device_id", ledger_.deviceId()}, {"entries", std::move(copies)}};
        const std::string path = "/api/sync/push";
        const auto answer =
            co_await _postJson(*http_, peer.host, peer.port, path, body, peer.token);
        if (!answer || stopping_) co_return false;
        ledger_.markLedgerBatchSyncedTo(sent, peer.deviceId);
        co_return full;
    } catch (const std::exception& e) {
        const std::string error = failureText(e);
        for (const SyncLedger::Row& row : unsynced) {
            if (entry::text(row, "device_id") == peer.deviceId) continue;
            dlq_->enqueue("push:" + entry::text(row, "action"), peer.deviceId,
                          entry::text(row, "entity_id"), entry::text(row, "entity_type"), error,
                          row);
        }
        consoleLine(fmt::format("[--] Sync push to {} failed: {} ({} entries sent to DLQ)",
                                peer.deviceName, error, sent.size()));
    }
    co_return false;
}

asio::awaitable<void> SyncService::syncWithPeer(const std::string& deviceId) {
    const std::optional<SyncPeer> found = findPeer(deviceId);
    if (!found) throw std::runtime_error("Unknown peer: " + deviceId);
    const SyncPeer peer = *found;
    const std::string since = isoUtcMillis(peer.lastSync);
    const Clock::time_point started = Clock::now();
    const std::string changesPath =
        fmt::format("/api/sync/changes?since={}&for={}", encodeComponent(since),
                    encodeComponent(ledger_.deviceId()));
    const auto answer = co_await _getJson(*http_, peer.host, peer.port, changesPath, peer.token);
    if (stopping_) co_return;
    if (answer) {
        json::array changes;
        if (const auto* list = answer->if_contains("changes"); list && list->is_array()) {
            changes = list->get_array();
        }
        const ApplyTally tally = co_await applier_->_applyIncomingChanges(changes, peer);
        if (tally.failed > 0) {
            consoleLine(fmt::format("[--] {} change(s) from {} refused, {} applied", tally.failed,
                                    peer.deviceName, tally.applied));
        }
    }
    json::array rows;
    for (auto& row : ledger_.getChangesSince(since, peer.deviceId)) rows.push_back(std::move(row));
    if (!rows.empty()) {
        const json::value body =
            json::object{{"device_id", ledger_.deviceId()}, {"changes", std::move(rows)}};
        const std::string path = "/api/sync/changes";
        co_await _postJson(*http_, peer.host, peer.port, path, body, peer.token);
    }
    if (stopping_) co_return;
    for (SyncPeer& p : peers_) {
        if (p.deviceId == peer.deviceId) p.lastSync = started;
    }
    ledger_.updatePeerLastSync(peer.deviceId);
    _savePeers();
}

}  // namespace zephra
