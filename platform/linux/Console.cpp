/*
 * Answers terminal questions about a descriptor, reads from it with a time limit and passes output
 * to posix::WriteAll.
 */
#include "platform/Console.h"

#include "platform/linux/Descriptor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qbx::platform {

bool IsInteractiveTerminal(int fd) { return isatty(fd) == 1; }

bool AcceptsCursorControl(int fd) { return isatty(fd) == 1; }

int ReadInput(int fd, char *buffer, size_t size, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    // A failed poll, also one interrupted by a signal, returns 0 like the time limit; -1 is left
    // for end of input or a read error.
    if (poll(&p, 1, milliseconds) <= 0) {
        return 0;
    }
    constexpr size_t kMaxRead = 1 << 20;  // the count must fit the result
    ssize_t n;
    do {
        n = read(fd, buffer, size < kMaxRead ? size : kMaxRead);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<int>(n) : -1;
}

bool WriteOutput(int fd, const char *data, size_t length) { return posix::WriteAll(fd, data, length); }

}  // namespace qbx::platform
