// The answers of one listing route (drafts or packages), kept per catalogue generation: the JSON
// text the catalogue made, its gzip form (compressed once per generation, on the blocking-work
// pool), and the entity tag that names the generation, so a client that already holds it gets
// 304 Not Modified without a body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "ideas/draft_catalogue.h"

namespace zephra {

class ListingCache {
  public:
    // instance tells this run's tags from another run's: generations start again at every start.
    explicit ListingCache(std::string instance);
    ~ListingCache();

    // The answer to request for listing: 304 when its If-None-Match names the listing's tag;
    // else the JSON, gzip-compressed when the client accepts gzip and the text is large enough.
    // Both carry the tag and Vary: Accept-Encoding.
    boost::asio::awaitable<http::Response> answer(const http::Request& request,
                                                  ideas::DraftCatalogue::Listing listing);

    // The entity tag of a generation.
    std::string etag(std::uint64_t generation) const;
    // Compressions done since construction; for tests and benchmarks.
    std::uint64_t compressions() const { return compressions_; }

  private:
    struct Pending;
    boost::asio::awaitable<std::shared_ptr<const std::string>> gzipOf(
        const ideas::DraftCatalogue::Listing& listing);

    std::string instance_;
    std::uint64_t gzipGeneration_ = 0;
    std::shared_ptr<const std::string> gzip_;
    std::shared_ptr<Pending> pending_;
    std::uint64_t compressions_ = 0;
};

}  // namespace zephra
