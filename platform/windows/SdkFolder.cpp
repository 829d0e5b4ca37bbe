#include "platform/windows/SdkFolder.h"

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/SdkFolder.h"
#include "platform/windows/UserFolders.h"

#ifndef QBX_INSTALLER_APP_ID
#  error "QBX_INSTALLER_APP_ID (the installer's application id) is set by the build"
#endif

namespace qbx::platform {
namespace win32 {
namespace {

// The value's text, at most this many characters.
constexpr DWORD kMaxValueChars = 260;

std::string ReadFolderValue(HKEY key) {
    wchar_t value[kMaxValueChars + 1] = {};
    DWORD type = 0;
    DWORD bytes = kMaxValueChars * sizeof(wchar_t);
    LSTATUS status =
        RegQueryValueExW(key, L"Inno Setup: App Path", nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return "";
    }
    // The stored text need not end in a terminator.
    value[bytes / sizeof(wchar_t)] = L'\0';
    std::wstring text = value;
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[4 * kMaxValueChars] = {};
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, sizeof expanded / sizeof expanded[0]);
        if (n == 0 || n > sizeof expanded / sizeof expanded[0]) {
            return "";
        }
        text = expanded;
    }
    return Narrow(text);
}

}  // namespace

std::string InstallerAppId() {
    std::string id = EnvironmentValue("QBX_INSTALLER_APP_ID");
    return id.empty() ? QBX_INSTALLER_APP_ID : id;
}

std::wstring UninstallKeyPath(const std::string &appId) {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Widen(appId) + L"_is1";
}

std::string UninstallEntryFolder(HKEY root, const std::string &appId) {
    if (appId.empty() || appId.find_first_of("\\/") != std::string::npos) {
        return "";  // an id names one key below the uninstall entries
    }
    std::wstring path = UninstallKeyPath(appId);
    // Only read: the entry belongs to the installer, and a user without
    // administrator rights could not open it for writing.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
            continue;
        }
        std::string folder = ReadFolderValue(key);
        RegCloseKey(key);
        if (!folder.empty()) {
            return folder;
        }
    }
    return "";
}

}  // namespace win32

// The machine's entry of an installation for all users, else the user's
// own (an installation for the current user only); else the SDK's folder
// under the program files.
std::string InstalledSdkFolder() {
    std::string appId = win32::InstallerAppId();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::string folder = win32::UninstallEntryFolder(root, appId);
        if (!folder.empty()) {
            return folder;
        }
    }
    std::string programs = win32::KnownFolder(win32::Folder::ProgramFiles);
    return JoinPath(programs.empty() ? "C:\\Program Files" : programs, "ZQ Quobrix SDK");
}

}  // namespace qbx::platform
