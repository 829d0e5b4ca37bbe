// The multi-device loader dialog: lists the connected adapters and the
// firmware files of the SDK folder, and updates the one the user selects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/AdapterAccess.h"
#include "firmware/DialogView.h"
#include "firmware/FirmwareFiles.h"

namespace qbx::firmware {

struct DeviceEntry {
    std::string driver;        // "HID", or "HID(BSL)" in loader mode
    std::string serialNumber;  // or "Unknown"
    std::string type;          // "Quobrix", "Vantorb", "Unknown", "Old Firmware", "No Firmware"
    std::string firmware;      // "%d.%d.%d.%d" or "???"
    uint32_t flags = 0;
};

constexpr uint32_t kFlagQuobrix = 0x1;
constexpr uint32_t kFlagVantorb = 0x2;
constexpr uint32_t kFlagLoaderMode = 0x100;
constexpr uint32_t kFlagRunning = 0x200;
constexpr size_t kMaxDevices = 6;
constexpr size_t kMaxFirmwareItems = 50;
constexpr const char *kRecommended = " (recommended)";

// The adapters as the dialog lists them: at most six, those running
// firmware first (each opened on trial), then those in loader mode.
std::vector<DeviceEntry> BuildDeviceList(AdapterAccess &adapters);

class FirmwareLoaderDialog {
public:
    FirmwareLoaderDialog(DialogView &view, AdapterAccess &adapters) : view_(view), adapters_(adapters) {}
    void DoModal();

    const std::vector<DeviceEntry> &Devices() const { return devices_; }
    const std::vector<FW_LIST_ITEM> &FirmwareItems() const { return firmware_; }

private:
    void OnInitDialog();
    void Refresh();
    void OnUpdateFirmware();

    DialogView &view_;
    AdapterAccess &adapters_;
    std::vector<DeviceEntry> devices_;
    std::vector<FW_LIST_ITEM> firmware_;
    std::vector<std::string> comboTexts_;
    int selectedDevice_ = 0;
    int selectedFirmware_ = -1;
    bool closed_ = false;
};

}  // namespace qbx::firmware
