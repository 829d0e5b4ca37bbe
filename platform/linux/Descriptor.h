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

}  // namespace qbx::platform::posix
