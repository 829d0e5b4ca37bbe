// A firmware behind a virtual USB device. The device (UsbDevice) keeps what
// the USB side has: identity, the report queues and their frame timing,
// faults and plug state. The firmware behind it only sees output reports and
// answers with input reports; it decides which product ID and serial number
// the device shows while it runs, and it may send the device off the bus to
// come back running the other firmware (loader entry, restart).
//
// A device has two slots: the application firmware and the bootstrap
// loader. Both live as long as the device, so what one of them keeps (the
// loader's flash) is there again after a swap.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qbx::virt {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

enum class Firmware { Application, Loader };

// major, minor, build, revision
using FirmwareVersion = std::array<uint8_t, 4>;

// What a firmware may do with its device. Every call is made from inside a
// FirmwareBehaviour callback, with the device locked.
class Device {
public:
    // The time of the USB frame after t (t itself when the device models no
    // latency).
    virtual Clock::time_point NextFrame(Clock::time_point t) const = 0;
    // Queues one input report (report ID first, any length), handed to the
    // host at due or the first read after it. Reports due at the same time
    // leave in the order they were queued. A report that yields (a packet
    // the firmware sends on its own whenever the link is free: a stream's,
    // a count's, an event's) lets every report that does not yield and is
    // due by the next free frame go first, so a reply does not wait behind
    // a stream the link is behind with.
    virtual void SendReport(Clock::time_point due, Bytes report, bool yields = false) = 0;
    // Withdraws the input reports not yet read for which which(report) holds.
    virtual void WithdrawReports(const std::function<bool(const Bytes &report)> &which) = 0;
    // Drops off the bus now (open handles are lost, queued input reports
    // discarded) and comes back after delay running next. A version given
    // with Firmware::Application is what the application reports from then
    // on (the version record of the image the loader booted).
    virtual void Reenumerate(Firmware next, std::chrono::microseconds delay,
                             std::optional<FirmwareVersion> version = std::nullopt) = 0;
    // The device's own serial number (shown only while a firmware with one runs).
    virtual std::string SerialNumber() const = 0;

protected:
    ~Device() = default;
};

class FirmwareBehaviour {
public:
    virtual ~FirmwareBehaviour() = default;

    // The identity the device shows while this firmware runs (vendor 0x2047).
    virtual uint16_t ProductId() const = 0;
    virtual bool HasSerialNumber() const = 0;
    virtual std::wstring ProductName() const = 0;

    // One output report from the host, report ID first, as the host wrote
    // it; at is the USB frame it arrived in. Device locked.
    virtual void OnOutputReport(Device &device, const uint8_t *report, size_t length, Clock::time_point at) = 0;

    // When the firmware can take another output report, incoming reports
    // being on their way to it already (see RequestQueue::RoomAt); until then
    // its OUT endpoint takes none. Device locked.
    virtual Clock::time_point RoomAt(Clock::time_point now, int incoming) {
        (void)incoming;
        return now;
    }

    // The device has come on the bus running this firmware (device locked).
    // version: see Device::Reenumerate.
    virtual void OnStart(Device &device, const std::optional<FirmwareVersion> &version) {
        (void)device;
        (void)version;
    }
    // The device is leaving the bus while this firmware runs (device locked).
    virtual void OnStop(Device &device) { (void)device; }
};

struct AdapterOptions;

// The bootstrap loader of every virtual adapter, made once per adapter.
// Defined by the loader's own source.
std::unique_ptr<FirmwareBehaviour> MakeBootstrapLoader(const AdapterOptions &options);

}  // namespace qbx::virt
