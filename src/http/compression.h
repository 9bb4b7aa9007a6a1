// Automatic gzip of answers: text-like bodies are compressed when the client accepts gzip; media,
// event streams and already encoded bodies never are.
#pragma once

#include <string>
#include <string_view>

namespace zephra::http {

// Bodies smaller than this are not worth compressing.
inline constexpr size_t kMinCompressSize = 512;
// Bodies from this size on are compressed on the blocking-work pool, off the server loop.
inline constexpr size_t kOffloadCompressSize = 64 * 1024;

// True when the Accept-Encoding header allows gzip (a "gzip" entry without q=0).
bool acceptsGzip(std::string_view acceptEncoding);

// True for text/*, JSON, JavaScript, XML, SVG and web manifests.
bool isCompressibleType(std::string_view contentType);

// gzip of the bytes (level 1 keeps large listings fast; text still shrinks several times).
std::string gzipCompress(std::string_view bytes);

// Inflates gzip data (tests and clients).
std::string gzipDecompress(std::string_view bytes);

}  // namespace zephra::http
