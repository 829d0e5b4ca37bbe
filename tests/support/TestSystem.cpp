#include "support/TestSystem.h"

#ifdef _WIN32
#  include "platform/windows/Win32.h"
// After <windows.h>, which it needs.
#  include <tlhelp32.h>

#  include <fcntl.h>
#  include <io.h>
#  include <process.h>
#  include <sys/stat.h>
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace qbx::test {

#ifdef _WIN32

namespace win32 = platform::win32;

void SetEnv(const std::string &name, const std::string &value) {
    // The C runtime keeps its own copy of the environment: both must change.
    // An empty value removes the variable there, as it does for the system.
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableW(win32::Widen(name).c_str(), value.empty() ? nullptr : win32::Widen(value).c_str());
}

void UnsetEnv(const std::string &name) {
    _putenv_s(name.c_str(), "");
    SetEnvironmentVariableW(win32::Widen(name).c_str(), nullptr);
}

std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::string path = n > 0 && n <= MAX_PATH ? win32::Narrow(std::wstring(buffer, n)) : std::string("C:\\");
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

std::string MakeTempFolder(const std::string &prefix) { return MakeTempFolderIn(TempFolder(), prefix); }

std::string MakeTempFolderIn(const std::string &parent, const std::string &prefix) {
    static std::atomic<unsigned> counter{0};
    std::string base = parent + "\\" + prefix + "-" + std::to_string(ProcessId()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = base + std::to_string(counter++) + "-" + std::to_string(GetTickCount() & 0xFFFF);
        if (CreateDirectoryW(win32::Widen(path).c_str(), nullptr)) {
            return path;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return "";
        }
    }
    return "";
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

namespace {

// Calls f with the id of each thread of this process.
void EachThread(const std::function<void(DWORD)> &f) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            f(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
}

}  // namespace

int ThreadCount() {
    int n = 0;
    EachThread([&](DWORD) { ++n; });
    return n;
}

int ThreadsNamed(const std::string &name) {
    // Looked up: older systems lack it.
    using Describe = HRESULT(WINAPI *)(HANDLE, PWSTR *);
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!describe) {
        return -1;
    }
    int n = 0;
    EachThread([&](DWORD id) {
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
        PWSTR text = nullptr;
        if (thread && SUCCEEDED(describe(thread, &text)) && text) {
            n += win32::Narrow(text) == name;
            LocalFree(text);
        }
        if (thread) {
            CloseHandle(thread);
        }
    });
    return n;
}

int OpenHandleCount() {
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

// The timer's callback: of the system's calling convention, which a lambda
// does not have on 32-bit Windows.
static VOID CALLBACK EndProcessNow(PVOID, BOOLEAN) { TerminateProcess(GetCurrentProcess(), 0xA1A4); }

void EndProcessAfter(unsigned seconds) {
    HANDLE timer = nullptr;
    CreateTimerQueueTimer(&timer, nullptr, EndProcessNow, nullptr, seconds * 1000, 0, WT_EXECUTEONLYONCE);
}

unsigned short AddGlobalAtom(const std::string &name) { return GlobalAddAtomW(win32::Widen(name).c_str()); }

void DeleteGlobalAtom(unsigned short atom) { GlobalDeleteAtom(atom); }

bool MakePipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) == 0; }

int CreateForWriting(const std::string &path) {
    return _wopen(win32::Widen(path).c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool WriteAll(int fd, const std::string &text) {
    return _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
}

void CloseDescriptor(int fd) { _close(fd); }

#else

void SetEnv(const std::string &name, const std::string &value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string &name) { unsetenv(name.c_str()); }

std::string TempFolder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp == '/' ? tmp : "/tmp";
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string MakeTempFolder(const std::string &prefix) { return MakeTempFolderIn(TempFolder(), prefix); }

std::string MakeTempFolderIn(const std::string &parent, const std::string &prefix) {
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    const char *made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

long ProcessId() { return static_cast<long>(getpid()); }

namespace {

int Entries(const char *folder) {
    int n = 0;
    if (DIR *dir = opendir(folder)) {
        while (dirent *entry = readdir(dir)) {
            n += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return n;
}

}  // namespace

int ThreadCount() { return Entries("/proc/self/task"); }

int ThreadsNamed(const std::string &name) {
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            n += entry->d_name[0] != '.' && std::getline(comm, line) && line == name;
        }
        closedir(dir);
    }
    return n;
}

int OpenHandleCount() { return Entries("/proc/self/fd"); }

void EndProcessAfter(unsigned seconds) { alarm(seconds); }

bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

int CreateForWriting(const std::string &path) {
    return open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
}

bool WriteAll(int fd, const std::string &text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void CloseDescriptor(int fd) { close(fd); }

#endif

std::string GetEnv(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value ? value : "";
}

#ifdef _WIN32

// The known-folder service ignores the profile variables; the library takes
// these overrides before asking it.
std::map<std::string, std::string> UserFolderEnvironment(const std::string &home) {
    return {{"QBX_DOCUMENTS_DIR", DocumentsFolderUnder(home)}, {"QBX_LOCAL_DATA_DIR", LocalDataFolderUnder(home)}};
}

std::string LocalDataFolderUnder(const std::string &home) { return home + "\\AppData\\Local"; }
std::string DocumentsFolderUnder(const std::string &home) { return home + "\\Documents"; }
std::string DocumentsFolderVariable() { return "QBX_DOCUMENTS_DIR"; }

#else

std::map<std::string, std::string> UserFolderEnvironment(const std::string &home) {
    return {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_DOCUMENTS_DIR", home + "/Documents"}};
}

std::string LocalDataFolderUnder(const std::string &home) { return home + "/.config"; }
std::string DocumentsFolderUnder(const std::string &home) { return home + "/Documents"; }
std::string DocumentsFolderVariable() { return "XDG_DOCUMENTS_DIR"; }

#endif

std::string NativePath(const std::string &path) {
    return std::filesystem::path(path).lexically_normal().make_preferred().string();
}

void PointUserFoldersAt(const std::string &home) {
    for (const auto &[name, value] : UserFolderEnvironment(home)) {
        SetEnv(name, value);
    }
}

}  // namespace qbx::test
