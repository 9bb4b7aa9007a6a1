// The process's log sink. Every component writes its lines through here: plain console lines, the
// "[{module} {local time}] {message}" form of the pipeline and speech modules, and error lines.
// By default lines go to standard output (errors to standard error), written whole and flushed so
// that scripts reading the console see them at once; a program (the desktop app's developer log)
// may install its own sink, which then receives every line from every thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zephra {

enum class LogStream { Out, Err };

// Receives one whole line without its line break. Called from any thread, one call at a time.
using LogSink = std::function<void(LogStream stream, std::string_view line)>;

// Replaces the process's sink; an empty function restores the console.
void setLogSink(LogSink sink);

// Writes to the console: standard output or standard error, flushed.
void writeConsole(LogStream stream, std::string_view line);

// Every line is written with its control characters escaped (a line break in a value reads
// "\n", others "\x1b"), so a value from outside cannot forge a second line; only the blank
// lines a line opens with are kept as they are.
std::string escapeLogLine(std::string_view line);

void consoleLine(std::string_view line);
void errorLine(std::string_view line);
void moduleLog(std::string_view module, std::string_view message);

}  // namespace zephra
