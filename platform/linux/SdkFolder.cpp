#include "platform/SdkFolder.h"

#include "platform/Files.h"
#include "platform/LibraryModule.h"

namespace qbx::platform {
namespace {

// The data folder beside the installed library (<libdir>/../share/quobrix
// for the usual layout), wherever the installed tree was put; "" when this
// code does not run from an installed tree, e.g. from a build folder.
std::string InstalledDataFolder() {
#ifdef QBX_LIBDIR_TO_SDK
    std::string library = LibraryFilePath();
    size_t slash = library.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    std::string folder = JoinPath(library.substr(0, slash), QBX_LIBDIR_TO_SDK);
    return IsFolder(folder) ? folder : "";
#else
    return "";
#endif
}

}  // namespace

std::string InstalledSdkFolder() {
    std::string folder = InstalledDataFolder();
    return folder.empty() ? QBX_INSTALL_DATADIR : folder;
}

}  // namespace qbx::platform
