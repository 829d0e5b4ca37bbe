#include "platform/DebugOutput.h"

#include <cstring>
#include <string>

#include "platform/Environment.h"
#include "platform/windows/Win32.h"

namespace qbx::platform {

void RereadDebugOutputChoice() {}  // read at each output here

bool DebugOutputWanted() {
    if (EnvironmentValue("QBX_DEBUG_OUTPUT") == "stderr" || IsDebuggerPresent()) {
        return true;
    }
    // A debug output viewer that listens keeps this event.
    HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
    if (!ready) {
        return false;
    }
    CloseHandle(ready);
    return true;
}

void DebugOutput(const char *text) {
    if (!text) {
        return;
    }
    if (EnvironmentValue("QBX_DEBUG_OUTPUT") == "stderr") {
        // Straight to the handle: the C runtime's text mode would turn the
        // text's CR LF into CR CR LF.
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        size_t length = std::strlen(text);
        while (error && error != INVALID_HANDLE_VALUE && length > 0) {
            DWORD written = 0;
            DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
            if (!WriteFile(error, text, piece, &written, nullptr) || written == 0) {
                break;
            }
            text += written;
            length -= written;
        }
        return;
    }
    OutputDebugStringW(win32::Widen(text).c_str());
}

}  // namespace qbx::platform
