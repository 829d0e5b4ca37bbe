// The firmware layer's part of the library context: the update's switches,
// waits and claim, the SDK folder with the firmware files found there, the
// client's dialog handler and the loader's trace file. Owned by the context, reached through
// TheFirmwareState().
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/ClientView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/StateSlot.h"

namespace qbx::firmware {

struct UpdateValues {
    std::atomic<int> firmwareDebugMode{0};
    std::atomic<bool> useBuiltInImage{true};
    std::atomic<bool> loaderActive{false};
    std::atomic<bool> updateRunning{false};  // an UpdateClaim holds the update

    platform::Mutex waitMutex;  // guards limits and waitMs
    ArrivalLimits limits GUARDED_BY(waitMutex);
    int waitMs GUARDED_BY(waitMutex) = -1;  // -1: not read yet
};

struct FirmwareFilesState {
    platform::Mutex mutex;  // guards every field below
    std::string sdkPath GUARDED_BY(mutex);
    bool sdkPathKnown GUARDED_BY(mutex) = false;
    std::vector<FW_LIST_ITEM> firmwareList GUARDED_BY(mutex);
};

struct DialogHandlerState {
    platform::Mutex mutex;  // guards handler and context
    DialogHandler handler GUARDED_BY(mutex) = nullptr;
    void *context GUARDED_BY(mutex) = nullptr;
};

// The loader's trace file while verbose mode is on.
struct BslTraceState {
    BslTraceState() = default;
    BslTraceState(const BslTraceState &) = delete;
    BslTraceState &operator=(const BslTraceState &) = delete;
    ~BslTraceState() {
        if (file) {
            std::fclose(file);
        }
    }
    platform::Mutex mutex;  // guards file and every write to it
    std::FILE *file GUARDED_BY(mutex) = nullptr;
};

struct FirmwareState {
    UpdateValues update;
    FirmwareFilesState files;
    DialogHandlerState dialog;
    BslTraceState bslTrace;
};

inline constinit platform::StateSlot<FirmwareState> firmwareState;
inline FirmwareState &TheFirmwareState() { return *firmwareState; }

}  // namespace qbx::firmware
