// The virtual adapters as a HID backend: listed next to real adapters and
// opened through the same HID layer.
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/HidBackend.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

class VirtualConnection final : public platform::HidConnection {
public:
    explicit VirtualConnection(std::shared_ptr<VirtualAdapter> adapter)
        : adapter_(std::move(adapter)), generation_(adapter_->Generation()) {}

    int Write(const uint8_t *report, size_t length, int) override {
        if (cancelled_) {
            return Cancelled();
        }
        int n = adapter_->HostWrite(generation_, report, length);
        if (n < 0) {
            SetError(ENODEV, "The device is not connected.");
        }
        return n;
    }

    int Read(uint8_t *buffer, size_t length, int timeoutMs) override {
        if (cancelled_) {
            return Cancelled();
        }
        int n = adapter_->HostRead(generation_, buffer, length, timeoutMs);
        if (n < 0) {
            if (cancelled_) {
                return Cancelled();
            }
            SetError(ENODEV, "The device is not connected.");
        }
        return n;
    }

    void Cancel() override {
        cancelled_ = true;
        // A read in progress sees another generation and ends.
        generation_ = 0;
        adapter_->WakeReaders();
    }

    size_t InputReportLength() const override { return 64; }
    std::string LastError() const override {
        std::lock_guard lock(errorMutex_);
        return error_;
    }
    int LastErrorNumber() const override {
        std::lock_guard lock(errorMutex_);
        return errorNumber_;
    }

private:
    void SetError(int number, const char *text) {
        std::lock_guard lock(errorMutex_);
        errorNumber_ = number;
        error_ = text;
    }
    int Cancelled() {
        SetError(ECANCELED, "The I/O operation has been aborted.");
        return -1;
    }

    std::shared_ptr<VirtualAdapter> adapter_;
    std::atomic<uint64_t> generation_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex errorMutex_;
    std::string error_;
    int errorNumber_ = 0;
};

class VirtualBackend final : public platform::HidBackend {
public:
    const char *Name() const override { return "virtual"; }

    std::vector<platform::HidDeviceInfo> Enumerate() override {
        std::vector<platform::HidDeviceInfo> result;
        for (const auto &adapter : VirtualBus::Instance().Adapters()) {
            if (!adapter->Plugged()) {
                continue;
            }
            platform::HidDeviceInfo info;
            info.path = adapter->Path();
            info.vendorId = 0x2047;
            info.productId = adapter->ProductId();
            info.releaseNumber = 0x0100;
            info.hasSerialNumber = !adapter->InLoader();
            if (info.hasSerialNumber) {
                std::string serial = adapter->SerialNumber();
                info.serialNumber.assign(serial.begin(), serial.end());
            }
            info.manufacturer = L"Quobrix";
            info.product = adapter->InLoader() ? L"Quobrix BSL (virtual)" : L"Quobrix USB adapter (virtual)";
            info.usagePage = 0xFF00;
            info.usage = 1;
            result.push_back(std::move(info));
        }
        return result;
    }

    bool OwnsPath(const std::string &path) const override { return path.rfind("virtual:", 0) == 0; }

    std::unique_ptr<platform::HidConnection> Open(const std::string &path, std::string &error) override {
        auto adapter = VirtualBus::Instance().FindPath(path);
        if (!adapter || !adapter->Plugged()) {
            error = "The system cannot find the file specified.";
            return nullptr;
        }
        return std::make_unique<VirtualConnection>(adapter);
    }
};

}  // namespace
}  // namespace qbx::virt

qbx::platform::HidBackend &qbx::platform::VirtualHidBackend() {
    static virt::VirtualBackend backend;
    return backend;
}
