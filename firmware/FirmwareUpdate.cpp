#include "firmware/FirmwareUpdate.h"

#include <cstdlib>

#include "diag/Trace.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {

std::string RequiredFirmwarePath() {
    const char *sdk = std::getenv("QBX_SDK_PATH");
    std::string base = sdk && *sdk ? sdk : QBX_INSTALL_DATADIR;
    return base + "/firmware/Quobrix_2_6_3_0.txt";
}

int RunSingleDeviceLoader(const std::string &, const std::string &) {
    QBX_TRACE("firmware update is not available in this build");
    return ERR_UNIMPLEMENTED_FUNCTION;
}

int RunFirmwareUpdateDialog(int, uint32_t, const char *, uint32_t) {
    QBX_TRACE("firmware update is not available in this build");
    return ERR_UNIMPLEMENTED_FUNCTION;
}

}  // namespace qbx::firmware
