#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/time_format.h"

namespace zephra {

namespace {
std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void consoleLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::lock_guard lock(consoleMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void moduleLog(std::string_view module, std::string_view message) {
    std::string line = "[";
    line += module;
    line += ' ';
    line += localTimestampNow();
    line += "] ";
    line += message;
    consoleLine(line);
}

}  // namespace zephra
