// The answers of one listing route (drafts or packages) over its catalogue.
//
// The whole listing (every record with its text, as GET /api/drafts has always answered) is
// written, once per catalogue generation, into a file of the data folder's ".listing-cache"
// folder on the blocking-work pool: the first sweep of the folder and the writing are one pass
// over the files, and nothing of the text stays in memory. The file (and its gzip form, made from
// it on the pool when a client first accepts gzip) is sent with sendfile. Its entity tag names
// the generation, so a client that already holds it gets 304 Not Modified.
//
// Pages (any of the limit, offset, fields, status, sort or q parameters) are made per request
// from the catalogue's summaries; only the texts of the page's own drafts are read, and only when
// its fields include the content. Each page has its own tag.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "ideas/draft_catalogue.h"

namespace zephra {

class ListingCache {
  public:
    // instance tells this run's tags from another run's: generations start again at every start.
    explicit ListingCache(std::string instance);
    ~ListingCache();
    ListingCache(const ListingCache&) = delete;
    ListingCache& operator=(const ListingCache&) = delete;

    // Brings the catalogue in line with its folder; a sweep, or many files to read, runs on the
    // blocking-work pool while the loop goes on. One scan at a time: later callers wait for it.
    boost::asio::awaitable<void> refresh(ideas::DraftCatalogue& catalogue,
                                         ideas::MediaCounter& media);

    // The answer to a listing request: a page when it has paging parameters, else the whole
    // listing (304 when its If-None-Match names the listing's tag; gzip when accepted and large
    // enough). cacheFolder is where listing files are kept.
    boost::asio::awaitable<http::Response> answer(const http::Request& request,
                                                  ideas::DraftCatalogue& catalogue,
                                                  ideas::MediaCounter& media,
                                                  const std::filesystem::path& cacheFolder);

    // One listed file's record with its text, read now (404 when it is not listed).
    boost::asio::awaitable<http::Response> one(const http::Request& request,
                                               ideas::DraftCatalogue& catalogue,
                                               ideas::MediaCounter& media, std::string_view name);

    // The entity tag of a generation of the whole listing.
    std::string etag(std::uint64_t generation) const;
    // Whole listings written and gzip forms made since construction; for tests and benchmarks.
    std::uint64_t builds() const { return builds_; }
    std::uint64_t compressions() const { return compressions_; }

  private:
    struct Gate;
    struct Stored {
        std::uint64_t generation = 0;
        std::filesystem::path path;  // empty: held in memory
        std::shared_ptr<const std::string> memory;
        std::uint64_t size = 0;
        bool valid() const;
    };

    boost::asio::awaitable<http::Response> page(const http::Request& request,
                                                ideas::DraftCatalogue& catalogue,
                                                ideas::MediaCounter& media);
    boost::asio::awaitable<void> build(ideas::DraftCatalogue& catalogue, ideas::MediaCounter& media,
                                       const std::filesystem::path& cacheFolder);
    boost::asio::awaitable<void> compress(const std::filesystem::path& cacheFolder,
                                          const std::string& prefix);
    void forget(Stored& stored);
    void removeStale(const std::filesystem::path& cacheFolder, const std::string& prefix);

    std::string instance_;
    std::unique_ptr<Gate> scanGate_;
    std::unique_ptr<Gate> gzipGate_;
    Stored plain_;
    Stored gzip_;
    bool staleRemoved_ = false;
    std::uint64_t builds_ = 0;
    std::uint64_t compressions_ = 0;
};

}  // namespace zephra
