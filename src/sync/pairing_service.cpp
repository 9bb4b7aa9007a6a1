/*
 * Keeps at most one pairing PIN, which ends with a correct guess, too many wrong ones, a
 * replacement, a revocation or the end of its lifetime. Expiry has no timer: currentPin() checks
 * the clock when asked, and validatePin() goes through it, so a late guess meets no PIN. Wrong
 * guesses are counted for the current PIN here and by address in addresses_.
 */
#include "sync/pairing_service.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include <algorithm>

#include "core/log.h"
#include "core/tokens.h"

namespace zephra::sync {

namespace {

std::uint32_t secureUniform(std::uint32_t upperBound) {
    ensureSodium();
    return randombytes_uniform(upperBound);
}

}  // namespace

// addresses_ is built from now_, so now_ must be declared before it in the class.
PairingService::PairingService(std::chrono::seconds lifetime, NowFunction now,
                               RandomFunction random)
    : lifetime_(lifetime),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })),
      random_(random ? std::move(random) : RandomFunction(secureUniform)),
      addresses_(AttemptThrottle::Policy{}, now_) {}

std::string PairingService::generatePin() {
    // The remainder holds any random source to six digits, and the padding keeps leading zeros: 42
    // gives '000042'.
    pin_ = fmt::format("{:06d}", random_(1000000) % 1000000);
    expiry_ = now_() + lifetime_;
    wrongAttempts_ = 0;
    wrongAddresses_.clear();
    _notify();
    return *pin_;
}

std::optional<std::string> PairingService::currentPin() {
    if (!pin_) return std::nullopt;
    if (expiry_ && now_() > *expiry_) {
        pin_.reset();
        expiry_.reset();
        wrongAttempts_ = 0;
        wrongAddresses_.clear();
        return std::nullopt;
    }
    return pin_;
}

bool PairingService::validatePin(std::string_view pin) {
    return validatePin(pin, std::string());
}

bool PairingService::validatePin(std::string_view pin, const std::string& address) {
    const auto current = currentPin();
    // Equal lengths are compared in constant time; a wrong length is simply wrong.
    if (current && !pin.empty() && pin.size() == current->size() &&
        constantTimeEquals(pin, *current)) {
        // A correct PIN is used up at once, so a second device needs a new one.
        revokePin();
        if (!address.empty()) addresses_.reset(address);
        return true;
    }
    // A guess while no PIN is set counts against its address too: the guesser cannot tell.
    if (!address.empty()) addresses_.recordFailure(address);
    // wrongAttempts_ belongs to a live PIN, so a guess without one stops here.
    if (!current) return false;
    if (!address.empty() && std::find(wrongAddresses_.begin(), wrongAddresses_.end(), address) ==
                                wrongAddresses_.end()) {
        wrongAddresses_.push_back(address);
    }
    if (++wrongAttempts_ >= kMaxWrongAttempts) {
        // Copied before revokePin() clears the counter and the addresses.
        lastRevocation_ = Revocation{now_(), wrongAttempts_, wrongAddresses_};
        const std::string from =
            wrongAddresses_.empty()
                ? std::string()
                : " from " + fmt::format("{}", fmt::join(wrongAddresses_, ", "));
        consoleLine(fmt::format("[--] Pairing PIN revoked after {} wrong attempts{}",
                                kMaxWrongAttempts, from));
        revokePin();
    }
    return false;
}

void PairingService::revokePin() {
    pin_.reset();
    expiry_.reset();
    wrongAttempts_ = 0;
    wrongAddresses_.clear();
    _notify();
}

// Runs after the PIN has been set or cleared, so a listener that asks for it sees the new state.
void PairingService::_notify() {
    for (const auto& listener : listeners_) listener();
}

}  // namespace zephra::sync
