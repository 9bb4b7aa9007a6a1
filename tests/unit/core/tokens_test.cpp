// The constant-time comparison every token, PIN and password check goes through.
#include <gtest/gtest.h>

#include <string>

#include "core/tokens.h"

using namespace zephra;

namespace {

TEST(ConstantTimeEquals, AgreesWithPlainEqualityOnATableOfPairs) {
    // The token must not be empty, as back() and front() are used on its copies below.
    const std::string token = generateToken();
    std::string lastDiffers = token;
    // Choosing B when the character is already A makes sure the copy differs.
    lastDiffers.back() = lastDiffers.back() == 'A' ? 'B' : 'A';
    std::string firstDiffers = token;
    firstDiffers.front() = firstDiffers.front() == 'A' ? 'B' : 'A';
    // The explicit length keeps the bytes after the NUL; built from the bare literal the string
    // would be just "ab".
    const std::string withNul = std::string("ab\0cd", 5);
    const struct {
        std::string a, b;
    } cases[] = {
        {"", ""},
        {"", "x"},
        {"x", ""},
        {token, token},
        {token, lastDiffers},
        {token, firstDiffers},
        {token, token.substr(0, token.size() - 1)},  // a prefix
        {token, token + "x"},                        // one longer
        {withNul, withNul},
        {withNul, std::string("ab\0ce", 5)},
        {withNul, "ab"},  // what a C string would see
        {"1234", "1234"},
        {"1234", "1243"},
    };
    // std::string equality is the yardstick: it compares length and all bytes, NULs included. Both
    // argument orders are tried because the strings may differ in length.
    for (const auto& c : cases) {
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.a == c.b)
            << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(constantTimeEquals(c.b, c.a), c.a == c.b)
            << '"' << c.b << "\" vs \"" << c.a << '"';
        // The same judgement with the secret's digest made once.
        const SecretDigest secret(c.b);
        EXPECT_EQ(secret.matches(c.a), c.a == c.b) << '"' << c.a << "\" against \"" << c.b << '"';
        EXPECT_EQ(secret.secret(), c.b);
    }
}

// Tries six replacement bytes at each position, among them NUL and 0xff, so a comparison that
// stopped early or skipped a byte would be caught.
TEST(ConstantTimeEquals, EveryOneByteChangeOfATokenIsRefused) {
    const std::string token = generateToken();
    for (std::size_t i = 0; i < token.size(); ++i) {
        for (const char c : {'\0', 'a', 'Z', '-', '_', '\xff'}) {
            // Replacing a byte with itself leaves the token unchanged, and that must compare
            // equal.
            if (token[i] == c) continue;
            std::string other = token;
            other[i] = c;
            ASSERT_FALSE(constantTimeEquals(other, token)) << "byte " << i;
            ASSERT_FALSE(SecretDigest(token).matches(other)) << "byte " << i;
        }
    }
    // A fresh copy has its own storage, so the match rests on the contents and not on the address.
    EXPECT_TRUE(constantTimeEquals(std::string(token), token));
}

}  // namespace
