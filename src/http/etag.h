// Entity tags for conditional requests: whether an If-None-Match header names a given tag.
#pragma once

#include <string_view>

namespace zephra::http {

// True when the If-None-Match header value ("*" or a comma-separated list of entity tags, each
// quoted and possibly marked weak with "W/") names etag, compared the weak way (the W/ mark is
// ignored on both sides, as If-None-Match asks). A malformed list matches nothing from the
// first malformed entry on.
bool ifNoneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace zephra::http
