// Where the loader engine prints: its byte traces and "FAIL" lines go to the
// trace file while the trace is on ($QBX_BSL_TRACE, else bsltrace.txt in the
// logs folder), else to standard error. The client's standard output is
// never written.
#pragma once

#include <string>

#include "diag/Trace.h"

namespace qbx::firmware {

// Opens (true) or closes the trace file; false when it could not be made.
bool BslTraceOpen();
void BslTraceClose();
bool BslTraceIsOpen();
std::string BslTracePath();
// To the trace file when open, else standard error.
void BslPrint(const char *format, ...) QBX_PRINTF(1, 2);

}  // namespace qbx::firmware
