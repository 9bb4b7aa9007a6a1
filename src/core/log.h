// Console output of the server: plain lines and the "[{module} {local time}] {message}" form of the
// pipeline and speech modules. Lines are written whole and flushed so that scripts reading the
// console see them at once.
#pragma once

#include <string_view>

namespace zephra {

void consoleLine(std::string_view line);
void moduleLog(std::string_view module, std::string_view message);

}  // namespace zephra
