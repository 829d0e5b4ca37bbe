// The library context: everything the library keeps across calls, in one
// object made at load. Each layer defines its own part, with every lock
// beside what it guards, and reaches it through its own slot
// (platform/StateSlot.h) without knowing the layers above:
//
// | part               | defined in                 | holds                                              |
// |--------------------|----------------------------|----------------------------------------------------|
// | platform           | platform/PlatformState.h   | the client's prompt handler                        |
// | diag               | diag/DiagState.h           | the API and HID debug logs, the settings file lock |
// | link               | link/LinkState.h           | UART, ADC and capture queues, status records and   |
// |                    |                            | counter result; the devices held open; packet log  |
// | firmware           | firmware/FirmwareState.h   | debug mode, built-in image and loader flags, the   |
// |                    |                            | loader waits, the one running update; the SDK      |
// |                    |                            | folder and firmware files; the dialog handler      |
// | library (this one) | below, api/DetectionState.h| controllers, modes, class instances, handles,      |
// |                    |                            | device detection and its hot-plug subscription     |
//
// Per calling thread, the current connection (api/Frame.cpp) and the last
// command sent (link/ApiClass.cpp) belong to the context they were set in:
// a thread finds them unset in a newer one.
//
// The context of the load is never destroyed: the library's unload stops
// its own threads, but a client thread still inside the library while the
// process ends must find it alive (api/Library.cpp says why an unload
// cannot tell). Tests replace it with a fresh one (ResetForTests).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "api/DetectionState.h"
#include "api/Handles.h"
#include "diag/DiagState.h"
#include "firmware/FirmwareState.h"
#include "link/LinkState.h"
#include "platform/Mutex.h"
#include "platform/PlatformState.h"
#include "platform/StateSlot.h"
#include "quobrix/quobrix.h"

class CQBXClass;

namespace qbx::api {

struct ControllerState {
    // Guards every field below.
    platform::Mutex mutex;
    std::vector<std::string> controllerList GUARDED_BY(mutex);  // serial numbers of the last listing
    int connected GUARDED_BY(mutex) = -1;                       // -1 at load, then 1 adapters present, 0 none
    std::string firmwareText GUARDED_BY(mutex) = "UNKNOWN";     // of the adapter opened last
    int controllerType GUARDED_BY(mutex) = 0;                   // of the adapter opened last; 0 after any close
    std::string controllerName GUARDED_BY(mutex) = "<unknown device>";
    bool updateRunning GUARDED_BY(mutex) = false;  // qbxOpen runs a firmware update
    int defaultUpdateMode GUARDED_BY(mutex) = 0;   // 0: the single-device loader, else the multi-device one
    bool firstOpenDone GUARDED_BY(mutex) = false;  // the first qbxOpen zeroed the handle table
};

// What the interface makes library-wide rather than per adapter: the
// controllers of the last listing and the one opened last, the modes every
// export follows, the SMBus default, the EVM test handler, the client-side
// class instances, the handle table and device detection. A field without
// a lock is atomic.
struct Library {
    ControllerState controllers;

    std::atomic<uint32_t> firmwareVersionNumber{0};  // of the adapter opened last
    std::atomic<int> responseMode{1};                // 1 normal, 2 reads leave their reply
    std::atomic<bool> errorListCheck{false};         // response mode 4
    std::atomic<int> firmwareCheckSwitch{0};         // qbxSuppressFirmwareCheck
    std::atomic<int> smbusDefaultFlags{1};           // qbxSMBUS_Control
    // The EVM test calls the handler of the last registration; it belongs to
    // the process, not to a connection, and survives a close.
    std::atomic<qbxEventCallback> evmTestCallback{nullptr};
    std::atomic<unsigned> evmTestCounter{0};

    platform::Mutex classMutex;                                          // guards classInstances
    std::array<CQBXClass *, 4> classInstances GUARDED_BY(classMutex){};  // qbxCreateClassInstance

    HandleTable handles;  // its own lock guards its slots

    Detection detection;
    DeviceEventSubscription deviceEvents;
};

// Every layer's part. Members are destroyed in reverse order: the lower
// layers' parts outlive those that use them.
struct LibraryContext {
    platform::PlatformState platform;
    diag::DiagState diag;
    link::LinkState link;
    firmware::FirmwareState firmware;
    Library library;
};

// Defined beside the context's making (api/Library.cpp): whatever reaches
// the context links that in, also from the static library.
extern constinit platform::StateSlot<LibraryContext> libraryContext;

inline Library &TheLibrary() { return libraryContext->library; }

// The library as at load, for tests: the context is retired (detection
// stopped, every handle and class instance closed, the logs closed) and
// replaced by a fresh one. No thread of the test may be inside the library.
// Writes no trace line of its own.
void ResetForTests();

}  // namespace qbx::api
