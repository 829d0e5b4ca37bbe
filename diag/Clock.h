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
// The same text at out, without a NUL; returns its length.
size_t PutStamp(char *out);
// The same text ending at end (no NUL), the kStampSize bytes before end
// written over; returns where it starts.
char *PutStampBefore(char *end);

}  // namespace qbx::diag
