// The pairing PIN: its form, expiry, one use, the wrong-attempt limit and the listeners.
#include <gtest/gtest.h>

#include <regex>

#include "sync/pairing_service.h"

using namespace zephra;
using zephra::sync::PairingService;

namespace {

// Tests the life of a pairing PIN, from generatePin() to its end by use, expiry, revocation or too
// many wrong attempts. The harness replaces the clock and the random source, so a test decides
// which number is drawn and when time passes. The random source also checks that it is asked for a
// number below 1,000,000, which is what keeps a PIN within six digits. Both lambdas read members
// of the harness, so these are declared before the service.
struct Harness {
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));
    std::uint32_t nextRandom = 123456;
    PairingService service{std::chrono::seconds(300), [this] { return now; },
                           [this](std::uint32_t bound) {
                               EXPECT_EQ(bound, 1000000u);
                               return nextRandom;
                           }};
};

}  // namespace

TEST(PairingService, PinsAreSixDigitsWithLeadingZeros) {
    struct Case {
        std::uint32_t drawn;
        // Small draws are padded on the left: 42 becomes 000042. Without the padding such a PIN
        // would be shorter than six digits.
        const char* pin;
    } cases[] = {{0, "000000"}, {42, "000042"}, {99999, "099999"}, {999999, "999999"}};
    for (const auto& c : cases) {
        Harness h;
        h.nextRandom = c.drawn;
        EXPECT_EQ(h.service.generatePin(), c.pin);
        EXPECT_EQ(h.service.currentPin(), std::optional<std::string>(c.pin));
    }
}

TEST(PairingService, TheSecureSourceGivesSixDigitPins) {
    // Built without arguments, the service uses its own clock and random source, so just the form
    // of the PIN can be checked.
    PairingService service;
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(service.generatePin(), std::regex("[0-9]{6}")));
    }
}

TEST(PairingService, APinPairsOnceAndAWrongOneLeavesItInPlace) {
    Harness h;
    const std::string pin = h.service.generatePin();
    // Three wrong tries stay below the limit of five: another PIN, an empty text, and the right
    // PIN with a digit too many, which must not pass as a prefix match.
    EXPECT_FALSE(h.service.validatePin("000000"));
    EXPECT_FALSE(h.service.validatePin(""));
    EXPECT_FALSE(h.service.validatePin(pin + "0"));
    EXPECT_EQ(h.service.currentPin(), pin);
    EXPECT_TRUE(h.service.validatePin(pin));
    // The success before this used up the PIN, so the same digits fail the second time.
    EXPECT_FALSE(h.service.validatePin(pin));
    EXPECT_FALSE(h.service.currentPin().has_value());
}

TEST(PairingService, WithoutAPinNothingValidates) {
    Harness h;
    EXPECT_FALSE(h.service.validatePin(""));
    // These are the digits the harness would draw, but no PIN was generated, so they must not
    // match.
    EXPECT_FALSE(h.service.validatePin("123456"));
}

TEST(PairingService, APinExpiresAfterItsLifetime) {
    Harness h;
    const std::string pin = h.service.generatePin();
    EXPECT_EQ(h.service.expiry(), h.now + std::chrono::seconds(300));
    // The limit is inclusive: at exactly 300 s the PIN still counts, and one second later it is
    // gone.
    h.now += std::chrono::seconds(300);
    EXPECT_EQ(h.service.currentPin(), pin) << "still valid at the last second";
    h.now += std::chrono::seconds(1);
    EXPECT_FALSE(h.service.validatePin(pin));
    EXPECT_FALSE(h.service.currentPin().has_value());
    EXPECT_FALSE(h.service.expiry().has_value());
}

TEST(PairingService, TheFifthWrongAttemptRevokesThePin) {
    // Four wrong tries leave the PIN usable; with five, even the right PIN fails.
    for (int wrong : {4, 5}) {
        Harness h;
        const std::string pin = h.service.generatePin();
        for (int i = 0; i < wrong; ++i) EXPECT_FALSE(h.service.validatePin("999999"));
        EXPECT_EQ(h.service.validatePin(pin), wrong < 5) << wrong << " wrong attempts";
        // No PIN remains in either case: it was used up after four wrong tries and revoked after
        // five.
        EXPECT_FALSE(h.service.currentPin().has_value());
    }
}

TEST(PairingService, ANewPinReplacesTheOldOneAndStartsACleanCount) {
    Harness h;
    const std::string first = h.service.generatePin();
    // One short of the limit. If this count carried over, the next wrong try would revoke the new
    // PIN.
    for (int i = 0; i < 4; ++i) h.service.validatePin("999999");
    h.nextRandom = 654321;
    h.now += std::chrono::seconds(200);
    const std::string second = h.service.generatePin();
    EXPECT_NE(first, second);
    // The lifetime starts afresh, 500 s after the start of the test instead of 300.
    EXPECT_EQ(h.service.expiry(), h.now + std::chrono::seconds(300));
    EXPECT_FALSE(h.service.validatePin(first));  // one wrong attempt against the new PIN
    // With the old PIN tried above, this makes four wrong tries against the new one, so it still
    // validates.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(h.service.validatePin("999999"));
    EXPECT_TRUE(h.service.validatePin(second));
}

TEST(PairingService, ListenersHearEveryNewAndEveryRevokedPin) {
    Harness h;
    std::vector<std::string> heard;
    h.service.addListener([&] { heard.push_back("a"); });
    h.service.addListener([&] { heard.push_back("b"); });
    const std::string pin = h.service.generatePin();
    h.service.revokePin();
    h.nextRandom = 111111;
    h.service.generatePin();
    h.service.validatePin(pin);  // wrong now: no change, no call
    // Three changes (new, revoked, new) reach both listeners, in the order in which they were
    // added.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));
}
