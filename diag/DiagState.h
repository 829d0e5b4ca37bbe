// The diagnostics layer's part of the library context: the two debug logs
// and the lock of the settings file. Owned by the context, reached through
// TheDiagState().
#pragma once

#include "diag/DebugLog.h"
#include "platform/Mutex.h"
#include "platform/StateSlot.h"

namespace qbx::diag {

struct DiagState {
    // Guards the settings file's reads and writes. Declared first, so that
    // it outlives the logs, which write their settings back when closed.
    platform::Mutex settingsMutex;
    DebugLog apiLog{"API Debug", 250, true};
    DebugLog hidLog{"HID Debug", 250, false};
};

inline constinit platform::StateSlot<DiagState> diagState;
inline DiagState &TheDiagState() { return *diagState; }

}  // namespace qbx::diag
