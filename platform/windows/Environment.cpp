#include "platform/Environment.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {

// The system's block, not the C runtime's copy: a client that sets a variable
// through the system (or through another C runtime than ours) is seen too.
std::string EnvironmentValue(const char *name) {
    if (!name || !*name) {
        return "";
    }
    std::wstring wideName = win32::Widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            return "";
        }
        if (n < value.size()) {
            value.resize(n);
            return win32::Narrow(value);
        }
        value.resize(n);  // n holds the size needed, terminator included
    }
}

}  // namespace qbx::platform
