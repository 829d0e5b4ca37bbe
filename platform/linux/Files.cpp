#include "platform/Files.h"

#include "platform/linux/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace qbx::platform {
namespace {

using posix::WriteAll;

// Opens a file for the logs and settings: a symbolic link at the name is not
// followed, and the open never blocks (a FIFO planted there would otherwise
// hang the caller); anything but a regular file is refused.
int OpenRegular(const std::string &path, int flags, mode_t mode = 0644) {
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

long long FileSize(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

bool PathExists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0; }

bool ListFolder(const std::string &folder, std::vector<std::string> &names, Error &error) {
    names.clear();
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        error = ErrnoError("opendir", errno);
        return false;
    }
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    closedir(dir);
    return true;
}

bool RenameFile(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

std::FILE *OpenStream(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

std::FILE *OpenRegularStream(const std::string &path, const char *mode, bool followLink) {
    int flags = O_RDONLY;
    if (mode[0] == 'w' || mode[0] == 'a') {
        flags = O_WRONLY | O_CREAT | (mode[0] == 'a' ? O_APPEND : 0);
    }
    int fd = open(path.c_str(), flags | (followLink ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    // Emptied only once it is known to be a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (mode[0] == 'w' && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE *stream = fdopen(fd, mode);
    if (!stream) {
        close(fd);
    }
    return stream;
}

int OpenAppend(const std::string &path) { return OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT); }

bool WriteAndClose(int fd, const char *data, size_t length) {
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, data, length);
    return close(fd) == 0 && ok;
}

bool WriteTo(int fd, const char *data, size_t length) { return fd >= 0 && WriteAll(fd, data, length); }

void CloseFile(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

bool RemovalWaitsForClose() { return false; }

bool AppendToFile(const std::string &path, const char *data, size_t length) {
    return WriteAndClose(OpenAppend(path), data, length);
}

bool AppendFileTo(const std::string &from, const std::string &to) {
    int in = OpenRegular(from, O_RDONLY);
    if (in < 0) {
        return false;
    }
    int out = OpenAppend(to);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = posix::ReadToEnd(in, [&](const char *piece, size_t n) { return WriteAll(out, piece, n); });
    close(in);
    return close(out) == 0 && ok;
}

bool ReadWholeFile(const std::string &path, std::string &content, size_t maxBytes) {
    content.clear();
    // A settings file may be a link the user made; it is only read. A FIFO
    // or device there is refused without blocking.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    bool ok = posix::ReadToEnd(fd, [&](const char *piece, size_t n) {
        content.append(piece, n);
        return content.size() <= maxBytes;
    });
    close(fd);
    if (!ok) {
        content.clear();
    }
    return ok;
}

bool ReplaceFile(const std::string &path, const std::string &content) {
    // The temporary file is always a new one, under a name nobody can
    // guess: whatever is planted at a likely name is never written through.
    thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".new%016llx", static_cast<unsigned long long>(random()));
        temporary = path + suffix;
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, content.data(), content.size());
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

int LockFolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return fd;
}

void UnlockFolder(int fd) {
    if (fd >= 0) {
        close(fd);  // drops the lock
    }
}

bool LockFile::TryAcquire(const std::string &path) {
    Release();
    // A file left behind by a process that ended is taken over: the lock, not
    // the file's existence, tells that an instance runs.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenRegular(path, O_RDWR | O_CREAT);
        if (fd < 0) {
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        // The holder before us may have removed the file between our open and
        // our lock: then we hold a file nobody else can see, so try again.
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            fd_ = fd;
            path_ = path;
            return true;
        }
        close(fd);
    }
    return false;
}

void LockFile::Release() {
    if (fd_ < 0) {
        return;
    }
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace qbx::platform
