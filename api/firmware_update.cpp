// The firmware update exports: the update question and the loader dialogs,
// the firmware debug mode, the default update mode and the SDK folder.
#include <cstdio>
#include <string>

#include "api/AdapterAccess.h"
#include "api/ExportBodies.h"
#include "api/Frame.h"
#include "api/Library.h"
#include "firmware/ClientView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/Prompt.h"

using namespace qbx;
using qbx::api::Frame;
using qbx::api::Guarded;
using qbx::api::InFrame;

namespace {

const char *OrEmpty(const char *text) { return text ? text : ""; }

}  // namespace

namespace qbx::api::body {

int DoFirmwareUpdate(unsigned int dwVersion, const char *szPath, const char *szSerialNumber) {
    return InFrame()
        .Enter("DoFirmwareUpdate(dwVersion=0x%04X, szPath=%s, szSerialNumber=%s)", dwVersion, OrEmpty(szPath),
               OrEmpty(szSerialNumber))
        .Run([&](Frame &f) {
            int parts[4] = {static_cast<int>(dwVersion >> 24 & 0xFF), static_cast<int>(dwVersion >> 16 & 0xFF),
                            static_cast<int>(dwVersion >> 8 & 0xFF), static_cast<int>(dwVersion & 0xFF)};
            char text[256];
            if (dwVersion > 0x01FFFFFF) {
                std::snprintf(text, sizeof text,
                              "Ready to update the firmware to version %d.%d.%d.%d.\r\n\nAre you sure you want to "
                              "update the firmware to this version?",
                              parts[0], parts[1], parts[2], parts[3]);
            } else {
                std::snprintf(text, sizeof text,
                              "Firmware version %d.%d.%d.%d is deprecated and no longer supported.\r\n\nAre you "
                              "sure you want to load this version of firmware?",
                              parts[0], parts[1], parts[2], parts[3]);
            }
            platform::PromptAnswer answer =
                platform::Ask("Quobrix Firmware Update", text, platform::PromptButtons::YesNo);
            if (answer != platform::PromptAnswer::Yes) {
                return f.Return(0);
            }
            api::LibraryAdapters adapters;
            if (firmware::RunSingleDeviceLoader(adapters, OrEmpty(szPath), OrEmpty(szSerialNumber), dwVersion) ==
                firmware::kUpdateNotStarted) {
                return f.Return(0);  // told that another update runs: as if declined
            }
            return f.Return(1);
        });
}

int DoFirmwareUpdateDlg(int nHandle, unsigned int dwVersion, const char *szPath, unsigned int dwMinVersion) {
    return InFrame()
        .Enter("DoFirmwareUpdateDlg(nHandle=%d, dwVersion=0x%04X, szPath=%s, dwMinVersion=0x%04X)", nHandle,
               dwVersion, OrEmpty(szPath), dwMinVersion)
        .Run([&](Frame &f) {
            qbxClose(nHandle);
            api::LibraryAdapters adapters;
            firmware::ShowFirmwareLoaderDialog(adapters);
            return f.Return(ERR_OPERATION_FAILED);
        });
}

int SetFirmwareDebugMode(int nHandle, int mode) {
    return InFrame().Enter("SetFirmwareDebugMode(nHandle=0x%08X, mode=%d)", nHandle, mode).Run([&](Frame &f) {
        int previous = firmware::ExchangeFirmwareDebugMode(mode);
        if (mode >= 0 && mode <= 0xFFFF) {
            if (!f.CheckHandle(nHandle)) {
                return f.Exit(ERR_INVALID_HANDLE);
            }
            f.Conn().PutByte(mode >> 8 & 0xFF).PutByte(mode & 0xFF).PutByte(0).PutByte(0);
            // The adapter changes its mode without an answer to wait for.
            f.Send(link::Cmd_FirmwareDebugMode);
        }
        return f.Return(previous);
    });
}

}  // namespace qbx::api::body

extern "C" {

QBX_API int QBX_CALL DoFirmwareUpdate(unsigned int dwVersion, const char *szPath, const char *szSerialNumber) {
    return api::body::DoFirmwareUpdate(dwVersion, szPath, szSerialNumber);
}

QBX_API int QBX_CALL DoFirmwareUpdateDlg(int nHandle, unsigned int dwVersion, const char *szPath,
                                         unsigned int dwMinVersion) {
    return api::body::DoFirmwareUpdateDlg(nHandle, dwVersion, szPath, dwMinVersion);
}

QBX_API int QBX_CALL SetFirmwareDebugMode(int nHandle, int mode) {
    return api::body::SetFirmwareDebugMode(nHandle, mode);
}

QBX_API unsigned int QBX_CDECL SetDefaultFirmwareUpdateMode(unsigned int mode) {
    return Guarded([&] {
        api::ControllerState &state = api::TheLibrary().controllers;
        platform::MutexLock lock(state.mutex);
        state.defaultUpdateMode = static_cast<int>(mode);
        return mode;
    });
}

QBX_API char *QBX_CALL qbxGetSDKPath(char *szPath) {
    return Guarded([&]() -> char * {
        if (szPath) {
            std::snprintf(szPath, firmware::kSdkPathSize, "%s", firmware::SdkPath().c_str());
        }
        return szPath;
    });
}

QBX_API void QBX_CALL qbxDialog_SetHandler(qbxDialogHandler handler, void *context) {
    Guarded([&] { firmware::SetDialogHandler(handler, context); });
}

}  // extern "C"
