#include "api/Library.h"

#include "Common/QBXClass.h"
#include "api/Detection.h"
#include "api/Frame.h"
#include "firmware/UpdateState.h"
#include "link/AsyncBuffers.h"
#include "platform/LibraryModule.h"
#include "platform/Prompt.h"

namespace qbx::api {

Library &TheLibrary() {
    // Never destroyed: a thread still inside the library while the process
    // ends (the detection thread, a client's thread inside an export) finds
    // it alive.
    static auto *library = new Library;
    return *library;
}

namespace {

void CloseEveryHandle(Library &library) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (std::shared_ptr<link::CQBX_ApiClass> connection = library.handles.Release(HandleOf(slot))) {
            connection->Close();
        }
    }
}

// The library's load and unload. At load the process-wide state is made
// (none of it is ever destroyed, so nothing that still runs while the
// process ends can find it gone). At unload, with a dlclose or at the end of
// the process, the library's own threads stop while their code is still
// there: first the detection thread (which opens and closes adapters), then
// the adapters still open, with their receivers. Where the system has ended
// the other threads already (maybe inside a lock), nothing is waited for.
struct LibraryLifetime {
    LibraryLifetime() { TheLibrary(); }
    ~LibraryLifetime() {
        if (platform::ProcessEnding()) {
            return;
        }
        StopDetection();
        CloseEveryHandle(TheLibrary());
    }
} libraryLifetime;

}  // namespace

void ResetForTests() {
    Library &library = TheLibrary();
    std::array<CQBXClass *, 4> instances{};
    {
        std::lock_guard lock(library.classMutex);
        instances = library.classInstances;
        library.classInstances.fill(nullptr);
    }
    for (CQBXClass *instance : instances) {
        delete instance;
    }
    CloseEveryHandle(library);
    library.handles.ZeroAll();
    SetCurrentConnection(nullptr);
    {
        ControllerState &c = library.controllers;
        std::lock_guard lock(c.mutex);
        c.controllerList.clear();
        c.connected = -1;
        c.firmwareText = "UNKNOWN";
        c.controllerType = 0;
        c.controllerName = "<unknown device>";
        c.updateRunning = false;
        c.defaultUpdateMode = 0;
        c.firstOpenDone = false;
    }
    library.firmwareVersionNumber = 0;
    library.responseMode = 1;
    library.errorListCheck = false;
    library.firmwareCheckSwitch = 0;
    library.smbusDefaultFlags = 1;
    library.evmTestCallback = nullptr;
    library.evmTestCounter = 0;
    link::ResetBuffers();
    platform::SetPromptHandler(nullptr, nullptr);
    firmware::ResetUpdateStateForTests();
}

}  // namespace qbx::api
