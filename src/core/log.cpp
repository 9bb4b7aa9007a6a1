/*
 * Carries log lines from any thread to one sink. The line functions all end in emit, which escapes
 * control characters and then, under the mutex, calls the installed sink or falls back to
 * writeConsole. moduleLog first puts its prefix in front, so a line break opening its message is
 * escaped too.
 */
#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/time_format.h"

namespace zephra {

namespace {

struct SinkState {
    std::mutex mutex;
    LogSink sink;
};

// Built on first use, so logging also works during the start-up of other static objects.
SinkState& state() {
    static SinkState s;
    return s;
}

// Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative as a signed char and
// count as below 0x20.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

void emit(LogStream stream, std::string_view line) {
    // Lines hold values from outside (idea names, peer messages, program output): a control
    // character among them could forge a second line or steer the terminal.
    std::string escaped;
    if (std::any_of(line.begin(), line.end(), [](char c) { return isControl(c); })) {
        escaped = escapeLogLine(line);
        // line now views escaped, which is why that string is declared outside this block.
        line = escaped;
    }
    SinkState& s = state();
    // Held while the sink runs, so a sink must not log or call setLogSink itself: the mutex is not
    // recursive. It may call writeConsole, which takes no lock here.
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(stream, line);
    } else {
        writeConsole(stream, line);
    }
}

}  // namespace

std::string escapeLogLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    // The blank lines a line may open with (the banner's) are its own.
    std::size_t i = 0;
    while (i < line.size() && line[i] == '\n') out += line[i++];
    static constexpr char kHex[] = "0123456789abcdef";
    for (; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!isControl(c)) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

void setLogSink(LogSink sink) {
    SinkState& s = state();
    std::lock_guard lock(s.mutex);
    // Once this returns, the former sink is not called again.
    s.sink = std::move(sink);
}

void writeConsole(LogStream stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    FILE* out = stream == LogStream::Err ? stderr : stdout;
    // Text and line break go out in one call, so another thread's output cannot land between them.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void consoleLine(std::string_view line) {
    emit(LogStream::Out, line);
}

void errorLine(std::string_view line) {
    emit(LogStream::Err, line);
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
