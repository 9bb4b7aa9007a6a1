/*
 * Walks an If-None-Match list entry by entry and compares the quoted parts, quotes included.
 */
#include "http/etag.h"

namespace zephra::http {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// The quoted part of an entity tag, without its W/ mark; empty when it is no entity tag.
std::string_view opaqueTag(std::string_view tag) {
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    // The size check stops a lone quote, which is both front and back, from passing as a tag.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return {};
    return tag;
}

}  // namespace

bool ifNoneMatchHits(std::string_view header, std::string_view etag) {
    const std::string_view wanted = opaqueTag(etag);
    // An etag that is not quoted matches nothing, not even "*".
    if (wanted.empty()) return false;
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (isSpace(header[at]) || header[at] == ',')) ++at;
        if (at >= header.size()) break;
        if (header[at] == '*') return true;
        std::size_t start = at;
        if (header.substr(at, 2) == "W/") at += 2;
        if (at >= header.size() || header[at] != '"') return false;
        // The entry runs to its closing quote, so a comma inside the quotes does not split it.
        const std::size_t close = header.find('"', at + 1);
        if (close == std::string_view::npos) return false;
        at = close + 1;
        if (opaqueTag(header.substr(start, at - start)) == wanted) return true;
    }
    return false;
}

}  // namespace zephra::http
