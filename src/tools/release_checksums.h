// The SHA-256 a release publishes for one of its assets: from the release's checksum list
// ("{sha256}  {name}" lines, as sha256sum writes them) or from the asset digests of the release
// API. Downloaded executables are installed only when their digest matches.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "tools/tool_sources.h"

namespace zephra {

// The lower-case digest listed for asset; nothing when the list does not name it.
std::optional<std::string> checksumFromList(std::string_view list, std::string_view asset);

// The digest ("sha256:{hex}") of the asset of that name in a release object.
std::optional<std::string> checksumFromRelease(const boost::json::value& release,
                                               std::string_view asset);

// Fetches the published digest; throws std::runtime_error saying why when there is none.
boost::asio::awaitable<std::string> publishedSha256(HttpClient& client, ChecksumSource source,
                                                    std::string asset);

}  // namespace zephra
