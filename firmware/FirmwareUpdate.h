// Entry points of the firmware update, called when the user agrees to load
// firmware: the single-device loader for one adapter, and the multi-device
// loader dialog.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/AdapterAccess.h"
#include "firmware/FirmwareFiles.h"

namespace qbx::firmware {

constexpr uint32_t kRequiredVersion = 0x02060300;
constexpr const char *kRequiredVersionText = "2.6.3.0";

// The loader for one adapter (serial number; empty for one already waiting
// in its loader), reached through adapters, writing the file at firmwarePath, or the built-in firmware
// while UseBuiltInImage() holds or the path is empty. A file that cannot be
// used is refused with a notice before any adapter is touched. fileVersion
// is the version the file holds (the built-in firmware holds the required
// one). Only one update runs in a process at a time: a second caller is told
// so and gets kUpdateNotStarted, as if it had declined. Returns 0 when the
// adapter came back running the new firmware, else ERR_OPERATION_FAILED.
constexpr int kUpdateNotStarted = 1;
int RunSingleDeviceLoader(AdapterAccess &adapters, const std::string &firmwarePath, const std::string &serialNumber,
                          uint32_t fileVersion = kRequiredVersion);
// The multi-device loader dialog over adapters, with UseBuiltInImage() off
// while it is shown.
void ShowFirmwareLoaderDialog(AdapterAccess &adapters);

}  // namespace qbx::firmware
