// What the interface makes library-wide rather than per adapter, in one
// place: the controllers of the last listing and the one opened last, the
// modes every export follows, the SMBus default, the EVM test handler, the
// client-side class instances and the handle table. Each lock is named
// beside the data it guards; a field without a lock is atomic.
//
// None of it is ever destroyed: a thread still inside the library while the
// process ends finds it alive (the unload stops the library's own threads).
//
// Library-wide state kept by the layers below, each with its own lock:
//
// | where                         | lock                  | guards                                        |
// |-------------------------------|-----------------------|-----------------------------------------------|
// | link::Buffers()               | AsyncBuffers::mutex   | UART receive queue, ADC and capture queues    |
// |                               |                       | and status records, the counter result        |
// | link/Hid.cpp                  | Held().mutex          | the devices this process holds open           |
// | link/PacketLog.cpp            | its state's mutex     | the packet log file and session               |
// | platform/linux/Prompt.cpp     | promptMutex           | the client's prompt handler                   |
// | diag::ApiLog(), diag::HidLog()| DebugLog::mutex_      | the two debug logs and their switches         |
// | diag/Settings.cpp             | SettingsMutex()       | the settings file                             |
// | api/Detection.cpp             | Detection::mutex      | arrival detection, its thread and its client  |
// | firmware/UpdateState.cpp      | atomics, waitMutex    | debug mode, built-in image and loader flags,  |
// |                               |                       | the loader waits, the one running update      |
// | firmware/FirmwareFiles.cpp    | filesMutex            | the SDK folder, the firmware file list        |
// | firmware/ClientView.cpp       | handlerMutex          | the client's dialog handler                   |
//
// Per calling thread, without a lock: the current connection (api/Frame.cpp)
// and the last command sent (link/ApiClass.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/Handles.h"
#include "quobrix/quobrix.h"

class CQBXClass;

namespace qbx::api {

struct ControllerState {
    // Guards every field below.
    std::mutex mutex;
    std::vector<std::string> controllerList;  // serial numbers of the last listing
    int connected = -1;                       // -1 at load, then 1 adapters present, 0 none
    std::string firmwareText = "UNKNOWN";     // of the adapter opened last
    int controllerType = 0;                   // of the adapter opened last; 0 after any close
    std::string controllerName = "<unknown device>";
    bool updateRunning = false;  // qbxOpen runs a firmware update
    int defaultUpdateMode = 0;   // 0: the single-device loader, else the multi-device one
    bool firstOpenDone = false;  // the first qbxOpen zeroed the handle table
};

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

    std::mutex classMutex;                        // guards classInstances
    std::array<CQBXClass *, 4> classInstances{};  // qbxCreateClassInstance

    HandleTable handles;  // its own lock guards its slots
};

// The one library, made at load and never destroyed (api/Library.cpp says
// what unloading stops).
Library &TheLibrary();

// Back to the state at load, for tests: every handle closed, the controller
// state, modes, SMBus default and EVM handler as at load, no class
// instance, the asynchronous buffers empty, no prompt handler, this
// thread's current connection none. Writes no trace line of its own.
void ResetForTests();

}  // namespace qbx::api
