// The application's version, shown by /api/ping and the console banner.
#pragma once

#include <string_view>

namespace zephra {

inline constexpr std::string_view appVersion = "3.0.7";

}  // namespace zephra
