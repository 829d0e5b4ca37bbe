// The loader over USB HID: one 64-byte report a frame each way (report ID
// 0x3F, the frame's size, the frame, 0xAC filler), 500 ms to write and 600 ms
// to read a report. Device paths are the HID backends' paths; a device is
// chosen by vendor and product ID and its index among the matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/BslTransport.h"

namespace qbx::link {
struct HidDevice;
}

namespace qbx::firmware {

constexpr int kUsbWriteWaitMs = 500;
constexpr int kUsbReadWaitMs = 600;
constexpr uint8_t kUsbReportId = 0x3F;
constexpr uint8_t kUsbFiller = 0xAC;
constexpr int kUsbReportLength = 64;
// Failure codes left in a reply's size.
constexpr int kUsbNotOpen = 2;
constexpr int kUsbReadTimeout = 4;
constexpr int kUsbReadFailed = 5;

struct UsbParameters {
    int vendorId = 0x2047;
    int productId = 0x0200;
    int deviceIndex = 0;
};
// "VID=%x", "PID=%x", "DEVICEINDEX=%x" parts separated by commas; missing
// values keep their defaults.
UsbParameters ParseUsbParameters(const char *text);
// Present HID devices with these IDs (the first 128 interfaces listed).
int CountUsbDevices(int vendorId, int productId);
// Their paths, in the order DEVICEINDEX counts them.
std::vector<std::string> UsbDevicePaths(int vendorId, int productId);

class BslUsbTransport final : public BslTransport {
public:
    ~BslUsbTransport() override;
    int Open(const char *parameters) override;
    int Close() override;
    int Send(const BslFrame &frame) override;
    int Receive(BslFrame &reply) override;
    void SetTrace(bool on) override { trace_ = on; }
    int FrameCapacity() const override { return kUsbReportLength - 2; }
    bool LastReceiveFailed() const override { return receiveFailed_; }
    // The USB loader speaks the framed protocol only.
    bool Carries(int family) const override { return family != 2; }

private:
    void DiscardWaitingReports();

    link::HidDevice *device_ = nullptr;
    bool trace_ = false;
    bool receiveFailed_ = false;
    int openVendorId_ = 0;
    int openProductId_ = 0;
};

}  // namespace qbx::firmware
