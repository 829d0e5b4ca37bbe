#include "firmware/FirmwareFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "diag/Trace.h"
#include "firmware/FirmwareState.h"
#include "firmware/FirmwareUpdate.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/SdkFolder.h"

namespace qbx::firmware {
namespace {

FirmwareFilesState &Files() { return TheFirmwareState().files; }

bool SameLetters(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// "Quobrix_*.txt" in any letter case, as the system's file search matches it.
bool LooksLikeFirmwareFile(const std::string &name) {
    static const std::string prefix = "Quobrix_";
    static const std::string suffix = ".txt";
    return name.size() >= prefix.size() + suffix.size() &&
           std::equal(prefix.begin(), prefix.end(), name.begin(), SameLetters) &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()), SameLetters);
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

}  // namespace

std::string SdkPath() {
    FirmwareFilesState &files = Files();
    platform::MutexLock lock(files.mutex);
    std::string &sdkPath = files.sdkPath;
    if (!files.sdkPathKnown) {
        sdkPath = platform::EnvironmentValue("QBX_SDK_PATH");
        if (sdkPath.empty()) {
            sdkPath = platform::InstalledSdkFolder();
        }
        if (sdkPath.size() > kSdkPathSize - 1) {
            sdkPath.resize(kSdkPathSize - 1);
        }
        files.sdkPathKnown = true;
    }
    return sdkPath;
}

void ForgetSdkPath() {
    FirmwareFilesState &files = Files();
    platform::MutexLock lock(files.mutex);
    files.sdkPathKnown = false;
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
    if (numbers != 4 || !current || std::string_view(current).size() != 3 ||
        !std::equal(current, current + 3, "txt", SameLetters)) {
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

std::string FirmwareFolderPath(const std::string &name) {
    return platform::JoinPath(platform::JoinPath(SdkPath(), kFirmwareFolder), name);
}

std::string RequiredFirmwarePath(uint32_t *version) {
    if (version) {
        *version = kRequiredVersion;
    }
    return FirmwareFolderPath(FirmwareFileName(kRequiredVersion));
}

std::string ScanFirmwareFolder(bool *searched) {
    std::string folder = platform::JoinPath(SdkPath(), kFirmwareFolder);
    std::vector<std::string> entries;
    platform::Error error;
    bool listed = platform::ListFolder(folder, entries, error);
    std::vector<std::string> names;
    for (std::string &entry : entries) {
        if (LooksLikeFirmwareFile(entry)) {
            names.push_back(std::move(entry));
        }
    }
    // A search that finds nothing fails as one that cannot start.
    if (listed && names.empty()) {
        error = platform::Failure("FindFirstFile", ENOENT, "no firmware file in " + folder);
        listed = false;
    }
    if (searched) {
        *searched = listed;
    }
    if (!listed) {
        QBX_TRACE("FindFirstFile failed (%d)", static_cast<int>(error.code));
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
    FirmwareFilesState &files = Files();
    platform::MutexLock lock(files.mutex);
    files.firmwareList = std::move(found);
    return best;
}

std::vector<FW_LIST_ITEM> FirmwareList() {
    FirmwareFilesState &files = Files();
    platform::MutexLock lock(files.mutex);
    return files.firmwareList;
}

}  // namespace qbx::firmware
