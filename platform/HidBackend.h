// HID access behind a small interface: a backend lists, opens and watches the
// devices of one kind (the system's real adapters, the virtual adapters, the
// shared simulator's). The library's table of them is link/HidBackends.h.
// Paths are unique across backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/WakeEvent.h"

namespace qbx::platform {

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t releaseNumber = 0;
    bool hasSerialNumber = false;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Another process holds the device: it is there, but cannot be opened.
    bool inUseElsewhere = false;
};

// One open device. Write and Read may run at the same time on two threads.
// Neither wakes while it waits: a wait ends with its report, its time limit or
// Cancel. A failure fills the call's error (platform/HidError.h has the ones
// every backend shares); a call that succeeds leaves it alone.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // Writes one output report; returns the bytes written or -1. A report the
    // device does not take within timeoutMs fails (ETIMEDOUT); the call
    // returns at that limit even when the system still holds the report
    // (EBUSY for the reports that follow until it lets go).
    virtual int Write(const uint8_t *report, size_t length, int timeoutMs, Error &error) = 0;
    // Reads one input report, report ID first. Returns the bytes stored, 0
    // when nothing arrived within timeoutMs (below 0: no limit), -1 on error.
    // A report that arrives after a timeout is kept for the next call.
    virtual int Read(uint8_t *buffer, size_t length, int timeoutMs, Error &error) = 0;
    // Ends a Read or Write that is waiting, and every later one, with -1 and
    // ECANCELED (the device is being closed).
    virtual void Cancel() = 0;
    virtual size_t InputReportLength() const = 0;
};

// One arrival or removal of a backend's device. A removal may carry only the
// path: the system no longer has the rest.
struct HidDeviceEvent {
    bool arrived = false;
    HidDeviceInfo device;
};

// A backend's arrivals and removals, driven by one thread (the hot-plug
// monitor's): it calls Collect when Handle() is signalled or
// PollIntervalMs() has passed since the last call. Collect leaves Handle()
// unsignalled unless more events are waiting.
class HidDeviceWatch {
public:
    virtual ~HidDeviceWatch() = default;
    virtual const char *Kind() const = 0;              // "udev", "polling", "notifications", "events"
    virtual WaitHandle Handle() const = 0;             // kNoWaitHandle: none
    virtual int PollIntervalMs() const { return -1; }  // -1: only when readable
    // The devices present, listed after the watch began.
    virtual std::vector<HidDeviceInfo> Present() = 0;
    // The events waiting, oldest first; never blocks.
    virtual std::vector<HidDeviceEvent> Collect() = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual const char *Name() const = 0;
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    virtual bool OwnsPath(const std::string &path) const = 0;
    // null on failure, with error filled: EBUSY when another process holds
    // the device.
    virtual std::unique_ptr<HidConnection> Open(const std::string &path, Error &error) = 0;
    // Starts watching this backend's devices; null when it cannot.
    virtual std::unique_ptr<HidDeviceWatch> Watch() { return nullptr; }
};

// The platform's own backends, each defined beside its implementation: real
// adapters through the system's HID access (hidraw in
// platform/linux/HidBackend.cpp, the HID class driver in
// platform/windows/HidBackend.cpp), and on Linux the adapters of the shared
// simulator, a process of their own reached over its socket
// (platform/linux/SimBackend.cpp).
HidBackend &SystemHidBackend();
HidBackend &SimHidBackend();

}  // namespace qbx::platform
