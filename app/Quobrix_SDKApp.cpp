#include "app/Quobrix_SDKApp.h"

#include <cstdio>

#include "diag/DebugLog.h"
#include "diag/Trace.h"
#include "firmware/FirmwareFiles.h"
#include "platform/LibraryModule.h"
#include "platform/UserFolders.h"

namespace qbx::app {
namespace {

// Plain data: set while loading and read while unloading, when objects
// with destructors of their own may already be gone.
char libraryPath[4096] = {};
int instanceNumber = 0;

}  // namespace

const char *LibraryPath() { return libraryPath; }

const char *ProductVersion() { return QBX_VERSION_TEXT; }

int InstanceNumber() { return instanceNumber; }

CQuobrix_SDKApp::CQuobrix_SDKApp() {
    // Held until the log opens, and only if logging is on already.
    diag::ApiLog().Queue(false, "Loading ...");
    InitInstance();
}

CQuobrix_SDKApp::~CQuobrix_SDKApp() { ExitInstance(); }

bool CQuobrix_SDKApp::InitInstance() {
    // The adapters' threads may still run when the client unloads the
    // library: its code stays until the process ends (a no-op where unloading
    // can stop them).
    platform::KeepLibraryLoaded();
    // Before the library's unload is registered (this object is made before
    // every other of the library but the logs).
    platform::OrderRuntimeCleanupBeforeUnload();
    std::snprintf(libraryPath, sizeof libraryPath, "%s", platform::LibraryFilePath().c_str());
    diag::DebugLog &log = diag::ApiLog();
    int wasLogging = log.EnableLogging();
    std::string executable = platform::ExecutablePath();
    // The load lines wait in the log's queue: they reach the file with the
    // first traced call that opens it.
    log.Queue(false, "%s", "");
    log.Queue(false, "%s", "################################  SESSION START  ################################");
    log.Queue(false, "Loading %s (v%s)", libraryPath, ProductVersion());
    log.Queue(false, "Loaded by %s)", executable.c_str());
    log.Queue(false, "SDK path is '%s'", firmware::SdkPath().c_str());
    if (!wasLogging) {
        log.DisableLogging();
    }
    ++instanceNumber;
    diag::SystemDebugOut("Quobrix.dll instance %d Loaded by %s", instanceNumber, executable.c_str());
    return true;
}

bool CQuobrix_SDKApp::ExitInstance() {
    diag::SystemDebugOut("CQuobrix_SDKApp::ExitInstance(): %s", platform::ExecutablePath().c_str());
    diag::DebugLog &log = diag::ApiLog();
    if (log.IsOpen() && log.WritableAtUnload()) {
        log.EnableLogging();
        log.WriteLineF("%s", "");
        log.WriteLineF("Unloading %s", libraryPath);
    }
    return true;
}

namespace {

// After the debug logs (built first, closed last), so that the unload lines
// come before the log's closing line.
__attribute__((init_priority(150))) CQuobrix_SDKApp theApp;

}  // namespace

}  // namespace qbx::app
