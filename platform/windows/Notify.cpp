// Notifications posted to the client's window: PostMessageW never waits for
// the window's thread; it fails when the window is gone or its queue is full.
#include "platform/Notify.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {
namespace {

HWND HandleOf(Window window) { return reinterpret_cast<HWND>(window); }

}  // namespace

bool HasWindow(Window window) { return window != 0; }

bool IsOpenWindow(Window window) { return window != 0 && IsWindow(HandleOf(window)) != FALSE; }

bool PostNotification(Window window, uint32_t message, int32_t wParam, int32_t lParam) {
    if (window == 0) {
        return false;
    }
    // Signed values keep their sign in the wider parameters, as a window
    // procedure reading them back as int expects.
    return PostMessageW(HandleOf(window), message, static_cast<WPARAM>(static_cast<intptr_t>(wParam)),
                        static_cast<LPARAM>(lParam)) != FALSE;
}

}  // namespace qbx::platform
