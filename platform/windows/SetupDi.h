// The setup services' list of device interfaces, for the HID backend and the
// device notifications.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/Win32.h"

namespace qbx::platform::win32 {

// {4D1E55B2-F16F-11CF-88CB-001111000030}: the HID class driver's interfaces.
inline constexpr GUID kHidInterfaceClass = {0x4D1E55B2,
                                            0xF16F,
                                            0x11CF,
                                            {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the interfaces of USB devices.
inline constexpr GUID kUsbDeviceInterfaceClass = {0xA5DCBF10,
                                                  0x6530,
                                                  0x11D2,
                                                  {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The paths of the present interfaces of a class, in the order the system
// gives them; empty when there are none or the list cannot be had.
std::vector<std::wstring> PresentInterfaces(const GUID &interfaceClass);

}  // namespace qbx::platform::win32
