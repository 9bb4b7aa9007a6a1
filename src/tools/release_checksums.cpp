/*
 * Finds the SHA-256 published for one release asset. publishedSha256 fetches the source and,
 * depending on its kind, passes the reply to the text list parser or the release JSON parser. Both
 * parsers accept exactly 64 hex digits, return them in lower case and answer with nothing when
 * they find no usable digest. publishedSha256 turns that into an exception, so its caller gets
 * either a well-formed digest or an error.
 */
#include "tools/release_checksums.h"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "core/json_util.h"
#include "core/text.h"

namespace zephra {

namespace {

// SHA-256 is 32 bytes, hence 64 digits. The cast is needed because isxdigit is undefined for
// negative char values.
bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Removes one leading "./" and no other folder: "./tool.zip" becomes "tool.zip", but
// "dir/tool.zip" stays whole and won't match the bare asset name.
std::string_view baseName(std::string_view name) {
    if (name.substr(0, 2) == "./") name.remove_prefix(2);
    return name;
}

}  // namespace

std::optional<std::string> checksumFromList(std::string_view list, std::string_view asset) {
    std::istringstream in{std::string(list)};
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trimText(line);
        const auto space = l.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        const std::string_view digest = l.substr(0, space);
        std::string_view name = trimText(l.substr(space));
        // sha256sum puts '*' before names read in binary mode, so "{hex} *./tool.zip" must lose
        // the star before baseName sees the "./".
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        // A line with the right name but a malformed digest is passed over and the search goes on;
        // the first line where both fit wins.
        if (isSha256Hex(digest) && baseName(name) == asset) return toLowerAscii(digest);
    }
    return std::nullopt;
}

std::optional<std::string> checksumFromRelease(const boost::json::value& release,
                                               std::string_view asset) {
    if (!release.is_object()) return std::nullopt;
    const auto* assets = release.get_object().if_contains("assets");
    if (!assets || !assets->is_array()) return std::nullopt;
    for (const auto& a : assets->get_array()) {
        if (!a.is_object()) continue;
        const auto* name = a.get_object().if_contains("name");
        const auto* digest = a.get_object().if_contains("digest");
        if (!name || !name->is_string() || name->get_string() != asset) continue;
        // Here, unlike in the list, the first asset with the right name settles the answer, even
        // when its digest is absent or malformed.
        if (!digest || !digest->is_string()) return std::nullopt;
        std::string_view d = digest->get_string();
        // The prefix test comes first for a reason: substr(7) throws on a text shorter than seven
        // characters, and the short circuit keeps it from being reached.
        if (d.substr(0, 7) != "sha256:" || !isSha256Hex(d.substr(7))) return std::nullopt;
        return toLowerAscii(d.substr(7));
    }
    return std::nullopt;
}

boost::asio::awaitable<std::string> publishedSha256(HttpClient& client, ChecksumSource source,
                                                    std::string asset) {
    if (source.kind == ChecksumSource::Kind::none) {
        throw std::runtime_error("the download location publishes no checksum");
    }
    HttpRequest request;
    request.url = source.url;
    request.httpsOnlyRemote = true;
    request.timeout = std::chrono::seconds(60);
    if (source.kind == ChecksumSource::Kind::releaseDigest) {
        request.headers = {{"Accept", "application/vnd.github.v3+json"}};
    }
    const HttpResponse reply = co_await client.send(request);
    if (reply.status != 200) {
        throw std::runtime_error(fmt::format("HTTP {} fetching {}", reply.status, source.url));
    }
    std::optional<std::string> digest;
    if (source.kind == ChecksumSource::Kind::list) {
        digest = checksumFromList(reply.body, asset);
    } else {
        try {
            digest = checksumFromRelease(parseJson(reply.body), asset);
        } catch (const std::exception&) {
            // A reply that isn't valid JSON is treated like one without the digest, so the caller
            // gets the message below instead of a parser error.
            digest.reset();
        }
    }
    if (!digest)
        throw std::runtime_error(fmt::format("{} lists no SHA-256 for {}", source.url, asset));
    co_return *digest;
}

}  // namespace zephra
