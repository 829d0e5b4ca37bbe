// The bootstrap loader as the firmware of a virtual USB device: family 3
// frames in 64-byte reports (report ID 0x3F, the frame's size, the frame),
// one reply report per USB frame. Starting the RAM loader and a restart send
// the device off the bus and back (as the RAM loader with the same ids, in
// the loader again, or in the application firmware of the image in flash).
#pragma once

#include <chrono>
#include <optional>

#include "virtual/BslLoader.h"
#include "virtual/FirmwareBehaviour.h"
#include "virtual/RequestQueue.h"

namespace qbx::virt {

class BslUsbFirmware final : public FirmwareBehaviour {
public:
    // programmed: the flash holds an application image of this version (an
    // adapter that was running it before it entered its loader): a version
    // record at 0x4400 and its vectors, so the erased-vector password is
    // refused, as on a programmed adapter.
    // flash: how long its flash work takes (the loader answers after it).
    // fullRom: its ROM carries out every command (see BslLoader::SetRomOnlyLoads).
    explicit BslUsbFirmware(std::optional<FirmwareVersion> programmed = std::nullopt, BslFlashTiming flash = {},
                            bool fullRom = false);

    uint16_t ProductId() const override { return 0x0200; }
    bool HasSerialNumber() const override { return false; }
    std::wstring ProductName() const override { return L"Quobrix BSL (virtual)"; }
    void OnOutputReport(Device &device, const uint8_t *report, size_t length, Clock::time_point at) override;
    void OnStart(Device &device, const std::optional<FirmwareVersion> &version) override;
    // One command at a time: while the loader works on one, its OUT
    // endpoint takes no other.
    Clock::time_point RoomAt(Clock::time_point now, int incoming) override { return queue_.RoomAt(now, incoming); }

    BslLoader &Loader() { return loader_; }
    // Off the bus after the RAM loader starts, and after a restart.
    void SetRestartDelay(std::chrono::microseconds delay) { restartDelay_ = delay; }
    // Off the bus at least this long when a restart boots the application
    // (the adapter's reenumerate_ms).
    void SetApplicationRestartDelay(std::chrono::microseconds delay) { applicationDelay_ = delay; }
    // The output reports received, as written (device locked to read them).
    const std::vector<Bytes> &Reports() const { return reports_; }
    void ClearReports() { reports_.clear(); }

private:
    BslLoader loader_;
    Device *device_ = nullptr;  // while a report is processed
    bool ramLoaderStarting_ = false;
    std::chrono::microseconds restartDelay_{std::chrono::milliseconds(200)};
    std::chrono::microseconds applicationDelay_{0};
    std::vector<Bytes> reports_;
    RequestQueue queue_{1};
};

}  // namespace qbx::virt
