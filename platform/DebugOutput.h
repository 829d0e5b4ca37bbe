// The system debugger output (syslog at debug level where there is no
// debugger output), or standard error when QBX_DEBUG_OUTPUT=stderr.
#pragma once

namespace qbx::platform {

// Sends the text as it stands (no formatting).
void DebugOutput(const char *text);

}  // namespace qbx::platform
