// Thread descriptions exist from Windows 10 on: looked up, not linked.
#include "platform/ThreadName.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {

void NameThisThread(const char *name) {
    using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    static const auto set = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetDescription>(reinterpret_cast<void *>(proc));
    }();
    if (set) {
        set(GetCurrentThread(), win32::Widen(name).c_str());
    }
}

}  // namespace qbx::platform
