/*
 * Keeps server data and queued actions as JSON text in four boxes. Three boxes hold one cached
 * value each beside the time it was written; the fourth holds one entry per queued action. init()
 * must succeed before anything can be written, while reads on a closed store give empty results.
 * Cache access, opening and closing share one mutex, and errors from the boxes leave as
 * LocalStoreError with the failed step in the message.
 */
#include "services/local_store.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <chrono>
#include <mutex>

#include "services/box_store.h"

namespace zephra::services {

namespace {

const QString allKey = QStringLiteral("all");
const QString dataKey = QStringLiteral("data");
const QString cachedAtKey = QStringLiteral("cached_at");
const QString actionPrefix = QStringLiteral("action_");

// Runs a box operation, turning the storage library's errors into LocalStoreError.
template <typename F>
auto guarded(const char* what, F&& f) {
    try {
        return f();
    } catch (const LocalStoreError&) {
        // Already carries its own message, for example that the store is not open, so it is not
        // wrapped a second time.
        throw;
    } catch (const std::exception& e) {
        throw LocalStoreError(std::string("Local store: ") + what + " failed: " + e.what());
    }
}

// Missing text and text that is not valid JSON both give nullopt, so a damaged entry reads like an
// absent one. The callers still have to check for an array or an object.
std::optional<QJsonDocument> decode(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return doc;
}

QString nowText() {
    return localIsoTimestamp(QDateTime::currentDateTime());
}

qint64 nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LocalStore::LocalStore() = default;
LocalStore::~LocalStore() = default;

void LocalStore::init(const QString& directory) {
    const std::lock_guard lock(cacheMutex_);
    if (isOpen()) return;
    const QString folder = QDir(directory).filePath(QStringLiteral("zephrahold_local"));
    guarded("opening", [&] {
        if (!QDir().mkpath(folder)) {
            throw LocalStoreError("Local store: cannot create folder " + folder.toStdString());
        }
        // All four boxes are opened into locals first. If the third throws, the first two are
        // released with their pointers and the members stay null, so isOpen() remains false and
        // init() can be tried again.
        auto drafts = std::make_unique<Box>(folder, QStringLiteral("drafts_cache"));
        auto stats = std::make_unique<Box>(folder, QStringLiteral("stats_cache"));
        auto jobs = std::make_unique<Box>(folder, QStringLiteral("jobs_cache"));
        auto pending = std::make_unique<Box>(folder, QStringLiteral("pending_actions"));
        drafts_ = std::move(drafts);
        stats_ = std::move(stats);
        jobs_ = std::move(jobs);
        pending_ = std::move(pending);
    });
    folder_ = folder;
}

bool LocalStore::isOpen() const {
    return pending_ != nullptr;
}

// Turns a null box into an exception. The writing methods go through here, while the reading ones
// test the pointer themselves and return an empty value.
Box& LocalStore::_box(const std::unique_ptr<Box>& box) const {
    if (!box) throw LocalStoreError("Local store is not open");
    return *box;
}

void LocalStore::cacheDrafts(const QJsonArray& drafts) {
    // The text is built before the lock is taken, so converting a long list does not hold up
    // another thread.
    const QString text = QString::fromUtf8(QJsonDocument(drafts).toJson(QJsonDocument::Compact));
    const std::lock_guard lock(cacheMutex_);
    guarded("writing the drafts cache", [&] {
        Box& box = _box(drafts_);
        box.put(allKey, text);
        // Written after the value, so a failed write of the drafts cannot leave a fresh time
        // beside old data.
        box.put(cachedAtKey, nowText());
    });
}

void LocalStore::cacheStats(const QJsonObject& stats) {
    const QString text = QString::fromUtf8(QJsonDocument(stats).toJson(QJsonDocument::Compact));
    const std::lock_guard lock(cacheMutex_);
    guarded("writing the stats cache", [&] {
        Box& box = _box(stats_);
        box.put(dataKey, text);
        box.put(cachedAtKey, nowText());
    });
}

void LocalStore::cacheJobs(const QJsonArray& jobs) {
    const QString text = QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    const std::lock_guard lock(cacheMutex_);
    guarded("writing the jobs cache", [&] {
        Box& box = _box(jobs_);
        box.put(allKey, text);
        box.put(cachedAtKey, nowText());
    });
}

// An empty result can mean a cached empty list as well as no usable cache; hasCachedDrafts() shows
// whether an entry exists.
QJsonArray LocalStore::getCachedDrafts() const {
    const std::lock_guard lock(cacheMutex_);
    if (!drafts_) return {};
    auto doc = decode(guarded("reading the drafts cache", [&] { return drafts_->get(allKey); }));
    return doc && doc->isArray() ? doc->array() : QJsonArray{};
}

QJsonObject LocalStore::getCachedStats() const {
    const std::lock_guard lock(cacheMutex_);
    if (!stats_) return {};
    auto doc = decode(guarded("reading the stats cache", [&] { return stats_->get(dataKey); }));
    return doc && doc->isObject() ? doc->object() : QJsonObject{};
}

QJsonArray LocalStore::getCachedJobs() const {
    const std::lock_guard lock(cacheMutex_);
    if (!jobs_) return {};
    auto doc = decode(guarded("reading the jobs cache", [&] { return jobs_->get(allKey); }));
    return doc && doc->isArray() ? doc->array() : QJsonArray{};
}

// Looks only for the key and decodes nothing, so it can be true for a damaged entry that
// getCachedDrafts() returns as empty.
bool LocalStore::hasCachedDrafts() const {
    const std::lock_guard lock(cacheMutex_);
    return drafts_ &&
           guarded("reading the drafts cache", [&] { return drafts_->contains(allKey); });
}

bool LocalStore::hasCachedStats() const {
    const std::lock_guard lock(cacheMutex_);
    return stats_ && guarded("reading the stats cache", [&] { return stats_->contains(dataKey); });
}

bool LocalStore::hasCachedJobs() const {
    const std::lock_guard lock(cacheMutex_);
    return jobs_ && guarded("reading the jobs cache", [&] { return jobs_->contains(allKey); });
}

QString LocalStore::enqueue(const PendingAction& action) {
    return guarded("queueing an action", [&] {
        Box& box = _box(pending_);
        // Keys are the time in microseconds; a key already issued or present is never reused,
        // so actions queued within one microsecond (or after the clock went back) keep their
        // order instead of replacing each other.
        qint64 micros = std::max(nowMicros(), lastQueueMicros_ + 1);
        // With 1000 issued last and the clock at 990, micros starts at 1001; if action_1001 is
        // already in the box, the loop moves on to action_1002. The box has to be asked because
        // lastQueueMicros_ starts at 0 in each new store, while the box may hold keys from an
        // earlier run.
        QString key = actionPrefix + QString::number(micros);
        while (box.contains(key)) key = actionPrefix + QString::number(++micros);
        // Recorded before the put, so a number whose write fails is skipped and not issued again.
        lastQueueMicros_ = micros;
        box.put(key, QString::fromUtf8(action.toJson()));
        return key;
    });
}

QList<PendingAction> LocalStore::getPendingActions() const {
    QList<PendingAction> actions;
    if (!pending_) return actions;
    guarded("reading the queue", [&] {
        // The result follows the order that keys() gives. Each action takes its box key along,
        // which updatePending() and removePending() need to find the entry again.
        for (const QString& key : pending_->keys()) {
            auto doc = decode(pending_->get(key));
            if (!doc || !doc->isObject()) continue;
            actions << PendingAction::fromJson(doc->object(), key);
        }
    });
    return actions;
}

void LocalStore::updatePending(const PendingAction& action) {
    if (!action.key) return;
    guarded("updating a queued action",
            [&] { _box(pending_).put(*action.key, QString::fromUtf8(action.toJson())); });
}

void LocalStore::removePending(const QString& key) {
    guarded("removing a queued action", [&] { _box(pending_).remove(key); });
}

int LocalStore::pendingCount() const {
    if (!pending_) return 0;
    return guarded("counting the queue", [&] { return pending_->count(); });
}

void LocalStore::close() {
    // The lock ensures that no cache read or write is under way when the boxes go. Afterwards
    // readers return empty values, writers throw, and init() may open the store again.
    const std::lock_guard lock(cacheMutex_);
    drafts_.reset();
    stats_.reset();
    jobs_.reset();
    pending_.reset();
}

}  // namespace zephra::services
