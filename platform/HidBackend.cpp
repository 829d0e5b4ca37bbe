#include "platform/HidBackend.h"

namespace qbx::platform {

std::vector<HidBackend *> HidBackends() {
    // Named here, not registered by the backends themselves: a static
    // library's linker keeps what is referred to, and only what is.
    static HidBackend *const backends[] = {
        &SystemHidBackend(),
        &VirtualHidBackend(),
#ifndef _WIN32
        &SimHidBackend(),
#endif
    };
    return {std::begin(backends), std::end(backends)};
}

}  // namespace qbx::platform
