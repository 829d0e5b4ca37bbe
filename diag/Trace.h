// Trace front end: every layer writes its trace lines through these calls.
// The lines go to the "API Debug" log; the HID access layer hands its own few
// lines to the "HID Debug" log.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "diag/LineFormat.h"  // QBX_PRINTF

namespace qbx::diag {

// One trace line with its source position (line 0: no position).
void TraceLine(int line, const char *file, const char *format, ...) QBX_PRINTF(3, 4);
void TraceLineV(int line, const char *file, const char *format, va_list args);

// Indent level 0 to 3; going from above 0 back to 0 makes the next line
// follow a line holding only the time stamp.
void SetTraceLevel(int level);

// "Exiting function %s with code %d (%s)" at the given position.
void TraceExit(int code, const char *function, int line, const char *file);

// Text for the system debugger output (a line end is appended).
void SystemDebugOut(const char *format, ...) QBX_PRINTF(1, 2);
// Whether the system debugger output takes text now: a text that costs
// something to make is made only then.
bool SystemDebugOutWanted();

// Profiler marks of the call frame.
double ProfileStart(double t);
void ProfileStop(const char *message);

// The "HID Debug" log of the HID access layer.
void HidTrace(const char *format, ...) QBX_PRINTF(1, 2);
void HidDebugDisable();
void HidDebugFlush();

// The PacketLogging setting of the "API Debug" log (loads the settings once).
int PacketLoggingSetting();

// Client text for the logs, one piece a line: split at every line break
// (LF, CR LF or CR; one at the very end ends the text). Every piece after
// the first is written behind kContinuationMark, so that client text cannot
// start a line that looks like one of the library's own. Other control
// bytes than the tab are shown escaped ("\x1B").
constexpr const char *kContinuationMark = "| ";
std::vector<std::string> ClientTextLines(const char *text);

}  // namespace qbx::diag

#define QBX_TRACE(...) ::qbx::diag::TraceLine(__LINE__, __FILE__, __VA_ARGS__)

namespace qbx::diag {
// "Error: variable '%s' set to %d (%s)" with the code's text.
void TraceErrorVariable(int line, const char *file, const char *variable, int code);
}  // namespace qbx::diag

#define QBX_TRACE_ERROR(variable, code) ::qbx::diag::TraceErrorVariable(__LINE__, __FILE__, variable, code)
