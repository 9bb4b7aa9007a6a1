/*
 * Decides from two header values whether an answer may go out gzipped, and converts whole bodies
 * to and from gzip in memory with zlib. The two checks are plain string scans over views of the
 * caller's text and copy nothing. Both converters set up a zlib stream, pass output through a
 * fixed stack buffer into a growing string, and release the stream on every way out after setup,
 * throwing std::runtime_error when zlib reports failure.
 */
#include "http/compression.h"

#include <zlib.h>

#include <boost/beast/core/string.hpp>
#include <stdexcept>

namespace zephra::http {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        size_t semi = item.find(';');
        std::string_view coding = trim(item.substr(0, semi));
        // The first entry naming gzip or * decides; later entries are not looked at.
        if (!boost::beast::iequals(coding, "gzip") && coding != "*") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view param = trim(item.substr(semi + 1));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            std::string_view q = trim(param.substr(2));
            // A weight made only of zeros and dots is a refusal: "0" and "0.000" match, while
            // "0.5" stops at the 5 and counts as acceptance.
            bool zero = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
            if (zero) return false;
        }
        return true;
    }
    return false;
}

bool isCompressibleType(std::string_view type) {
    size_t semi = type.find(';');
    std::string_view base = trim(type.substr(0, semi));
    // Must come before the text/ test, which would accept event streams too.
    if (base == "text/event-stream") return false;
    if (base.substr(0, 5) == "text/") return true;
    // Substring search also catches suffixed types such as "application/ld+json" and
    // "image/svg+xml".
    for (std::string_view needle : {"json", "javascript", "xml", "svg", "webmanifest"}) {
        if (base.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

std::string gzipCompress(std::string_view bytes) {
    z_stream zs{};
    // 15 is the largest window; adding 16 selects the gzip wrapper instead of zlib's own.
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Compressed in pieces and appended: no zero-filled buffer of the worst-case size, which for
    // large listings costs more than the compression itself.
    std::string out;
    out.reserve(bytes.size() / 4 + 64);
    char chunk[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        // All input is already supplied, so every call asks to finish; Z_OK means the chunk filled
        // up and another round is needed.
        rc = deflate(&zs, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            throw std::runtime_error("deflate failed");
        }
        out.append(chunk, sizeof chunk - zs.avail_out);
    } while (rc != Z_STREAM_END);
    deflateEnd(&zs);
    return out;
}

std::string gzipDecompress(std::string_view bytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("invalid gzip data");
        }
        out.append(buf, sizeof buf - zs.avail_out);
        // Input used up with room left in buf means the end marker never came. A full buf may only
        // mean more output is pending, so the loop goes on.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw std::runtime_error("truncated gzip data");
        }
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace zephra::http
