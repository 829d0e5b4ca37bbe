#include "platform/SimSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qbx::platform::sim {
namespace {

std::string DefaultFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        return std::string(runtime) + "/quobrix";
    }
    return "/tmp/quobrix-" + std::to_string(::getuid());
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string SocketPath() {
    if (const char *named = std::getenv("QBX_SIM")) {
        return named;
    }
    return DefaultFolder() + "/sim.sock";
}

bool IsDefaultFolder(const std::string &socketPath) { return FolderOf(socketPath) == DefaultFolder(); }

bool PrepareFolder(const std::string &socketPath, Error &error) {
    std::string folder = FolderOf(socketPath);
    if (IsDefaultFolder(socketPath) && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        int number = errno;
        error = Failure("mkdir", number, "cannot make " + folder + ": " + ErrnoText(number));
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        int number = errno;
        error = Failure("lstat", number, folder + ": " + ErrnoText(number));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = Failure("lstat", ENOTDIR, folder + " is not a folder");
        return false;
    }
    // In /tmp another user could have made the folder first, to read the
    // traffic or to put a simulator of theirs in our place.
    if (IsDefaultFolder(socketPath) && (st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)) {
        error = Failure("lstat", EPERM, folder + " belongs to another user or others may use it");
        return false;
    }
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
        error = Failure("lstat", EPERM, folder + " may be written by anyone");
        return false;
    }
    return true;
}

std::string CompanionPath(const std::string &socketPath, const char *suffix) {
    std::string stem = socketPath;
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".sock") == 0) {
        stem.resize(stem.size() - 5);
    }
    return stem + suffix;
}

int Connect(const std::string &path, Error &error) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error =
            Failure("connect", ENAMETOOLONG, path.empty() ? "no simulator socket" : "socket path too long: " + path);
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoError("socket", errno);
        return -1;
    }
    // A listening Unix socket takes the connection at once, or refuses it.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int saved = errno;
        error = Failure("connect", saved,
                        saved == ECONNREFUSED ? "no simulator behind " + path : path + ": " + ErrnoText(saved));
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool SendPacket(int fd, const void *data, size_t length) {
    ssize_t n;
    do {
        n = ::send(fd, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(length);
}

bool SendText(int fd, const std::string &text) { return SendPacket(fd, text.data(), text.size()); }

int ReceivePacket(int fd, std::vector<uint8_t> &packet, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        return kTimedOut;
    }
    if (ready < 0) {
        return kFailed;
    }
    // The size first, so that a long list is not cut.
    ssize_t size;
    do {
        size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size < 0) {
        return errno == EAGAIN ? kTimedOut : (errno == ECONNRESET ? kClosed : kFailed);
    }
    packet.resize(static_cast<size_t>(size) + 1);
    ssize_t n;
    do {
        n = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno == ECONNRESET ? kClosed : kFailed;
    }
    // A zero-length read is the end of the connection (the protocol sends no
    // empty packet).
    if (n == 0) {
        return kClosed;
    }
    packet.resize(static_cast<size_t>(n));
    return static_cast<int>(n);
}

bool ReceiveText(int fd, std::string &text, int timeoutMs) {
    std::vector<uint8_t> packet;
    if (ReceivePacket(fd, packet, timeoutMs) < 0) {
        return false;
    }
    text.assign(packet.begin(), packet.end());
    return true;
}

bool Request(const std::string &path, const std::string &request, std::string &answer, int timeoutMs, Error &error) {
    int fd = Connect(path, error);
    if (fd < 0) {
        return false;
    }
    bool ok = SendText(fd, request) && ReceiveText(fd, answer, timeoutMs);
    if (!ok) {
        error = Failure("recv", ETIMEDOUT, "the simulator on " + path + " did not answer");
    }
    ::close(fd);
    return ok;
}

std::string FormatDeviceLine(const DeviceLine &d) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x\t%04x\t%d", d.vendorId, d.productId, d.hasSerialNumber ? 1 : 0);
    return d.key + "\t" + ids + "\t" + d.serialNumber + "\t" + d.product + "\t" + std::to_string(d.holder);
}

bool ParseDeviceLine(const std::string &line, DeviceLine &d) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    if (fields.size() != 7 || fields[0].empty()) {
        return false;
    }
    char *end = nullptr;
    d.key = fields[0];
    d.vendorId = static_cast<uint16_t>(std::strtoul(fields[1].c_str(), &end, 16));
    d.productId = static_cast<uint16_t>(std::strtoul(fields[2].c_str(), &end, 16));
    d.hasSerialNumber = fields[3] == "1";
    d.serialNumber = fields[4];
    d.product = fields[5];
    d.holder = std::strtol(fields[6].c_str(), &end, 10);
    return true;
}

bool FitsField(const std::string &text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace qbx::platform::sim
