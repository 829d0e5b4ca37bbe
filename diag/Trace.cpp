// Placeholder trace front end: formats nothing and writes nothing yet.
#include "diag/Trace.h"

#include "diag/StatusText.h"

namespace qbx::diag {

void TraceLineV(int, const char *, const char *, va_list) {}

void TraceLine(int line, const char *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    TraceLineV(line, file, format, args);
    va_end(args);
}

void SetTraceLevel(int) {}

void TraceExit(int code, const char *function, int line, const char *file) {
    TraceLine(line, file, "Exiting function %s with code %d (%s)", function, code, StatusText(code));
}

void TraceErrorVariable(int line, const char *file, const char *variable, int code) {
    TraceLine(line, file, "Error: variable '%s' set to %d (%s)", variable, code, StatusText(code));
}

void SystemDebugOut(const char *, ...) {}
double ProfileStart(double t) { return t; }
void ProfileStop(const char *) {}
void HidTrace(const char *, ...) {}
void HidDebugDisable() {}
void HidDebugFlush() {}
int PacketLoggingSetting() { return 0; }

}  // namespace qbx::diag
