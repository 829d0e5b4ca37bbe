#include "app/FirmwareHooks.h"

#include <atomic>
#include <cstdlib>

namespace qbx::app {
namespace {

std::atomic<bool> loaderActive{false};

}  // namespace

const std::string &SdkFolder() {
    static const std::string *path = new std::string([] {
        const char *sdk = std::getenv("QBX_SDK_PATH");
        return std::string(sdk && *sdk ? sdk : QBX_INSTALL_DATADIR);
    }());
    return *path;
}

bool LoaderActive() { return loaderActive.load(); }

void SetLoaderActive(bool active) { loaderActive = active; }

}  // namespace qbx::app
