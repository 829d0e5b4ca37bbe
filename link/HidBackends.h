// The library's HID backends, in the order their devices are listed, and the
// library's hot-plug monitor, which watches every one of them. The backends
// themselves live where their devices are (the system's in platform/, the
// virtual adapters in virtual/); this is the one place that names them all.
#pragma once

#include <vector>

#include "platform/HidBackend.h"
#include "platform/HotPlugMonitor.h"

namespace qbx::link {

// The table of link/HidBackends.cpp.
std::vector<platform::HidBackend *> HidBackends();

// The hot-plug monitor over HidBackends() that the library's detection, the
// loader's arrival waits and its notifications subscribe to. Never destroyed:
// its thread may still deliver while the process ends.
platform::HotPlugMonitor &LibraryHotPlugMonitor();

}  // namespace qbx::link
