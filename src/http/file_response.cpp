/*
 * Builds the answer for a file from its size, its name and the range header, leaving the content
 * to be sent later: the body is only described, as a path, an offset and a length.
 */
#include "http/file_response.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "http/byte_range.h"
#include "http/mime_types.h"

namespace zephra::http {

Response rangedFileResponse(const std::filesystem::path& file, std::string_view rangeHeader) {
    // One reading of the size serves the range check, the headers and the slice, so they agree
    // with each other.
    const std::uint64_t size = std::filesystem::file_size(file);
    std::string_view mime = mimeTypeFor(file.filename().string());
    if (mime.empty()) mime = "application/octet-stream";

    Response r;
    r.compressible = false;
    r.headers.emplace_back("Content-Type", std::string(mime));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    const auto range = parseRange(rangeHeader, size);
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            r.status = bhttp::status::range_not_satisfiable;
            r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return r;
        case RangeRequest::Kind::Slice:
            r.status = bhttp::status::partial_content;
            r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.range.start,
                                                                range.range.end, size));
            r.file = FileSlice{file, range.range.start, range.range.length()};
            return r;
        case RangeRequest::Kind::Whole:
            break;
    }
    r.file = FileSlice{file, 0, size};
    return r;
}

}  // namespace zephra::http
