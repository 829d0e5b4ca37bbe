// Reading the records the library posts to a notification descriptor, as a
// client's event loop does. Header-only: the benchmarks use it too.
#pragma once

#include <cstdint>

#ifndef _WIN32
#  include <poll.h>
#  include <unistd.h>
#endif

namespace qbx::test {

// One posted record: {uint32 message, int32 wParam, int32 lParam}.
struct Record {
    uint32_t message;
    int32_t wParam;
    int32_t lParam;
};

#ifndef _WIN32
// Waits up to 5 s for one record on fd (poll, then read); false when none
// came whole.
inline bool ReadRecord(int fd, Record &record) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
        return false;
    }
    return read(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
}
#endif

}  // namespace qbx::test
