// The platform layer's part of the library context: what the client gave the
// system services. Owned by the context, reached through ThePlatformState().
#pragma once

#include <mutex>

#include "platform/Prompt.h"
#include "platform/StateSlot.h"

namespace qbx::platform {

struct PromptState {
    std::mutex mutex;  // guards handler and context
    PromptHandler handler = nullptr;
    void *context = nullptr;
};

struct PlatformState {
    PromptState prompt;
};

inline constinit StateSlot<PlatformState> platformState;
inline PlatformState &ThePlatformState() { return *platformState; }

}  // namespace qbx::platform
