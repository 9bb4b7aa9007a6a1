// PairingService: the short-lived six-digit PIN another device sends back to pair with this
// server. At most one PIN exists; it expires after its lifetime, is used up by one successful
// check, and is revoked after kMaxWrongAttempts wrong ones (a new PIN must then be generated);
// the owner is told of such a revocation with the addresses the attempts came from. Wrong
// attempts are also counted per address, which then waits before it may try again (back-off,
// core/attempt_throttle.h). Lives in memory only and runs on the server loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/attempt_throttle.h"
#include "core/time_format.h"

namespace zephra::sync {

class PairingService {
  public:
    using NowFunction = std::function<Clock::time_point()>;
    // A uniformly drawn integer in [0, upperBound).
    using RandomFunction = std::function<std::uint32_t(std::uint32_t upperBound)>;
    using Listener = std::function<void()>;

    static constexpr int kMaxWrongAttempts = 5;
    static constexpr std::chrono::seconds kDefaultLifetime{300};

    // Empty now/random use the system clock and the secure random source.
    explicit PairingService(std::chrono::seconds lifetime = kDefaultLifetime, NowFunction now = {},
                            RandomFunction random = {});

    std::chrono::seconds lifetime() const { return lifetime_; }

    // Draws a new PIN (six digits, zero-filled), replacing any earlier one; expires after the
    // lifetime. Calls the listeners.
    std::string generatePin();
    // The PIN while it is valid; an expired PIN is cleared here and gives nothing.
    std::optional<std::string> currentPin();
    // The expiry of the current PIN; nothing when none is set.
    std::optional<Clock::time_point> expiry() const { return expiry_; }
    // True when pin equals the current PIN, which is then used up. A wrong text (empty
    // included) leaves the PIN unless it is the kMaxWrongAttempts-th wrong one since the PIN was
    // generated; then the PIN is revoked.
    bool validatePin(std::string_view pin);
    // The same for an attempt from an address: a wrong one counts against the address and is
    // remembered for the revocation notice; the right one clears the address's count.
    bool validatePin(std::string_view pin, const std::string& address);
    // How long the address must still wait before its next attempt; zero: go ahead.
    std::chrono::milliseconds waitFor(const std::string& address) const {
        return addresses_.waitFor(address);
    }

    // The last PIN revoked after kMaxWrongAttempts wrong attempts: when, and the distinct
    // addresses of those attempts in order of first sight (empty for attempts without one).
    struct Revocation {
        Clock::time_point at;
        int attempts = 0;
        std::vector<std::string> addresses;
    };
    const std::optional<Revocation>& lastRevocation() const { return lastRevocation_; }
    // Clears the PIN and its expiry; calls the listeners.
    void revokePin();

    // Called in order after every generatePin and revokePin.
    void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

  private:
    void _notify();

    std::chrono::seconds lifetime_;
    NowFunction now_;
    RandomFunction random_;
    std::optional<std::string> pin_;
    std::optional<Clock::time_point> expiry_;
    int wrongAttempts_ = 0;
    // The addresses of the current PIN's wrong attempts.
    std::vector<std::string> wrongAddresses_;
    std::optional<Revocation> lastRevocation_;
    AttemptThrottle addresses_;
    std::vector<Listener> listeners_;
};

}  // namespace zephra::sync
