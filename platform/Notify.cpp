#include "platform/Notify.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace qbx::platform {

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
    return write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
}

}  // namespace qbx::platform
