#include "services/data_holders.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "services/api_client.h"
#include "services/event_stream.h"
#include "services/local_store.h"

namespace zephra::services {

QJsonObject offlineStats() {
    // QJsonObject keeps its keys sorted; the members are those of the placeholder.
    return QJsonObject{
        {"total_drafts", 0}, {"total_packages", 0}, {"active_jobs", 0}, {"status", "offline"}};
}

FetchHolder::FetchHolder(Kind kind, ApiClient* api, std::shared_ptr<LocalStore> store,
                         QObject* parent)
    : QObject(parent), kind_(kind), api_(api), store_(std::move(store)) {
    _compute();
}

void FetchHolder::invalidate() {
    _compute();
}

namespace {

// One worker thread for every cache read and write of the holders, in the order they were asked
// for: a later list is never overwritten by an earlier one, and a fall-back read sees every
// write asked for before it. The application owns it and waits for it when it goes away.
QThreadPool& cacheWorker() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    return *pool;
}

QJsonValue readCache(FetchHolder::Kind kind, const LocalStore& store) {
    // Cache reads never throw once past the open check; an unopened store reads as empty.
    switch (kind) {
        case FetchHolder::Kind::drafts:
            return store.hasCachedDrafts() ? store.getCachedDrafts() : QJsonArray{};
        case FetchHolder::Kind::jobs:
            return store.hasCachedJobs() ? store.getCachedJobs() : QJsonArray{};
        case FetchHolder::Kind::stats:
            return store.hasCachedStats() ? QJsonValue(store.getCachedStats())
                                          : QJsonValue(offlineStats());
    }
    return {};
}

void writeCache(FetchHolder::Kind kind, LocalStore& store, const QJsonValue& value) {
    try {
        if (kind == FetchHolder::Kind::drafts) store.cacheDrafts(value.toArray());
        if (kind == FetchHolder::Kind::jobs) store.cacheJobs(value.toArray());
        if (kind == FetchHolder::Kind::stats) store.cacheStats(value.toObject());
    } catch (const std::exception&) {
        // A cache that cannot be written does not hide what the server said.
    }
}

}  // namespace

void FetchHolder::_serveFallback(int generation) {
    auto* watcher = new QFutureWatcher<QJsonValue>(this);
    connect(watcher, &QFutureWatcher<QJsonValue>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == generation_) _finish(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        &cacheWorker(), [kind = kind_, store = store_] { return readCache(kind, *store); }));
}

void FetchHolder::_compute() {
    // Only the newest computation may publish; an older one still in flight is dropped.
    const int generation = ++generation_;
    if (!api_) {
        _serveFallback(generation);
        return;
    }
    auto arrived = [this, generation](bool ok, const QJsonValue& value) {
        if (generation != generation_) return;
        if (!ok) {
            _serveFallback(generation);
            return;
        }
        // The screens get the value at once; the cache (tens of megabytes for a large drafts
        // list) is written on the cache worker.
        _finish(value);
        QThreadPool& worker = cacheWorker();
        worker.start([kind = kind_, store = store_, value] { writeCache(kind, *store, value); });
    };
    switch (kind_) {
        case Kind::drafts:
            // A long listing shows its first screenful while the rest is decoded.
            api_->getDraftsInParts(
                draftsHeadCount, this,
                [this, generation](const ApiResult<QJsonArray>& r) {
                    if (generation != generation_ || !r.ok()) return;
                    value_ = r.value;
                    loading_ = false;
                    complete_ = false;
                    emit changed();
                },
                [arrived](const ApiResult<QJsonArray>& r) { arrived(r.ok(), r.value); });
            break;
        case Kind::jobs:
            api_->getJobs(this,
                          [arrived](const ApiResult<QJsonArray>& r) { arrived(r.ok(), r.value); });
            break;
        case Kind::stats:
            api_->getStats(
                this, [arrived](const ApiResult<QJsonObject>& r) { arrived(r.ok(), r.value); });
            break;
    }
}

void FetchHolder::_finish(const QJsonValue& value) {
    value_ = value;
    loading_ = false;
    complete_ = true;
    emit changed();
}

EventStreamHolder::EventStreamHolder(ApiClient* api, QObject* parent) : QObject(parent) {
    stream_ = api->eventStream(this);
    connect(stream_, &EventStream::event, this, [this](const QJsonObject& e) {
        latest_ = e;
        emit event(e);
    });
    connect(stream_, &EventStream::failed, this, [this](const QString& text) {
        error_ = text;
        emit failed(text);
    });
}

bool EventStreamHolder::isOpened() const {
    return stream_->isOpened();
}

EventStreamHolder::~EventStreamHolder() {
    // Closing the reader drops the connection, which unregisters the server's listener.
    stream_->close();
}

}  // namespace zephra::services
