#include "firmware/FirmwareUpdate.h"

#include "diag/Trace.h"
#include "firmware/BslEngine.h"
#include "firmware/DialogView.h"
#include "firmware/FirmwareLoaderDialog.h"
#include "firmware/LoaderDialog.h"
#include "firmware/LoaderEngine.h"
#include "firmware/UpdateSequence.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/Prompt.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {

int RunSingleDeviceLoader(AdapterAccess &adapters, const std::string &firmwarePath, const std::string &serialNumber,
                          uint32_t fileVersion) {
    UpdateClaim claim;
    if (!claim.Held()) {
        QBX_TRACE("A firmware update is already running in this process; this one does not start");
        platform::Ask("Quobrix Firmware Update",
                      "Another firmware update is running.\r\n\nThe adapter was not changed; try again once that "
                      "update is done.",
                      platform::PromptButtons::Ok, platform::PromptKind::Warning);
        return kUpdateNotStarted;
    }
    LoaderEngine &engine = Engine();
    // The library's own update and a client's loader calls take turns.
    platform::MutexLock engineLock(BslEngine::Instance().Mutex());
    MemoryImage image;
    uint32_t version = fileVersion;
    if (UseBuiltInImage() || firmwarePath.empty()) {
        version = kRequiredVersion;
        image = engine.BuiltInFirmware();
        if (image.Empty()) {
            QBX_TRACE("No built-in firmware image in this build");
            return ERR_OPERATION_FAILED;
        }
    } else {
        std::string why = LoadFirmwareFile(firmwarePath, image);
        if (!why.empty()) {
            QBX_TRACE("%s", why.c_str());
            platform::Ask("Quobrix Firmware Update", why + "\r\n\nThe adapter was not changed.",
                          platform::PromptButtons::Ok, platform::PromptKind::Warning);
            return ERR_OPERATION_FAILED;
        }
    }
    std::unique_ptr<DialogView> view = MakeDialogView();
    LoaderDialog dialog(*view, engine, adapters, std::move(image), serialNumber, version);
    SetLoaderActive(true);
    bool succeeded = dialog.DoModal();
    SetLoaderActive(false);
    return succeeded ? 0 : ERR_OPERATION_FAILED;
}

void ShowFirmwareLoaderDialog(AdapterAccess &adapters) {
    std::unique_ptr<DialogView> view = MakeDialogView();
    FirmwareLoaderDialog dialog(*view, adapters);
    SetUseBuiltInImage(false);
    dialog.DoModal();
    SetUseBuiltInImage(true);
}

}  // namespace qbx::firmware
