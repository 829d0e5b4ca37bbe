#include "firmware/ButtonHelp.h"

#include "firmware/FirmwareFiles.h"
#include "platform/Files.h"

namespace qbx::firmware {

std::string ButtonHelpBitmapPath() {
    std::string folder = SdkPath();
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    std::string installed = folder + "Bitmaps/bsl_button_1010.bmp";
    // A library that was built but not installed has it in its sources.
    return platform::FileSize(installed) > 0 ? installed : QBX_RESOURCES_DIR "/bsl_button_1010.bmp";
}

void ShowButtonHelp(DialogView &view) {
    view.Open(dlg::kButtonHelp, "Quobrix BSL button (S1) location");
    view.Picture(dlg::kButtonHelp, dlg::kButtonHelpBitmap, ButtonHelpBitmapPath());
    for (;;) {
        DialogInput input = view.Wait(dlg::kButtonHelp, 1000);
        if (input.kind == DialogInput::Press && (input.control == dlg::kOk || input.control == dlg::kClose)) {
            break;
        }
    }
    view.Close(dlg::kButtonHelp);
}

}  // namespace qbx::firmware
