// Arrivals and removals of USB devices as the system announces them to a
// message-only window registered for the device-interface notifications of
// the USB device class. The window lives on a thread of its own that
// dispatches its messages, from the watch's start to its end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/windows/Win32.h"

namespace qbx::platform {

// Null when the window cannot be made or registered for notifications.
// Each event's device has the interface name, in lower case, as its path, and
// the vendor, product and instance text (the serial number, in upper case as
// the system keeps it) that the name carries.
std::unique_ptr<HidDeviceWatch> MakeDeviceNotificationWatch();

// The windows of the watches that run, oldest first. A test sends them a
// device change as the system would (SendDeviceChange).
std::vector<HWND> DeviceNotificationWindows();

// Sends WM_DEVICECHANGE with DBT_DEVICEARRIVAL (arrived) or
// DBT_DEVICEREMOVECOMPLETE and a device-interface record of the USB class
// carrying interfaceName to window; returns when the window has handled it.
void SendDeviceChange(HWND window, bool arrived, const std::wstring &interfaceName);

}  // namespace qbx::platform
