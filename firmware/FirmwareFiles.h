// Where firmware comes from: the SDK folder, the firmware file names
// "Quobrix_%d_%d_%d_%d.txt" and the scan of the SDK's "Firmware" folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qbx::firmware {

// Capacity of the SDK path text, terminator included.
constexpr size_t kSdkPathSize = 260;
// The folder under the SDK folder that holds the firmware files.
constexpr const char *kFirmwareFolder = "Firmware";

// The SDK folder: QBX_SDK_PATH when set, else the folder the installation
// recorded (on Linux the data folder of the installed tree the library runs
// from, else the install prefix's data folder, e.g. for a build folder; on
// Windows the installer's uninstall entry, else the SDK's folder under the
// program files). Looked up on first use, then kept for the process; at most
// kSdkPathSize - 1 characters. The library's load looks it up first.
std::string SdkPath();
// For tests that point QBX_SDK_PATH elsewhere after the load: the next use
// looks the folder up again.
void ForgetSdkPath();

// One firmware file found on disk.
struct FW_LIST_ITEM {
    std::string fileName;  // without folder
    uint32_t version = 0;  // packed major << 24 | minor << 16 | build << 8 | revision
};

// True when name is "Quobrix_" followed by four decimal numbers and "txt"
// (in any letter case); *version gets the packed version, or 0.
bool ParseFirmwareFileName(const std::string &name, uint32_t *version = nullptr);
// "Quobrix_%d_%d_%d_%d.txt" of a packed version.
std::string FirmwareFileName(uint32_t version);
// The SDK folder, "Firmware", then name, joined as path components.
std::string FirmwareFolderPath(const std::string &name);
// The file of the firmware this library requires (2.6.3.0).
std::string RequiredFirmwarePath(uint32_t *version = nullptr);

// Searches the firmware folder for "Quobrix_*.txt", refills the process-wide
// list with the names that parse (in name order) and returns the name of the
// highest version (the first found of equal ones), or "". When the search
// cannot start, "FindFirstFile failed (%d)\n" goes to standard output and
// the list keeps what it held, and *searched (when given) becomes false.
std::string ScanFirmwareFolder(bool *searched = nullptr);
// A copy of the list the last scan filled.
std::vector<FW_LIST_ITEM> FirmwareList();

}  // namespace qbx::firmware
