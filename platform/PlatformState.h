// The platform layer's part of the library context: what the client gave the
// system services. Owned by the context, reached through ThePlatformState().
#pragma once

#include "platform/Mutex.h"
#include "platform/Prompt.h"
#include "platform/StateSlot.h"

namespace qbx::platform {

struct PromptState {
    Mutex mutex;  // guards handler and context
    PromptHandler handler GUARDED_BY(mutex) = nullptr;
    void *context GUARDED_BY(mutex) = nullptr;
};

struct PlatformState {
    PromptState prompt;
};

inline constinit StateSlot<PlatformState> platformState;
inline PlatformState &ThePlatformState() { return *platformState; }

}  // namespace qbx::platform
