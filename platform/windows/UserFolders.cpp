// The user's folders through the known-folder service. That service does not
// look at the environment (USERPROFILE included), so QBX_DOCUMENTS_DIR and
// QBX_LOCAL_DATA_DIR, when they hold an absolute path, take the place of the
// documents and the local application data folder: for tests, and for users
// who keep the library's files elsewhere.
#include "platform/windows/UserFolders.h"

#include <shlobj.h>

#include <cctype>

#include "platform/Environment.h"
#include "platform/UserFolders.h"

namespace qbx::platform {
namespace win32 {

namespace {

struct FolderIds {
    GUID known;  // the known-folder service's identifier
    int shell;   // the shell-folder service's number
};

FolderIds IdsOf(Folder folder) {
    switch (folder) {
    case Folder::Documents:
        return {{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}}, CSIDL_PERSONAL};
    case Folder::LocalAppData:
        return {{0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}}, CSIDL_LOCAL_APPDATA};
    case Folder::ProgramFiles:
        break;
    }
    return {{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}}, CSIDL_PROGRAM_FILES};
}

}  // namespace

std::string KnownFolder(Folder folder) {
    FolderIds ids = IdsOf(folder);
    wchar_t *known = nullptr;
    HRESULT result = SHGetKnownFolderPath(ids.known, KF_FLAG_CREATE, nullptr, &known);
    std::string path = SUCCEEDED(result) && known ? Narrow(known) : std::string();
    CoTaskMemFree(known);
    if (path.empty()) {
        wchar_t shell[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, ids.shell | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, shell))) {
            path = Narrow(shell);
        }
    }
    return path;
}

bool IsAbsolutePath(const std::string &path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        separator(path[2])) {
        return true;
    }
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace win32

namespace {

// The longest folder path the system makes for a program that does not opt
// into long paths (room is left for a file name in it). A system that does
// not hold to it would spend minutes on a planted path of thousands of
// folders, one lookup of the whole path per folder made.
constexpr size_t kMaxFolderChars = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFolderW(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the folders that can be made begin: after "C:\" or after the share
// of "\\server\share\"; 0 for a relative path.
size_t RootLength(const std::wstring &path) {
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
        return 3;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t server = path.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos) {
            return path.size();
        }
        size_t share = path.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

std::string Overridden(const char *variable, win32::Folder id) {
    std::string folder = EnvironmentValue(variable);
    // A relative folder would follow the client's working folder: ignored.
    if (!folder.empty() && win32::IsAbsolutePath(folder)) {
        return MakeFolders(folder) ? folder : "";
    }
    return win32::KnownFolder(id);
}

}  // namespace

bool MakeFolders(const std::string &path) {
    if (path.empty()) {
        return false;
    }
    std::wstring wide = win32::Widen(path);
    if (IsFolderW(wide)) {
        return true;
    }
    if (wide.size() > kMaxFolderChars) {
        return false;
    }
    // One folder after the other from the top, in a loop.
    for (size_t at = RootLength(wide); at <= wide.size(); ++at) {
        if (at < wide.size() && !IsSeparator(wide[at])) {
            continue;
        }
        if (at == 0 || IsSeparator(wide[at - 1])) {
            continue;  // "a\\b", or a leading separator
        }
        std::wstring prefix = wide.substr(0, at);
        if (!IsFolderW(prefix) && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return IsFolderW(wide);
}

std::string DocumentsFolder() { return Overridden("QBX_DOCUMENTS_DIR", win32::Folder::Documents); }

std::string LocalDataFolder() { return Overridden("QBX_LOCAL_DATA_DIR", win32::Folder::LocalAppData); }

std::string ExecutablePath() { return win32::ModuleFileName(nullptr); }

std::string ExecutableBaseName() {
    std::string path = ExecutablePath();
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    name = name.substr(0, name.find('.'));
    return name.empty() ? "Unknown" : name;
}

}  // namespace qbx::platform
