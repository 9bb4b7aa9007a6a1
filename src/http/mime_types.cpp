/*
 * Finds a content type by cutting the extension from the last path component, lower-casing it and
 * scanning a fixed table. The views returned point into string literals, so they outlive the file
 * name passed in.
 */
#include "http/mime_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace zephra::http {

std::string_view mimeTypeFor(std::string_view fileName) {
    // Extensions are listed in lower case and without the dot, because that is the form they are
    // compared in; an entry with a capital would not be found.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"mp4", "video/mp4"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"avi", "video/x-msvideo"},
        {"mov", "video/quicktime"},
        {"flv", "video/x-flv"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/opus"},
        {"flac", "audio/flac"},
        {"aac", "audio/aac"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
    }};
    // The directory is cut off first, so that the dot in "v1.2/readme" is not taken for the start
    // of an extension.
    size_t slash = fileName.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    // The last dot counts: "a.tar.zip" gives "zip", and "name." gives an empty extension, which no
    // entry matches.
    std::string ext(base.substr(dot + 1));
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, t] : kTypes) {
        if (e == ext) return t;
    }
    return {};
}

}  // namespace zephra::http
