#include "services/data_holders.h"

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

QJsonValue FetchHolder::_fallback() const {
    // Cache reads never throw once past the open check; an unopened store reads as empty.
    switch (kind_) {
        case Kind::drafts:
            return store_->hasCachedDrafts() ? store_->getCachedDrafts() : QJsonArray{};
        case Kind::jobs:
            return store_->hasCachedJobs() ? store_->getCachedJobs() : QJsonArray{};
        case Kind::stats:
            return store_->hasCachedStats() ? QJsonValue(store_->getCachedStats())
                                            : QJsonValue(offlineStats());
    }
    return {};
}

void FetchHolder::_compute() {
    // Only the newest computation may publish; an older one still in flight is dropped.
    const int generation = ++generation_;
    if (!api_) {
        _finish(_fallback());
        return;
    }
    auto arrived = [this, generation](bool ok, const QJsonValue& value) {
        if (generation != generation_) return;
        if (!ok) {
            _finish(_fallback());
            return;
        }
        // The screens get the value first; writing the cache (tens of megabytes for a large
        // drafts list) comes after, so it does not delay the first draw.
        _finish(value);
        try {
            if (kind_ == Kind::drafts) store_->cacheDrafts(value.toArray());
            if (kind_ == Kind::jobs) store_->cacheJobs(value.toArray());
            if (kind_ == Kind::stats) store_->cacheStats(value.toObject());
        } catch (const std::exception&) {
            // A cache that cannot be written does not hide what the server said.
        }
    };
    switch (kind_) {
        case Kind::drafts:
            api_->getDrafts(
                this, [arrived](const ApiResult<QJsonArray>& r) { arrived(r.ok(), r.value); });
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
