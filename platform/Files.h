// Plain file operations of the logs and the settings file. Files are opened
// without blocking and only when they are regular files; a symbolic link at
// a name that is written is never followed. Descriptors are the system's
// file descriptors, or its handles where it has no descriptors.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace qbx::platform {

// The system's separator of path components; on Windows '/' separates them
// as well.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
inline constexpr char kPathSeparator = '/';
inline bool IsPathSeparator(char c) { return c == '/'; }
#endif

// folder and name joined as path components, with one separator between
// them; name alone when folder is empty.
inline std::string JoinPath(const std::string &folder, const std::string &name) {
    if (folder.empty()) {
        return name;
    }
    return IsPathSeparator(folder.back()) ? folder + name : folder + kPathSeparator + name;
}

// Size in bytes, -1 when the file does not exist or is no regular file (a
// symbolic link included).
long long FileSize(const std::string &path);
// Whether anything (a link, a FIFO, ...) is at path.
bool PathExists(const std::string &path);
// Whether a folder is at path (a link to one included).
bool IsFolder(const std::string &path);
bool RemoveFile(const std::string &path);
// Moves from to to, replacing a file at to.
bool RenameFile(const std::string &from, const std::string &to);

// The names (without folder, "." and ".." left out) of what the folder
// holds, in no set order; false with error set when the folder cannot be
// read.
bool ListFolder(const std::string &folder, std::vector<std::string> &names, Error &error);

// The C library's stream of a file, opened with fopen's modes, the path
// being UTF-8 text on every system; null on failure.
std::FILE *OpenStream(const std::string &path, const char *mode);

// The same for a regular file only, opened without blocking: "rb" reads,
// "wb" (created or emptied) and "ab" (created when missing) write. A
// symbolic link at path is followed only with followLink. Null for anything
// else (a FIFO, a device, a folder, a link not to be followed).
std::FILE *OpenRegularStream(const std::string &path, const char *mode, bool followLink);

// Opens the file (created when missing) for appending; -1 on failure.
int OpenAppend(const std::string &path);
// Writes all of data to a descriptor of OpenAppend and closes it.
bool WriteAndClose(int fd, const char *data, size_t length);
// Writes all of data to a descriptor of OpenAppend, which stays open.
bool WriteTo(int fd, const char *data, size_t length);
void CloseFile(int fd);
// True where a file removed while a descriptor holds it keeps its name (and
// looks unchanged) until that descriptor closes: a writer that holds a file
// open lets go of it now and then to see whether it is still there.
bool RemovalWaitsForClose();

// Appends data in one write to the file (created when missing) and closes
// it again; true when all of it was written.
bool AppendToFile(const std::string &path, const char *data, size_t length);
// Appends the whole content of from to the end of to, in pieces.
bool AppendFileTo(const std::string &from, const std::string &to);

// Whole content, at most maxBytes; false when missing, unreadable, larger or
// no regular file. A symbolic link at path is followed: reading is harmless.
bool ReadWholeFile(const std::string &path, std::string &content, size_t maxBytes);
// Replaces the file's content at once (a new file, under a name made for it,
// renamed over it), so that readers never see it half written.
bool ReplaceFile(const std::string &path, const std::string &content);

// An instance lock file: held by exactly one process at a time, released
// (and the file removed) by Release or when the process ends.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // Creates or opens path and takes it; false when another process holds it.
    bool TryAcquire(const std::string &path);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// An exclusive advisory lock on a folder, so that processes updating a file
// in it take turns; -1 (and no lock) when the folder cannot be opened.
int LockFolder(const std::string &folder);
void UnlockFolder(int fd);

template <class F>
void WithFolderLock(const std::string &folder, F f) {
    int fd = LockFolder(folder);
    f();
    UnlockFolder(fd);
}

}  // namespace qbx::platform
