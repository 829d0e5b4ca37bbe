// Descriptor helpers shared by the Linux bodies of the platform layer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qbx::platform::posix {

// Writes all of data, again after an interrupted or partial write; false on
// an error.
inline bool WriteAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads fd to its end in pieces, handing each to take(data, length), which
// returns false to stop; false when a read failed or take stopped.
template <class Take>
bool ReadToEnd(int fd, Take take) {
    char piece[8192];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (!take(piece, static_cast<size_t>(n))) {
            return false;
        }
    }
}

}  // namespace qbx::platform::posix
