/*
 * Connects to the gadget server's Unix socket once, on construction, and then trades lines over
 * it: Send writes one command and blocks until a whole answer line has come. A failed connection
 * leaves fd_ at -1, and each later Send then returns an error line instead of throwing.
 */
#include "gadget/GadgetControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qbx::gadget {

GadgetControl::GadgetControl() {
    const char *path = std::getenv("QBX_GADGET_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path too long for sun_path and still terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path ? path : "/run/qbx-gadget.sock");
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

GadgetControl::~GadgetControl() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string GadgetControl::Send(const std::string &command) {
    if (fd_ < 0) {
        return "error the gadget server cannot be reached";
    }
    std::string line = command + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "error " + std::string(std::strerror(errno));
    }
    // The server answers every command, some only once a plug change is made.
    for (;;) {
        // A read may end mid-line or run past it: from "ok\nok pl" the call returns "ok" and
        // pending_ keeps "ok pl" for the next.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        char buffer[256];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            return "error the gadget server closed the connection";
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace qbx::gadget
