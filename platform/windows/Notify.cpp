// Notifications posted to the client's window: PostMessageW never waits for
// the window's thread; it fails when the window is gone or its queue is full.
#include "platform/Notify.h"

#include "platform/windows/Win32.h"
// After the system's header.
#include <dbt.h>

namespace qbx::platform {
namespace {

HWND HandleOf(Window window) { return reinterpret_cast<HWND>(window); }

// The HID device interface class.
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

}  // namespace

bool HasWindow(Window window) { return window != 0; }

bool IsOpenWindow(Window window) { return window != 0 && IsWindow(HandleOf(window)) != FALSE; }

bool SystemSendsDeviceChanges() { return true; }

uintptr_t RegisterDeviceChanges(Window window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    HDEVNOTIFY registration = RegisterDeviceNotificationW(HandleOf(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return reinterpret_cast<uintptr_t>(registration);
}

void UnregisterDeviceChanges(uintptr_t registration) {
    if (registration) {
        UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(registration));
    }
}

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
