// Posted notifications to a window the client names: one message with two
// parameters, sent without blocking.
//
// On Linux and macOS the window is a file descriptor and the message one
// record {uint32 message, int32 wParam, int32 lParam} written to it; on
// Windows it is the client's window handle and the message is posted to
// that window's queue.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qbx::platform {

// A descriptor, or the value of a window handle.
using Window = intptr_t;

// The client's window as the interface hands it over: an int descriptor, or
// a window handle (a pointer).
template <typename ClientWindow>
Window WindowOf(ClientWindow window) {
    if constexpr (std::is_pointer_v<ClientWindow>) {
        return reinterpret_cast<Window>(window);
    } else {
        return static_cast<Window>(window);
    }
}

// Whether a window was given at all: a descriptor above 0, a window handle
// that is not null. Says nothing of whether it still exists.
bool HasWindow(Window window);

// Whether the window exists now: an open descriptor, a window handle the
// system knows.
bool IsOpenWindow(Window window);

// Device-change messages the system sends a window itself: a window handle
// on Windows is registered for the arrivals and removals of HID device
// interfaces, and the system's own messages carry their device records. A
// descriptor gets no such messages; the library writes its records instead
// (SystemSendsDeviceChanges is false there).
bool SystemSendsDeviceChanges();
// The registration, or 0 when the system refused it.
uintptr_t RegisterDeviceChanges(Window window);
void UnregisterDeviceChanges(uintptr_t registration);

// Returns false when the message could not be posted at once. Never raises a
// signal, also when the reader of a descriptor has gone.
bool PostNotification(Window window, uint32_t message, int32_t wParam, int32_t lParam);

}  // namespace qbx::platform
