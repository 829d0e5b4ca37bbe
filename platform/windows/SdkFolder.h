// The Windows side of the SDK folder: the folder as the SDK's installer
// records it, in the uninstall entry of the installer's application id, value
// "Inno Setup: App Path".
#pragma once

#include <string>

#include "platform/windows/Win32.h"

namespace qbx::platform::win32 {

// The installer's application id (a GUID in braces): QBX_INSTALLER_APP_ID
// when set, else the id the build was configured with.
std::string InstallerAppId();

// The key path of the uninstall entry of an application id, under a root.
std::wstring UninstallKeyPath(const std::string &appId);

// The folder recorded in root's uninstall entry of the application id: the
// 32-bit view first (where a 32-bit installer writes on a 64-bit system),
// then the 64-bit one; empty when neither has it.
std::string UninstallEntryFolder(HKEY root, const std::string &appId);

}  // namespace qbx::platform::win32
