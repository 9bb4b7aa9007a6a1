/*
 * Hands out one PIN at a time and checks answers against it. generatePin starts a fresh PIN,
 * expiry and attempt count; validatePin reads the PIN through currentPin, so expiry is tested
 * first, and both a match and too many misses end in revokePin. Listeners hear of new and revoked
 * PINs, not of one that runs out in currentPin.
 */
#include "sync/pairing_service.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/log.h"
#include "core/tokens.h"

namespace zephra::sync {

namespace {

std::uint32_t secureUniform(std::uint32_t upperBound) {
    // libsodium must be initialised before its generator is used; randombytes_uniform then avoids
    // the bias of a plain modulo.
    ensureSodium();
    return randombytes_uniform(upperBound);
}

}  // namespace

PairingService::PairingService(std::chrono::seconds lifetime, NowFunction now,
                               RandomFunction random)
    : lifetime_(lifetime),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })),
      random_(random ? std::move(random) : RandomFunction(secureUniform)) {}

std::string PairingService::generatePin() {
    // The modulo keeps a supplied generator within six digits: a draw of 42 gives 000042, and so
    // does 1000042.
    pin_ = fmt::format("{:06d}", random_(1000000) % 1000000);
    expiry_ = now_() + lifetime_;
    wrongAttempts_ = 0;
    _notify();
    return *pin_;
}

std::optional<std::string> PairingService::currentPin() {
    if (!pin_) return std::nullopt;
    // The test is strict, so a PIN still counts at the exact moment of its expiry.
    if (expiry_ && now_() > *expiry_) {
        pin_.reset();
        expiry_.reset();
        wrongAttempts_ = 0;
        return std::nullopt;
    }
    return pin_;
}

bool PairingService::validatePin(std::string_view pin) {
    const auto current = currentPin();
    if (!current) return false;
    // Equal lengths are compared in constant time; a wrong length is simply wrong.
    if (!pin.empty() && pin.size() == current->size() && constantTimeEquals(pin, *current)) {
        revokePin();
        return true;
    }
    // The fourth miss leaves the PIN usable; the fifth brings the count to 5 and revokes it.
    // Attempts made while no PIN is valid return earlier and are not counted.
    if (++wrongAttempts_ >= kMaxWrongAttempts) {
        consoleLine(
            fmt::format("[--] Pairing PIN revoked after {} wrong attempts", kMaxWrongAttempts));
        revokePin();
    }
    return false;
}

void PairingService::revokePin() {
    pin_.reset();
    expiry_.reset();
    wrongAttempts_ = 0;
    _notify();
}

void PairingService::_notify() {
    for (const auto& listener : listeners_) listener();
}

}  // namespace zephra::sync
