#include "api/Library.h"

#include <memory>

#include "Common/QBXClass.h"
#include "api/Detection.h"
#include "api/DeviceEventSource.h"
#include "api/Frame.h"
#include "platform/LibraryModule.h"
#include "platform/Mutex.h"

namespace qbx::api {

constinit platform::StateSlot<LibraryContext> libraryContext;

namespace {

void Install(LibraryContext &context) {
    platform::platformState.Install(&context.platform);
    diag::diagState.Install(&context.diag);
    link::linkState.Install(&context.link);
    firmware::firmwareState.Install(&context.firmware);
    libraryContext.Install(&context);
}

void CloseEveryHandle(Library &library) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (std::shared_ptr<link::CQBX_ApiClass> connection = library.handles.Release(HandleOf(slot))) {
            connection->Close();
        }
    }
}

void CloseLogs() {
    diag::ApiLog().Close();
    diag::HidLog().Close();
}

// The context of the load: made before the library's other static objects
// (so that they find it) and never destroyed. Its logs close after those
// objects are gone, so their closing lines come last.
//
// Why never destroyed: on Windows the library stays loaded until its process
// ends (platform::KeepLibraryLoaded), when the system has stopped the other
// threads wherever they were. Elsewhere the static objects are destroyed by
// exit() with the client's other threads still running, maybe inside an
// export or a callback, and a dlclose() runs the same destructors: the
// unload cannot tell the two apart, and it stops the library's own threads
// only.
struct ContextLifetime {
    ContextLifetime() { Install(*new LibraryContext); }
    ~ContextLifetime() { CloseLogs(); }
};
__attribute__((init_priority(101))) ContextLifetime contextLifetime;

// The library's unload, with a dlclose or at the end of the process: its own
// threads stop while their code is still there, first the detection thread
// (which opens and closes adapters), then the adapters still open, with their
// receivers. Where the system has ended the other threads already (maybe
// inside a lock), nothing is waited for.
struct LibraryLifetime {
    ~LibraryLifetime() {
        if (platform::ProcessEnding()) {
            return;
        }
        link::CQBX_ApiClass::RefuseNewLinks();
        StopDetection();
        CloseEveryHandle(TheLibrary());
    }
} libraryLifetime;

// Ends everything that runs for the context in use, so that it can be
// destroyed: the detection thread and its subscription to the hot-plug
// monitor (which returns once no event is being handed over), the class
// instances, every open adapter with its receiver and callback threads, this
// thread's current connection and, last, the logs.
void Retire() {
    StopDetection();
    UnsubscribeDeviceEvents();
    Library &library = TheLibrary();
    std::array<CQBXClass *, 4> instances{};
    {
        platform::MutexLock lock(library.classMutex);
        instances = library.classInstances;
        library.classInstances.fill(nullptr);
    }
    for (CQBXClass *instance : instances) {
        delete instance;
    }
    CloseEveryHandle(library);
    SetCurrentConnection(nullptr);
    CloseLogs();
}

}  // namespace

void ResetForTests() {
    Retire();
    std::unique_ptr<LibraryContext> old(&*libraryContext);
    Install(*new LibraryContext);
}

}  // namespace qbx::api
