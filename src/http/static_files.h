// The dashboard's files: which paths count as static files, and serving a name from the first of
// a list of folders that holds it, confined to that folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "http/response.h"

namespace zephra::http {

// True when path ends with .html, .css, .js, .png, .ico, .svg, .json or .webmanifest.
bool isStaticFile(std::string_view path);

// The dashboard's policy: scripts only from the server's own files (no inline script, no eval),
// no plug-ins, never framed, no Referer on its requests (the page's address may still hold the
// token it was opened with), and no type sniffing.
inline constexpr std::string_view kDashboardPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Adds Content-Security-Policy (kDashboardPolicy), X-Content-Type-Options: nosniff and
// Referrer-Policy: no-referrer.
void addDashboardHeaders(Response& response);

class StaticFiles {
  public:
    explicit StaticFiles(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

    // 200 with the whole file from the first root that holds name, typed by contentType or by the
    // extension; 404 {"error": "File not found: {name}"} when none does or name would leave its
    // folder.
    Response serve(std::string_view name, std::string_view contentType = {}) const;

  private:
    std::vector<std::filesystem::path> roots_;
};

}  // namespace zephra::http
