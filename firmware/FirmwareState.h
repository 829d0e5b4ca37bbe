// The firmware layer's part of the library context: the update's switches,
// waits and claim, the SDK folder with the firmware files found there, and
// the client's dialog handler. Owned by the context, reached through
// TheFirmwareState().
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/ClientView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/UpdateState.h"
#include "platform/StateSlot.h"

namespace qbx::firmware {

struct UpdateValues {
    std::atomic<int> firmwareDebugMode{0};
    std::atomic<bool> useBuiltInImage{true};
    std::atomic<bool> loaderActive{false};
    std::atomic<bool> updateRunning{false};  // an UpdateClaim holds the update

    std::mutex waitMutex;  // guards limits and waitMs
    ArrivalLimits limits;
    int waitMs = -1;  // -1: not read yet
};

struct FirmwareFilesState {
    std::mutex mutex;  // guards every field below
    std::string sdkPath;
    bool sdkPathKnown = false;
    std::vector<FW_LIST_ITEM> firmwareList;
};

struct DialogHandlerState {
    std::mutex mutex;  // guards handler and context
    DialogHandler handler = nullptr;
    void *context = nullptr;
};

struct FirmwareState {
    UpdateValues update;
    FirmwareFilesState files;
    DialogHandlerState dialog;
};

inline constinit platform::StateSlot<FirmwareState> firmwareState;
inline FirmwareState &TheFirmwareState() { return *firmwareState; }

}  // namespace qbx::firmware
