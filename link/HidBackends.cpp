// The table of HID backends. Named here, not registered by the backends
// themselves: a static library's linker keeps what is referred to, and only
// what is. This file is the only one of link/ that knows a backend outside
// platform/ (the virtual adapters' accessor).
#include "link/HidBackends.h"

#include <iterator>

#include "virtual/VirtualBackend.h"

namespace qbx::link {

std::vector<platform::HidBackend *> HidBackends() {
    static platform::HidBackend *const backends[] = {
        &platform::SystemHidBackend(),
        &virt::VirtualHidBackend(),
#ifndef _WIN32
        &platform::SimHidBackend(),
#endif
    };
    return {std::begin(backends), std::end(backends)};
}

platform::HotPlugMonitor &LibraryHotPlugMonitor() {
    static auto *monitor = new platform::HotPlugMonitor(HidBackends());
    return *monitor;
}

}  // namespace qbx::link
