#include "platform/Console.h"

#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/Mutex.h"
#include "platform/windows/Win32.h"

namespace qbx::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

HANDLE HandleOf(int fd) {
    intptr_t handle = _get_osfhandle(fd);
    return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

DWORD MsLeft(SteadyClock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// The line being typed at the console: its keys are taken one by one (a
// wait on the console wakes on each), echoed, and handed over once the line
// is complete, so that a wait never blocks in the middle of a line.
Mutex consoleMutex;
std::wstring typedLine GUARDED_BY(consoleMutex);
std::string readyLine GUARDED_BY(consoleMutex);

void Echo(const wchar_t *text, DWORD length) {
    for (DWORD which : {STD_ERROR_HANDLE, STD_OUTPUT_HANDLE}) {
        HANDLE out = GetStdHandle(which);
        if (IsConsole(out)) {
            DWORD written = 0;
            WriteConsoleW(out, text, length, &written, nullptr);
            return;
        }
    }
}

// Takes the console's pending input records; true at the end of the input
// (Ctrl+Z alone on a line) or when the console cannot be read.
bool TakeConsoleKeys(HANDLE console) REQUIRES(consoleMutex) {
    INPUT_RECORD records[32];
    DWORD pending = 0;
    while (GetNumberOfConsoleInputEvents(console, &pending) && pending > 0) {
        DWORD count = 0;
        if (!ReadConsoleInputW(console, records, static_cast<DWORD>(std::size(records)), &count)) {
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) {
                continue;
            }
            wchar_t c = records[i].Event.KeyEvent.uChar.UnicodeChar;
            for (WORD repeat = 0; repeat < std::max<WORD>(1, records[i].Event.KeyEvent.wRepeatCount); ++repeat) {
                if (c == L'\r') {
                    Echo(L"\r\n", 2);
                    if (typedLine == L"\x1a") {
                        typedLine.clear();
                        return true;
                    }
                    readyLine += win32::Narrow(typedLine) + "\n";
                    typedLine.clear();
                } else if (c == L'\b') {
                    if (!typedLine.empty()) {
                        typedLine.pop_back();
                        Echo(L"\b \b", 3);
                    }
                } else if (c != 0) {
                    typedLine.push_back(c);
                    Echo(&c, 1);
                }
            }
        }
    }
    return false;
}

int ReadConsoleLine(HANDLE console, char *buffer, size_t size, int milliseconds) {
    MutexLock lock(consoleMutex);
    auto until = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    while (readyLine.empty()) {
        DWORD wait = WaitForSingleObject(console, MsLeft(until));
        if (wait == WAIT_FAILED) {
            return -1;
        }
        if (wait == WAIT_OBJECT_0 && TakeConsoleKeys(console)) {
            return -1;
        }
        if (readyLine.empty() && MsLeft(until) == 0) {
            return 0;
        }
    }
    size_t n = std::min(size, readyLine.size());
    std::memcpy(buffer, readyLine.data(), n);
    readyLine.erase(0, n);
    return static_cast<int>(n);
}

// An anonymous pipe has nothing to wait on: it is looked at every few
// milliseconds until data are there, its writer has gone or the time is up.
int ReadPipe(HANDLE pipe, char *buffer, size_t size, int milliseconds) {
    constexpr DWORD kLookMs = 10;
    auto until = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return -1;  // broken: the writer closed its end
        }
        if (available > 0) {
            DWORD n = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(size, available));
            return ReadFile(pipe, buffer, want, &n, nullptr) && n > 0 ? static_cast<int>(n) : -1;
        }
        DWORD left = MsLeft(until);
        if (left == 0) {
            return 0;
        }
        Sleep(std::min(left, kLookMs));
    }
}

}  // namespace

bool IsInteractiveTerminal(int fd) { return IsConsole(HandleOf(fd)); }

bool AcceptsCursorControl(int fd) {
    HANDLE handle = HandleOf(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int ReadInput(int fd, char *buffer, size_t size, int milliseconds) {
    HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || size == 0) {
        return -1;
    }
    size = std::min<size_t>(size, 1 << 20);
    if (IsConsole(handle)) {
        return ReadConsoleLine(handle, buffer, size, milliseconds);
    }
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
        return ReadPipe(handle, buffer, size, milliseconds);
    }
    // A file (or the null device) never keeps a read waiting.
    DWORD n = 0;
    return ReadFile(handle, buffer, static_cast<DWORD>(size), &n, nullptr) && n > 0 ? static_cast<int>(n) : -1;
}

bool WriteOutput(int fd, const char *data, size_t length) {
    while (length > 0) {
        int chunk = static_cast<int>(std::min<size_t>(length, 1 << 20));
        int n = _write(fd, data, static_cast<unsigned>(chunk));
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qbx::platform
