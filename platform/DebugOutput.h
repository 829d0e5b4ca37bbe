// The system debugger output. On Linux it goes nowhere unless
// QBX_DEBUG_OUTPUT (read once) names a sink: "stderr" (standard error) or "syslog"
// (syslog at debug level, while a system logger listens). On Windows it is
// the debugger output (standard error with QBX_DEBUG_OUTPUT=stderr).
#pragma once

namespace qbx::platform {

// Sends the text as it stands (no formatting).
void DebugOutput(const char *text);
// Whether a text sent now would reach a sink.
bool DebugOutputWanted();
// QBX_DEBUG_OUTPUT is read at the first output; after this, again at the
// next (for a process that changes it while it runs, as tests do).
void RereadDebugOutputChoice();

}  // namespace qbx::platform
