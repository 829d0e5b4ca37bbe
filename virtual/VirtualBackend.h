// The virtual adapters of the bus as a HID backend: listed next to real
// adapters and opened through the same HID layer. The library's table of
// backends (link/HidBackends.cpp) names it; nothing else reaches virtual/
// through it.
#pragma once

#include "platform/HidBackend.h"

namespace qbx::virt {

// Never destroyed: a thread may still list or open while the process ends.
platform::HidBackend &VirtualHidBackend();

}  // namespace qbx::virt
