// Emulated adapters on a fake hidraw bus: for each adapter the sysfs tree of
// a USB HID device (our vendor and product IDs, serial number, a 64-byte
// report descriptor with report ID 0x3F) and a device node that is a
// pseudo-terminal. The device side of the node is played by the virtual
// adapter's firmware model, so the real hidraw backend is tested against the
// same contract as the virtual one.
//
// The process must run under the umockdev preload: call RunUnderUmockdev at
// the top of main.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "virtual/VirtualAdapter.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace qbx::test {

// Runs this program again under the umockdev preload (with the address
// sanitizer's runtime first when the program has it) unless it runs there
// already. Returns only in the preloaded process.
void RunUnderUmockdev(int argc, char **argv);

class UmockdevBus {
public:
    UmockdevBus();
    ~UmockdevBus();
    UmockdevBus(const UmockdevBus &) = delete;
    UmockdevBus &operator=(const UmockdevBus &) = delete;

    // Plugs an adapter described in QBX_VIRTUAL syntax ("SERIAL:latency_us=0",
    // "LOADER:bsl"); returns its firmware model, or null when the device could
    // not be made (the reason on standard error).
    std::shared_ptr<virt::VirtualAdapter> Plug(const std::string &spec);
    // Removes the device as the kernel does: "remove" uevent, sysfs gone, node
    // hung up. The model stays for a later Replug.
    void Unplug(const std::string &serial);
    // Plugs the same model in again under a new node.
    void Replug(const std::string &serial);

    // The device's OUT endpoint stops taking reports (or takes them again).
    void StallOut(const std::string &serial, bool stalled);
    // The device answers with sequence number 0 instead of its request's,
    // as an adapter that does not echo it.
    void EchoSequence(const std::string &serial, bool echo);

    // The node of a plugged adapter ("/dev/hidrawN").
    std::string Node(const std::string &serial) const;

private:
    struct Device;
    bool Add(Device &device);
    void Remove(Device &device);

    UMockdevTestbed *testbed_;
    std::string root_;
    int nextNumber_ = 0;
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

}  // namespace qbx::test
