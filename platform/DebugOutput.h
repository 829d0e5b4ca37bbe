// The system debugger output. On Linux it goes nowhere unless
// QBX_DEBUG_OUTPUT names a sink: "stderr" (standard error) or "syslog"
// (syslog at debug level, while a system logger listens). On Windows it is
// the debugger output (standard error with QBX_DEBUG_OUTPUT=stderr).
#pragma once

namespace qbx::platform {

// Sends the text as it stands (no formatting).
void DebugOutput(const char *text);
// Whether a text sent now would reach a sink.
bool DebugOutputWanted();

}  // namespace qbx::platform
