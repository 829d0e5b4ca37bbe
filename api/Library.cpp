#include "api/Library.h"

#include "Common/QBXClass.h"
#include "api/Frame.h"
#include "firmware/UpdateState.h"
#include "link/AsyncBuffers.h"
#include "platform/Prompt.h"

namespace qbx::api {

Library &TheLibrary() {
    static Library library;
    return library;
}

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
    for (int slot = 0; slot < kSlots; ++slot) {
        if (std::shared_ptr<link::CQBX_ApiClass> connection = library.handles.Release(HandleOf(slot))) {
            connection->Close();
        }
    }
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
