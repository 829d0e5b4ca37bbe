#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/windows/SystemError.h"
#include "platform/windows/Win32.h"
// <windows.h> names its own ReplaceFile so; ours is meant here.
#undef ReplaceFile

namespace qbx::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long a writer of a folder's file waits for another one to finish before
// it goes on without the lock.
constexpr DWORD kFolderLockWaitMs = 10000;

// The library's paths join their parts with '/'; the system takes both, but
// the wide form is given the system's own separator.
std::wstring WidePath(const std::string &path) {
    std::wstring wide = win32::Widen(path);
    for (wchar_t &c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return wide;
}

// Handles travel through the interface's int descriptors: the system keeps
// the significant part of a handle in its low 32 bits.
int ToDescriptor(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

HANDLE FromDescriptor(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

struct FileFacts {
    bool disk = false;       // a file of a file system (no console, pipe or device)
    bool directory = false;  // a folder
    bool link = false;       // a symbolic link, junction or other name surrogate
    bool reparse = false;    // any reparse point (links, but also cloud placeholders)
    long long size = 0;
    DWORD volume = 0;
    uint64_t index = 0;
};

bool Describe(HANDLE handle, FileFacts &facts) {
    facts = {};
    facts.disk = GetFileType(handle) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!facts.disk || !GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (facts.reparse) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // A reparse point whose kind cannot be told is taken for a link.
        facts.link = !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
                     IsReparseTagNameSurrogate(tag.ReparseTag);
    }
    facts.size = static_cast<long long>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

// Opens a file that is written: a link at the name is not followed, and
// anything but a regular file is refused. Other reparse points (files that a
// sync service keeps as placeholders) are opened through their filter, and
// must then still be the file first seen.
HANDLE OpenRegular(const std::string &path, DWORD access, DWORD disposition, DWORD share = kShareAll,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    std::wstring wide = WidePath(path);
    HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    FileFacts facts;
    if (!Describe(handle, facts) || facts.directory || facts.link) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!facts.reparse) {
        return handle;
    }
    CloseHandle(handle);
    handle = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, attributes, nullptr);
    FileFacts reopened;
    if (handle != INVALID_HANDLE_VALUE && (!Describe(handle, reopened) || reopened.directory ||
                                           reopened.volume != facts.volume || reopened.index != facts.index)) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool WriteAll(HANDLE handle, const char *data, size_t length) {
    while (length > 0) {
        DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// Reads the file to its end in pieces, handing each to take(data, length),
// which returns false to stop; false when a read failed or take stopped.
template <class Take>
bool ReadToEnd(HANDLE handle, Take take) {
    char piece[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, piece, sizeof piece, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!take(piece, got)) {
            return false;
        }
    }
}

// The name of the system object that stands for a folder's lock: the same
// for every spelling of the folder's path that differs in letter case,
// separators or a trailing separator.
std::wstring FolderLockName(const std::string &folder) {
    std::wstring wide = WidePath(folder);
    while (wide.size() > 1 && wide.back() == L'\\') {
        wide.pop_back();
    }
    if (!wide.empty()) {
        CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    }
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : wide) {
        hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\quobrix-folder-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

long long FileSize(const std::string &path) {
    HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    FileFacts facts;
    bool regular = Describe(handle, facts) && !facts.directory && !facts.link;
    CloseHandle(handle);
    return regular ? facts.size : -1;
}

bool PathExists(const std::string &path) {
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string &path) {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // A link: what it leads to.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileFacts facts;
    bool folder = Describe(handle, facts) && facts.directory;
    CloseHandle(handle);
    return folder;
}

bool RemoveFile(const std::string &path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool ListFolder(const std::string &folder, std::vector<std::string> &names, Error &error) {
    names.clear();
    std::wstring pattern = WidePath(folder);
    if (!pattern.empty() && pattern.back() != L'\\') {
        pattern.push_back(L'\\');
    }
    pattern.push_back(L'*');
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // An empty drive root has not even "." to show: no error.
        if (code == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        error = win32::SystemError("FindFirstFileEx", code);
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(win32::Narrow(name));
        }
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error = win32::SystemError("FindNextFile", code);
        return false;
    }
    return true;
}

// The C runtime's rename refuses an existing target; the system's move
// replaces it, as the library expects.
bool RenameFile(const std::string &from, const std::string &to) {
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The C runtime's own fopen takes the path in the system's legacy code
// page, which cannot name every folder (a user's name in another script).
std::FILE *OpenStream(const std::string &path, const char *mode) {
    return _wfopen(WidePath(path).c_str(), win32::Widen(mode).c_str());
}

std::FILE *OpenRegularStream(const std::string &path, const char *mode, bool followLink) {
    bool write = mode[0] == 'w' || mode[0] == 'a';
    if (!write && followLink) {
        FileFacts facts;
        HANDLE probe = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        bool regular = Describe(probe, facts) && facts.disk && !facts.directory;
        CloseHandle(probe);
        return regular ? OpenStream(path, mode) : nullptr;
    }
    HANDLE handle = OpenRegular(path, write ? (mode[0] == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE) : GENERIC_READ,
                                write ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (mode[0] == 'w' && !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode[0] == 'a' ? _O_APPEND : (write ? 0 : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, mode);
    if (!stream) {
        _close(fd);
    }
    return stream;
}

// Append access only: every write lands at the end of the file, whoever else
// appends to it at the same time.
int OpenAppend(const std::string &path) {
    return ToDescriptor(OpenRegular(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
}

bool WriteAndClose(int fd, const char *data, size_t length) {
    if (fd < 0) {
        return false;
    }
    HANDLE handle = FromDescriptor(fd);
    bool ok = WriteAll(handle, data, length);
    return CloseHandle(handle) != 0 && ok;
}

bool WriteTo(int fd, const char *data, size_t length) {
    return fd >= 0 && WriteAll(FromDescriptor(fd), data, length);
}

void CloseFile(int fd) {
    if (fd >= 0) {
        CloseHandle(FromDescriptor(fd));
    }
}

bool RemovalWaitsForClose() { return true; }

bool AppendToFile(const std::string &path, const char *data, size_t length) {
    return WriteAndClose(OpenAppend(path), data, length);
}

bool AppendFileTo(const std::string &from, const std::string &to) {
    HANDLE in = OpenRegular(from, GENERIC_READ, OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE) {
        return false;
    }
    int out = OpenAppend(to);
    if (out < 0) {
        CloseHandle(in);
        return false;
    }
    bool ok = ReadToEnd(in, [&](const char *piece, DWORD got) { return WriteAll(FromDescriptor(out), piece, got); });
    CloseHandle(in);
    return WriteAndClose(out, "", 0) && ok;
}

bool ReadWholeFile(const std::string &path, std::string &content, size_t maxBytes) {
    content.clear();
    // A settings file may be a link the user made; it is only read.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileFacts facts;
    if (!Describe(handle, facts) || facts.directory || static_cast<unsigned long long>(facts.size) > maxBytes) {
        CloseHandle(handle);
        return false;
    }
    bool ok = ReadToEnd(handle, [&](const char *piece, DWORD got) {
        content.append(piece, got);
        return content.size() <= maxBytes;
    });
    CloseHandle(handle);
    if (!ok) {
        content.clear();
    }
    return ok;
}

bool ReplaceFile(const std::string &path, const std::string &content) {
    // The temporary file is always a new one: whatever is at a likely name
    // is never written through.
    thread_local std::mt19937_64 random([] {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return std::random_device{}() ^ static_cast<uint64_t>(now.QuadPart) ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId();
    }());
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".new%016llx", static_cast<unsigned long long>(random()));
        temporary = path + suffix;
        handle = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = WriteAll(handle, content.data(), content.size());
    ok = CloseHandle(handle) != 0 && ok;
    if (ok && RenameFile(temporary, path)) {
        return true;
    }
    DeleteFileW(WidePath(temporary).c_str());
    return false;
}

// A named system mutex per folder: it is released by the system when its
// holder ends, and waiting on it wakes as soon as the holder lets go.
int LockFolder(const std::string &folder) {
    if (folder.empty()) {
        return -1;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, FolderLockName(folder).c_str());
    if (!mutex) {
        return -1;
    }
    DWORD waited = WaitForSingleObject(mutex, kFolderLockWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return -1;
    }
    return ToDescriptor(mutex);
}

void UnlockFolder(int fd) {
    if (fd >= 0) {
        HANDLE mutex = FromDescriptor(fd);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

// The file is opened without sharing and deleted by the system when its
// handle closes, so a process that ends any way at all lets go of its lock
// and leaves no file behind; a second process's open fails while it is held.
bool LockFile::TryAcquire(const std::string &path) {
    Release();
    HANDLE handle =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileFacts facts;
    if (!Describe(handle, facts) || facts.directory || facts.reparse) {
        CloseHandle(handle);
        return false;
    }
    fd_ = ToDescriptor(handle);
    path_ = path;
    return true;
}

void LockFile::Release() {
    if (fd_ < 0) {
        return;
    }
    CloseHandle(FromDescriptor(fd_));
    // Normally gone with the handle; a file another process holds by now
    // cannot be deleted, so this never takes another's lock.
    DeleteFileW(WidePath(path_).c_str());
    fd_ = -1;
    path_.clear();
}

}  // namespace qbx::platform
