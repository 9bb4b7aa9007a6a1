// gzip of answers: what is compressed inflates back to the same bytes, however large.
#include <gtest/gtest.h>

#include <random>

#include "http/compression.h"

using namespace zephra::http;

namespace {

TEST(Compression, RoundTripsSmallLargeAndIncompressibleBodies) {
    std::mt19937 rng(7);
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    std::string text;
    while (text.size() < (3 << 20))
        text += "{\"title\":\"idea " + std::to_string(text.size()) + "\"},";
    for (const std::string& body : {std::string(), std::string("x"), noise, text}) {
        const std::string gz = gzipCompress(body);
        EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(gzipDecompress(gz), body) << body.size();
    }
    EXPECT_LT(gzipCompress(text).size(), text.size() / 4);
}

}  // namespace
