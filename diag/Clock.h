// The log's clock: elapsed seconds since the process's clock base, and the
// local time stamp of every line.
#pragma once

#include <cstddef>

namespace qbx::diag {

constexpr size_t kStampSize = 32;

// Takes the clock base (once per process); the first log object does this.
void StartClock();
// Seconds since the clock base.
double ElapsedSeconds();
// "%4d-%02d-%02d %02d:%02d:%02d.%03d" of the local time now.
void MakeStamp(char (&stamp)[kStampSize]);
// The same text at out, without a NUL (room for kStampSize - 1 characters);
// returns its length.
size_t PutStamp(char *out);

}  // namespace qbx::diag
