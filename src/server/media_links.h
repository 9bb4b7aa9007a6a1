// MediaLinks: signed, short-lived addresses of media files. A page's <img>, <video> and <audio>
// cannot send an Authorization header, and a server token in their addresses would travel into
// logs, caches and history; instead the page asks for links (POST /api/media/links) whose query
// carries an expiry and an HMAC-SHA-256 of the media path and that expiry, made with a key of
// this server's. The key lives in the application folder (media_link.key, 0600), made on first
// use; where it cannot be written the server keeps one in memory for its run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/time_format.h"

namespace zephra {

class MediaLinks {
  public:
    using NowFunction = std::function<Clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{3600};
    static constexpr const char* kKeyFileName = "media_link.key";

    // Empty now uses the system clock.
    explicit MediaLinks(std::filesystem::path keyFile, NowFunction now = {});

    // The query ("expires=<unix seconds>&signature=<hex>") that opens the media file at this
    // path (relative to the media folder, decoded) until kLifetime from now.
    std::string queryFor(std::string_view relative);
    // True when signature is the one queryFor gave for this path and expiry, and the expiry has
    // not passed.
    bool valid(std::string_view relative, std::string_view expires, std::string_view signature);

  private:
    const std::string& _key();
    std::string _signature(std::string_view relative, long long expires);

    std::filesystem::path keyFile_;
    NowFunction now_;
    std::optional<std::string> key_;
};

}  // namespace zephra
