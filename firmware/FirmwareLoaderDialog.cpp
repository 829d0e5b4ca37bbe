#include "firmware/FirmwareLoaderDialog.h"

#include <strings.h>

#include <cstdio>

#include "diag/Trace.h"
#include "firmware/UpdateState.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {
namespace {

// Trial opens must not ask for firmware updates: the marker above 0xFFFF
// tells the open path so, and sends nothing to any adapter.
constexpr int kTrialOpenMode = 0x10000;

}  // namespace

std::vector<DeviceEntry> BuildDeviceList(AdapterAccess &adapters) {
    std::vector<DeviceEntry> devices;
    int running = adapters.ListAdapters();
    // The trial opens list again; take the serial numbers of this listing first.
    std::vector<std::string> serials;
    for (int i = 0; i < running; ++i) {
        serials.push_back(adapters.SerialAt(i));
    }
    for (const std::string &serial : serials) {
        if (devices.size() >= kMaxDevices) {
            break;
        }
        DeviceEntry entry{"HID", serial.empty() ? "Unknown" : serial, "", "???", kFlagRunning};
        int previous = adapters.SetDebugMode(kTrialOpenMode);
        int handle = serial.empty() ? ERR_OPEN_FAILED : adapters.Open(serial);
        adapters.SetDebugMode(previous);
        if (handle <= 0) {
            entry.type = "Old Firmware";
            entry.flags = 0;
        } else {
            int type = adapters.ControllerType();
            if (type == 1) {
                entry.type = "Quobrix";
                entry.flags |= kFlagQuobrix;
            } else if (type == 2) {
                entry.type = "Vantorb";
                entry.flags |= kFlagVantorb;
            } else {
                entry.type = "Unknown";
            }
            uint32_t version = 0;
            if (adapters.FirmwareVersion(handle, version)) {
                char text[20];
                std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24 & 0xFF, version >> 16 & 0xFF,
                              version >> 8 & 0xFF, version & 0xFF);
                entry.firmware = text;
            }
            adapters.Close(handle);
        }
        devices.push_back(entry);
    }
    int loaders = adapters.ListLoaders();
    for (int i = 0; i < loaders && devices.size() < kMaxDevices; ++i) {
        std::string serial = adapters.SerialAt(i);
        devices.push_back({"HID(BSL)", serial.empty() ? "Unknown" : serial, "No Firmware", "???", kFlagLoaderMode});
    }
    return devices;
}

void FirmwareLoaderDialog::DoModal() {
    OnInitDialog();
    while (!closed_) {
        DialogInput input = view_.Wait(dlg::kFirmwareLoader, 1000);
        if (input.kind == DialogInput::Select) {
            if (input.control == dlg::kDeviceList && input.index >= 0 &&
                input.index < static_cast<int>(devices_.size())) {
                selectedDevice_ = input.index;
            } else if (input.control == dlg::kFirmwareCombo && input.index >= 0 &&
                       input.index < static_cast<int>(comboTexts_.size())) {
                selectedFirmware_ = input.index;
            }
            continue;
        }
        if (input.kind != DialogInput::Press) {
            continue;
        }
        switch (input.control) {
        case dlg::kRefreshButton:
            Refresh();
            break;
        case dlg::kLoaderUpdateButton:
            OnUpdateFirmware();
            break;
        case dlg::kClose:
            closed_ = true;
            break;
        default:
            break;
        }
    }
    view_.Close(dlg::kFirmwareLoader);
}

void FirmwareLoaderDialog::OnInitDialog() {
    view_.Open(dlg::kFirmwareLoader, "Quobrix Firmware Loader");
    selectedDevice_ = 0;
    view_.SetText(dlg::kFirmwareLoader, dlg::kInstructions,
                  "Select the device for which you want to update the firmware, then click the Update Firmware "
                  "button.");
    view_.SetText(dlg::kFirmwareLoader, dlg::kRefreshButton, "Refresh List");
    view_.SetText(dlg::kFirmwareLoader, dlg::kLoaderUpdateButton, "Update Firmware");
    view_.SetText(dlg::kFirmwareLoader, dlg::kClose, "Done");
    view_.AddRow(dlg::kFirmwareLoader, dlg::kDeviceList, -1, "#\tType\tSerial Number\tFirmware\tDriver");
    Refresh();
}

void FirmwareLoaderDialog::Refresh() {
    devices_ = BuildDeviceList(adapters_);
    view_.ClearList(dlg::kFirmwareLoader, dlg::kDeviceList);
    for (size_t i = 0; i < devices_.size(); ++i) {
        const DeviceEntry &d = devices_[i];
        view_.AddRow(dlg::kFirmwareLoader, dlg::kDeviceList, static_cast<int>(i),
                     std::to_string(i) + "\t" + d.type + "\t" + d.serialNumber + "\t" + d.firmware + "\t" + d.driver);
    }
    selectedDevice_ = 0;
    view_.Select(dlg::kFirmwareLoader, dlg::kDeviceList, 0);

    bool searched = false;
    std::string best = ScanFirmwareFolder(&searched);
    // A failed search leaves the list as it was, but offers nothing.
    firmware_ = searched ? FirmwareList() : std::vector<FW_LIST_ITEM>{};
    if (firmware_.size() > kMaxFirmwareItems) {
        firmware_.resize(kMaxFirmwareItems);
    }
    comboTexts_.clear();
    selectedFirmware_ = -1;
    view_.ClearList(dlg::kFirmwareLoader, dlg::kFirmwareCombo);
    for (const FW_LIST_ITEM &item : firmware_) {
        std::string text = item.fileName;
        if (!best.empty() && strcasecmp(item.fileName.c_str(), best.c_str()) == 0) {
            text += kRecommended;
            selectedFirmware_ = static_cast<int>(comboTexts_.size());
        }
        view_.AddRow(dlg::kFirmwareLoader, dlg::kFirmwareCombo, static_cast<int>(comboTexts_.size()), text);
        comboTexts_.push_back(text);
    }
    if (selectedFirmware_ >= 0) {
        view_.Select(dlg::kFirmwareLoader, dlg::kFirmwareCombo, selectedFirmware_);
    }
}

void FirmwareLoaderDialog::OnUpdateFirmware() {
    bool blocked = false;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (static_cast<int>(i) != selectedDevice_ && devices_[i].flags & kFlagLoaderMode) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "Device #%d is in BSL mode and may interfere with the firmware update of the selected "
                          "device.\n\nPlease disconnect device #%d and try again.",
                          static_cast<int>(i), static_cast<int>(i));
            view_.Notice(dlg::kFirmwareLoader, "Quobrix Firmware Loader", text);
            blocked = true;
        }
    }
    if (blocked) {
        return;
    }
    if (selectedDevice_ < 0 || selectedDevice_ >= static_cast<int>(devices_.size())) {
        view_.Notice(dlg::kFirmwareLoader, "Quobrix Firmware Loader", "There is no device to update.");
        return;
    }
    const DeviceEntry &device = devices_[static_cast<size_t>(selectedDevice_)];
    // An adapter in its loader has no serial number to send it there by or
    // to wait for ("Unknown" is only what the list shows).
    std::string serial = device.flags & kFlagLoaderMode ? "" : device.serialNumber;
    std::string name;
    uint32_t version = 0;
    if (selectedFirmware_ >= 0) {
        name = comboTexts_[static_cast<size_t>(selectedFirmware_)];
        size_t cut = name.find(kRecommended);
        if (cut != std::string::npos) {
            name.erase(cut);
        }
        version = firmware_[static_cast<size_t>(selectedFirmware_)].version;
    }
    closed_ = true;  // the close request posted before the update starts
    std::string path = UseBuiltInImage() ? "" : FirmwareFolderPath(name);
    adapters_.OfferUpdate(version, path, serial);
}

}  // namespace qbx::firmware
