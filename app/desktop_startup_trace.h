// --trace-startup: start-up milestones printed with their time since the program began and the
// monotonic clock's reading (the one Python's time.monotonic() reads), so that a benchmark can put
// them on the same clock as its own launch and first answer, and the CPU time the whole process
// has used so far (all threads), which a busy machine does not inflate. Callable from any thread.
#pragma once

namespace zephra::desktop {

void enableStartupTrace();
bool startupTraceOn();
// Prints "[trace] WHAT N ms @SECONDS cpu MS" when tracing is on; nothing otherwise.
void traceStartup(const char* what);

}  // namespace zephra::desktop
