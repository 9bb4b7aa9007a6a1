/*
 * Recognises static files by their ending, adds the dashboard's protective headers and serves a
 * name from an ordered list of folders, where an earlier folder hides the same name in a later
 * one.
 */
#include "http/static_files.h"

#include <system_error>

#include "core/fs.h"
#include "http/mime_types.h"

namespace zephra::http {

bool isStaticFile(std::string_view path) {
    for (std::string_view ext :
         {".html", ".css", ".js", ".png", ".ico", ".svg", ".json", ".webmanifest"}) {
        // The size test comes first because the subtraction would wrap around for a path shorter
        // than the ending. Case counts: "/app.js" matches, "/APP.JS" does not.
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
    }
    return false;
}

void addDashboardHeaders(Response& response) {
    response.setHeader("Content-Security-Policy", kDashboardPolicy);
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
}

Response StaticFiles::serve(std::string_view name, std::string_view contentType) const {
    for (const auto& root : roots_) {
        auto path = confineTo(root, name);
        if (!path) continue;  // unsafe name, or a link out of this root
        // With an error_code a failed lookup does not throw, and the search goes on to the next
        // root.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*path, ec)) continue;
        std::string type(contentType);
        if (type.empty()) type = std::string(mimeTypeFor(name));
        if (type.empty()) type = "application/octet-stream";
        return textResponse(200, readFile(*path), type);
    }
    return errorResponse(404, "File not found: " + std::string(name));
}

}  // namespace zephra::http
