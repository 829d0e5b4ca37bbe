// Arrivals and removals of the machine's hidraw nodes (libudev).
#pragma once

#include <memory>

#include "platform/HidBackend.h"

namespace qbx::platform {

// A udev monitor of the hidraw subsystem when a udev daemon runs, else a
// poll of the hidraw list every QBX_HOTPLUG_POLL_MS (default 500) ms.
// QBX_HOTPLUG=poll or =udev forces the one or the other. Null when libudev
// cannot be used at all.
std::unique_ptr<HidDeviceWatch> MakeHidrawWatch();

}  // namespace qbx::platform
