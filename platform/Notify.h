// Posted notifications: one record {uint32 message, int32 wParam, int32 lParam}
// written to a client's descriptor without blocking.
#pragma once

#include <cstdint>

namespace qbx::platform {

using Window = intptr_t;  // a file descriptor on this platform

// Returns false when the record could not be written at once. Never raises a
// signal, also when the reader of the descriptor has gone.
bool PostNotification(Window window, uint32_t message, int32_t wParam, int32_t lParam);

}  // namespace qbx::platform
