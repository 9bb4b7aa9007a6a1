#include "server/listing_cache.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/offload.h"
#include "http/compression.h"
#include "http/etag.h"

namespace zephra {

namespace asio = boost::asio;

// A compression under way: requests for the same generation wait for it instead of compressing
// the same text again. The timer never expires on its own; cancelling it wakes the waiters.
struct ListingCache::Pending {
    explicit Pending(const asio::any_io_executor& executor)
        : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    std::shared_ptr<const std::string> result;  // nothing when the compression failed
};

ListingCache::ListingCache(std::string instance) : instance_(std::move(instance)) {}

ListingCache::~ListingCache() = default;

std::string ListingCache::etag(std::uint64_t generation) const {
    // Weak: the plain and the gzip form are the same listing under one tag.
    return fmt::format("W/\"{}-{}\"", instance_, generation);
}

asio::awaitable<std::shared_ptr<const std::string>> ListingCache::gzipOf(
    const ideas::DraftCatalogue::Listing& listing) {
    if (gzipGeneration_ == listing.generation) {
        if (gzip_) co_return gzip_;
        if (pending_) {
            const std::shared_ptr<Pending> pending = pending_;
            co_await pending->done.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return pending->result;
        }
    }
    gzipGeneration_ = listing.generation;
    gzip_.reset();
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    pending_ = pending;
    ++compressions_;
    std::shared_ptr<const std::string> result;
    try {
        // The text is shared and never changed, so the pool thread may read it.
        auto work = [json = listing.json] {
            return std::make_shared<const std::string>(http::gzipCompress(*json));
        };
        result = co_await offload(std::move(work));
    } catch (const std::exception&) {
        // Answered uncompressed; the next request tries again.
    }
    if (gzipGeneration_ == listing.generation && pending_ == pending) {
        gzip_ = result;
        pending_.reset();
        if (!result) gzipGeneration_ = 0;
    }
    pending->result = result;
    pending->done.cancel();
    co_return result;
}

asio::awaitable<http::Response> ListingCache::answer(const http::Request& request,
                                                     ideas::DraftCatalogue::Listing listing) {
    http::Response r;
    r.compressible = false;  // compressed here, once per generation
    r.headers.emplace_back("ETag", etag(listing.generation));
    r.headers.emplace_back("Vary", "Accept-Encoding");
    // Kept by browsers but asked about again each time: the answer is then 304 or the new text.
    r.headers.emplace_back("Cache-Control", "private, no-cache");
    if (http::ifNoneMatchHits(request.header("If-None-Match"), etag(listing.generation))) {
        r.status = http::bhttp::status::not_modified;
        co_return r;
    }
    r.contentType = http::kJsonType;
    if (listing.json->size() >= http::kMinCompressSize &&
        http::acceptsGzip(request.header("Accept-Encoding"))) {
        if (auto gzip = co_await gzipOf(listing)) {
            r.headers.emplace_back("Content-Encoding", "gzip");
            r.sharedBody = std::move(gzip);
            co_return r;
        }
    }
    r.sharedBody = std::move(listing.json);
    co_return r;
}

}  // namespace zephra
