// The bodies of the exports that the library also runs for itself (the
// loader dialogs through api/AdapterAccess.h, the open path's update): each
// export of these names is a thin wrapper over its body here. A body writes
// the frame's lines under the export's name, so the debug log reads the same
// whether a client or the library made the call.
#pragma once

namespace qbx::api::body {

// api/Controllers.cpp
int qbxFindControllers();
int qbxFindControllersBSL(int mode);
int qbxGetSerialNumber(int index, char *szSerialNumber);
int qbxOpen(const char *szSerialNumber);
int qbxClose(int handle);
int qbxStatus_GetControllerType();
int qbxSuppressFirmwareCheck(int flag);

// api/board.cpp
int qbxFirmwareVersion_Read(int handle, char *szVersion, int bufsize);
int qbxInvokeBSL(int handle);

// api/firmware_update.cpp
int DoFirmwareUpdate(unsigned int dwVersion, const char *szPath, const char *szSerialNumber);
int DoFirmwareUpdateDlg(int nHandle, unsigned int dwVersion, const char *szPath, unsigned int dwMinVersion);
int SetFirmwareDebugMode(int nHandle, int mode);

}  // namespace qbx::api::body
