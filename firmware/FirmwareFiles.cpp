#include "firmware/FirmwareFiles.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "firmware/FirmwareUpdate.h"

namespace qbx::firmware {
namespace {

std::mutex filesMutex;
// Built on first use: the library's load asks for the SDK folder before
// this file's own static objects exist.
std::string &SdkPathText() {
    static auto *text = new std::string;
    return *text;
}
bool sdkPathKnown = false;
std::vector<FW_LIST_ITEM> firmwareList;

std::string Join(std::string folder, const std::string &name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    return folder + name;
}

// Splits at any of the delimiters, runs of them counting as one.
const char *NextToken(const std::string &text, size_t &at, const char *delimiters, std::string &token) {
    at = text.find_first_not_of(delimiters, at);
    if (at == std::string::npos) {
        at = text.size();
        return nullptr;
    }
    size_t end = text.find_first_of(delimiters, at);
    if (end == std::string::npos) {
        end = text.size();
    }
    token = text.substr(at, end - at);
    at = end;
    return token.c_str();
}

// The data folder beside the installed library (<libdir>/../share/quobrix
// for the usual layout), wherever the installed tree was put; "" when this
// code does not run from an installed tree, e.g. from a build folder.
std::string InstalledDataFolder() {
#ifdef QBX_LIBDIR_TO_SDK
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&InstalledDataFolder), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return "";
    }
    char *resolved = realpath(info.dli_fname, nullptr);
    if (!resolved) {
        return "";
    }
    std::string library = resolved;
    std::free(resolved);
    size_t slash = library.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    std::string folder = Join(library.substr(0, slash), QBX_LIBDIR_TO_SDK);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return "";
    }
    return folder;
#else
    return "";
#endif
}

}  // namespace

std::string SdkPath() {
    std::lock_guard lock(filesMutex);
    std::string &sdkPath = SdkPathText();
    if (!sdkPathKnown) {
        const char *fromEnvironment = std::getenv("QBX_SDK_PATH");
        if (fromEnvironment && *fromEnvironment) {
            sdkPath = fromEnvironment;
        } else {
            sdkPath = InstalledDataFolder();
            if (sdkPath.empty()) {
                sdkPath = QBX_INSTALL_DATADIR;
            }
        }
        if (sdkPath.size() > kSdkPathSize - 1) {
            sdkPath.resize(kSdkPathSize - 1);
        }
        sdkPathKnown = true;
    }
    return sdkPath;
}

void ForgetSdkPath() {
    std::lock_guard lock(filesMutex);
    sdkPathKnown = false;
}

bool ParseFirmwareFileName(const std::string &name, uint32_t *version) {
    if (version) {
        *version = 0;
    }
    static const std::string prefix = "Quobrix_";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = name.substr(prefix.size());
    size_t at = 0;
    std::string token;
    const char *current = NextToken(rest, at, "_", token);
    uint32_t parts[4] = {};
    int numbers = 0;
    while (current && std::isdigit(static_cast<unsigned char>(current[0]))) {
        if (numbers == 4) {
            return false;
        }
        parts[numbers++] = static_cast<uint32_t>(std::strtoul(current, nullptr, 10));
        current = NextToken(rest, at, "_.", token);
    }
    if (numbers != 4 || !current || strcasecmp(current, "txt") != 0) {
        return false;
    }
    if (version) {
        *version = (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
    }
    return true;
}

std::string FirmwareFileName(uint32_t version) {
    char name[64];
    std::snprintf(name, sizeof name, "Quobrix_%d_%d_%d_%d.txt", static_cast<int>(version >> 24 & 0xFF),
                  static_cast<int>(version >> 16 & 0xFF), static_cast<int>(version >> 8 & 0xFF),
                  static_cast<int>(version & 0xFF));
    return name;
}

std::string FirmwareFolderPath(const std::string &name) { return Join(Join(SdkPath(), kFirmwareFolder), name); }

std::string RequiredFirmwarePath(uint32_t *version) {
    if (version) {
        *version = kRequiredVersion;
    }
    return FirmwareFolderPath(FirmwareFileName(kRequiredVersion));
}

std::string ScanFirmwareFolder(bool *searched) {
    std::string folder = Join(SdkPath(), kFirmwareFolder);
    std::vector<std::string> names;
    int error = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (fnmatch("Quobrix_*.txt", entry->d_name, FNM_CASEFOLD) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
        // A search that finds nothing fails as one that cannot start.
        if (names.empty()) {
            error = ENOENT;
        }
    } else {
        error = errno;
    }
    if (searched) {
        *searched = error == 0;
    }
    if (error != 0) {
        std::printf("FindFirstFile failed (%d)\n", error);
        std::fflush(stdout);
        return "";
    }
    // Directory order differs between file systems; name order does not.
    std::sort(names.begin(), names.end());
    std::vector<FW_LIST_ITEM> found;
    std::string best;
    uint32_t bestVersion = 0;
    for (const std::string &name : names) {
        uint32_t version = 0;
        if (!ParseFirmwareFileName(name, &version)) {
            continue;
        }
        found.push_back({name, version});
        if (best.empty() || version > bestVersion) {
            best = name;
            bestVersion = version;
        }
    }
    std::lock_guard lock(filesMutex);
    firmwareList = std::move(found);
    return best;
}

std::vector<FW_LIST_ITEM> FirmwareList() {
    std::lock_guard lock(filesMutex);
    return firmwareList;
}

}  // namespace qbx::firmware
