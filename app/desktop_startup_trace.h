// --trace-startup: start-up milestones printed with their time since the program began and the
// monotonic clock's reading (the one Python's time.monotonic() reads), so that a benchmark can put
// them on the same clock as its own launch and first answer. Callable from any thread.
#pragma once

namespace zephra::desktop {

void enableStartupTrace();
bool startupTraceOn();
// Prints "[trace] WHAT N ms @SECONDS" when tracing is on; nothing otherwise.
void traceStartup(const char* what);

}  // namespace zephra::desktop
