/*
 * Counts the UTF-8 characters of a password and answers a message when they are fewer than the
 * minimum.
 */
#include "users/password_rules.h"

#include <fmt/format.h>

namespace zephra {

std::optional<std::string> passwordProblem(std::string_view password) {
    std::size_t characters = 0;
    for (const char c : password) {
        // Continuation bytes (10xxxxxx) are skipped: "é" is two bytes but counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    if (characters >= kMinPasswordCharacters) return std::nullopt;
    return fmt::format("Passwords must be at least {} characters long", kMinPasswordCharacters);
}

}  // namespace zephra
