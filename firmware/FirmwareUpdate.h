// Entry points of the firmware update, called when the user agrees to load
// the required firmware.
#pragma once

#include <cstdint>
#include <string>

namespace qbx::firmware {

constexpr uint32_t kRequiredVersion = 0x02060300;
constexpr const char *kRequiredVersionText = "2.6.3.0";

// Path of the firmware file of the required version in the SDK folder.
std::string RequiredFirmwarePath();
// The loader for one adapter (serial number, empty for one already waiting
// in its loader). Returns 0 or a negative status.
int RunSingleDeviceLoader(const std::string &firmwarePath, const std::string &serialNumber);
// The loader for any adapter, to at least minimumVersion.
int RunFirmwareUpdateDialog(int handle, uint32_t version, const char *path, uint32_t minimumVersion);

}  // namespace qbx::firmware
