// Wake events as eventfd counters, waits through poll.
#include "platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace qbx::platform {

WakeEvent::WakeEvent() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (Valid()) {
        ::close(handle_);
    }
}

void WakeEvent::Signal() {
    if (Valid()) {
        uint64_t one = 1;
        // Fails only when the counter is full, and it is then set anyway.
        [[maybe_unused]] ssize_t n = ::write(handle_, &one, sizeof one);
    }
}

void WakeEvent::Reset() {
    if (Valid()) {
        uint64_t count = 0;
        // Non-blocking: a counter that is not set leaves it as it is.
        [[maybe_unused]] ssize_t n = ::read(handle_, &count, sizeof count);
    }
}

int WaitForAny(const WaitHandle *handles, bool *ready, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{handles[i], POLLIN, 0};  // poll skips a negative descriptor
        ready[i] = false;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int rc = ::poll(fds.data(), fds.size(), timeoutMs);
        if (rc >= 0) {
            for (size_t i = 0; i < count; ++i) {
                // An error or hang-up wakes the waiter too: the source has news.
                ready[i] = fds[i].revents != 0;
            }
            return rc;
        }
        if (errno != EINTR) {
            return -1;
        }
        if (timeoutMs > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

}  // namespace qbx::platform
