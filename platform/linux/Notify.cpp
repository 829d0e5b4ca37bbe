#include "platform/Notify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qbx::platform {
namespace {

// Writes without ever raising SIGPIPE: a socket is told so; for a pipe the
// signal is blocked on this thread for the write, and one it raised is taken
// back before the signal mask is restored (one already pending is left).
ssize_t WriteNoSignal(int fd, const void *data, size_t length) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || errno != ENOTSOCK) {
        return n;
    }
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    n = write(fd, data, length);
    int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

}  // namespace

bool HasWindow(Window window) { return window > 0; }

bool IsOpenWindow(Window window) {
    int fd = static_cast<int>(window);
    return window >= 0 && window == fd && fcntl(fd, F_GETFL) >= 0;
}

bool SystemSendsDeviceChanges() { return false; }

uintptr_t RegisterDeviceChanges(Window) { return 0; }

void UnregisterDeviceChanges(uintptr_t) {}

bool PostNotification(Window window, uint32_t message, int32_t wParam, int32_t lParam) {
    int fd = static_cast<int>(window);
    if (fd < 0) {
        return false;
    }
    unsigned char record[12];
    std::memcpy(record, &message, 4);
    std::memcpy(record + 4, &wParam, 4);
    std::memcpy(record + 8, &lParam, 4);
    // Never block the callback thread on a client that does not read.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) {
        return false;
    }
    // 12 bytes are below PIPE_BUF: the record is written whole or not at all.
    return WriteNoSignal(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
}

}  // namespace qbx::platform
