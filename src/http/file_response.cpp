/*
 * Sets the headers from the file's name and size, then lets the parsed range decide the status and
 * which bytes are attached. The file's contents are not read here: the answer carries a path, an
 * offset and a length. The check for active types therefore judges the type found by extension,
 * not what the file holds.
 */
#include "http/file_response.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "http/byte_range.h"
#include "http/mime_types.h"

namespace zephra::http {

bool isActiveContentType(std::string_view mime) {
    // Parameters, spaces and letter case are removed before comparing, so "Text/HTML ;
    // charset=utf-8" is tested as "text/html".
    mime = mime.substr(0, mime.find(';'));
    std::string type;
    for (char c : mime) {
        if (c != ' ') type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto endsWith = [&type](std::string_view tail) {
        return type.size() >= tail.size() &&
               type.compare(type.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The suffix tests catch whole families, such as "application/atom+xml", without listing each
    // one.
    return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml" ||
           endsWith("/xml") || endsWith("+xml") || endsWith("/javascript") ||
           endsWith("/ecmascript") || type == "text/xsl";
}

Response rangedFileResponse(const std::filesystem::path& file, std::string_view rangeHeader) {
    // Read once, so the range check, Content-Range and the whole-file slice all use the same size.
    const std::uint64_t size = std::filesystem::file_size(file);
    std::string_view mime = mimeTypeFor(file.filename().string());
    if (mime.empty()) mime = "application/octet-stream";

    Response r;
    r.compressible = false;
    r.headers.emplace_back("Content-Type", std::string(mime));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (isActiveContentType(mime)) {
        r.headers.emplace_back("Content-Security-Policy", "sandbox");
        r.headers.emplace_back("Content-Disposition", "attachment");
    }
    const auto range = parseRange(rangeHeader, size);
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            r.status = bhttp::status::range_not_satisfiable;
            // No file is attached on this path; the header tells the client the real size.
            r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return r;
        case RangeRequest::Kind::Slice:
            r.status = bhttp::status::partial_content;
            r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.range.start,
                                                                range.range.end, size));
            // Content-Range names the last byte, while the slice takes a length.
            r.file = FileSlice{file, range.range.start, range.range.length()};
            return r;
        case RangeRequest::Kind::Whole:
            break;
    }
    r.file = FileSlice{file, 0, size};
    return r;
}

}  // namespace zephra::http
