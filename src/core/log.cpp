/*
 * Sends each line to the installed sink, or to the console when there is none, with one mutex
 * guarding both the sink and its calls.
 */
#include "core/log.h"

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

SinkState& state() {
    static SinkState s;
    return s;
}

void emit(LogStream stream, std::string_view line) {
    SinkState& s = state();
    // Held while the sink runs, so a sink must not log or call setLogSink itself: the mutex is not
    // recursive.
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(stream, line);
    } else {
        writeConsole(stream, line);
    }
}

}  // namespace

void setLogSink(LogSink sink) {
    SinkState& s = state();
    // Waits for a running sink call, so the old sink is no longer in use once this returns.
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void writeConsole(LogStream stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    FILE* out = stream == LogStream::Err ? stderr : stdout;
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
