// Downloads one address into a file piece by piece, continuing an interrupted download from the
// file's length with a Range request. Shared by the tool bundler and the speech model catalogue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace zephra {

struct ResumableDownload {
    // Status of the final reply: 200 or 206 when the file now holds the whole body; any other
    // status left the file untouched.
    long status = 0;
    // Bytes in the file at the end (the resumed part included).
    std::uint64_t received = 0;
    // Expected full size: the reply's length (plus the resumed part for 206), when known.
    std::optional<std::uint64_t> total;
    // Bytes already present when the download began (0 when it started over).
    std::uint64_t resumedFrom = 0;
};

using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs request.url into file. When the file exists its length is the offset: "Range:
// bytes={offset}-" is sent (on every redirect hop too). A 200 reply to a range request starts the
// file over; so does a 416 reply (the partial file cannot be continued), after which the request
// is sent once more without a range. progress runs after every piece written. Network and file
// errors throw; replies other than 200 and 206 come back with their status.
boost::asio::awaitable<ResumableDownload> downloadResumable(HttpClient& client, HttpRequest request,
                                                            std::filesystem::path file,
                                                            DownloadProgress progress = {});

}  // namespace zephra
