#include "platform/LibraryModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/UserFolders.h"

namespace qbx::platform {

std::string LibraryFilePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&LibraryFilePath), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return ExecutablePath();
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) {
        return resolved;
    }
    return info.dli_fname;
}

void KeepLibraryLoaded() {}

void OrderRuntimeCleanupBeforeUnload() {}

// Static objects are destroyed by exit() while the other threads still run,
// and by dlclose() outside any lock of the loader: the usual unload work
// (stopping and joining threads) is safe here.
bool ProcessEnding() { return false; }

}  // namespace qbx::platform
