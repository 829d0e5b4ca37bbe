#include "platform/LibraryModule.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {

std::string LibraryFilePath() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryFilePath), &module)) {
        module = nullptr;  // the program itself
    }
    return win32::ModuleFileName(module);
}

void KeepLibraryLoaded() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLibraryLoaded), &module);
}

namespace {

// A thread-local object with a destructor of its own: the first one a
// process makes has the C++ runtime make its key for thread-local
// destructors and register that key's deletion at the end of the process.
struct ThreadExitMark {
    volatile int ended = 0;
    ~ThreadExitMark() { ended = 1; }
};

}  // namespace

void OrderRuntimeCleanupBeforeUnload() {
    thread_local ThreadExitMark mark;
    mark.ended = 0;
}

// The library's static objects are destroyed when the system detaches it
// from the process, under the loader's lock. When the process ends, the
// system has ended its other threads before that; the loader tells so.
bool ProcessEnding() {
    using Query = BOOLEAN(WINAPI *)();
    static const Query query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<Query>(
                           reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                     : nullptr;
    }();
    return query && query() != 0;
}

}  // namespace qbx::platform
