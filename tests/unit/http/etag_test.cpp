// If-None-Match against an entity tag: lists, weak marks, the wildcard and malformed headers.
#include "http/etag.h"

#include <gtest/gtest.h>

using zephra::http::ifNoneMatchHits;

namespace {

TEST(Etag, IfNoneMatchComparesTheWeakWay) {
    struct Case {
        const char* header;
        const char* etag;
        bool hits;
    };
    const Case cases[] = {
        {"\"a-1\"", "W/\"a-1\"", true},
        {"W/\"a-1\"", "W/\"a-1\"", true},
        {"W/\"a-1\"", "\"a-1\"", true},
        {"\"x\", W/\"a-1\"", "W/\"a-1\"", true},
        {"  \"x\" ,\t\"a-1\" ", "\"a-1\"", true},
        {"*", "W/\"a-1\"", true},
        {"", "W/\"a-1\"", false},
        {"\"a-12\"", "W/\"a-1\"", false},
        {"\"a-1", "W/\"a-1\"", false},              // unterminated
        {"a-1", "W/\"a-1\"", false},                // not quoted
        {"\"x\", bad, \"a-1\"", "\"a-1\"", false},  // malformed from "bad" on
        {"\"a,1\"", "\"a,1\"", true},               // a comma inside the quotes is part of the tag
        {"\"a-1\"", "a-1", false},                  // no valid tag to compare with
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ifNoneMatchHits(c.header, c.etag), c.hits) << c.header << " vs " << c.etag;
    }
}

}  // namespace
