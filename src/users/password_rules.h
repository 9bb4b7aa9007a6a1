// What a password for an account must be: at least 8 characters (Unicode characters, not bytes).
// Checked where people choose one: the first administrator, a new account, a changed password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

inline constexpr std::size_t kMinPasswordCharacters = 8;

// The message a refused password gets ("Passwords must be at least 8 characters long"), or
// nothing for one that may be used.
std::optional<std::string> passwordProblem(std::string_view password);

}  // namespace zephra
