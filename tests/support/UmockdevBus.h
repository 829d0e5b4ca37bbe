// Emulated adapters on a fake hidraw bus: for each adapter the sysfs tree of
// a USB HID device (our vendor and product IDs, serial number, a 64-byte
// report descriptor with report ID 0x3F) and a device node that is a
// pseudo-terminal. The device side of the node is a virtual adapter (its USB
// device and firmware, through a host session), so the real hidraw backend is
// tested against the same contract as the virtual one. The fake bus follows
// the adapter's plug state: when it leaves the bus (unplugged, restarted, into
// its loader) the node goes, and when it comes back a node with its new
// identity (the loader: product 0x0200, no serial number) arrives.
//
// The process must run under the umockdev preload: call RunUnderUmockdev at
// the top of main.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/PlugFollower.h"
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
    std::shared_ptr<virt::VirtualAdapter> Plug(const std::string &entry);
    // The adapter leaves the bus; its node goes as the kernel removes one:
    // "remove" uevents, sysfs gone, the open node hung up. The adapter stays
    // for a later Replug.
    void Unplug(const std::string &serial);
    // The same adapter comes back under a new node.
    void Replug(const std::string &serial);
    // Returns once every plug change of the adapters so far is on the bus.
    void Settle();

    // The device's OUT endpoint stops taking reports (or takes them again).
    // As with usbhid, the node still polls writable and the host's write()
    // waits: it returns when the endpoint takes the report again, or fails
    // with ETIMEDOUT after the kernel's 5 s USB transfer timeout. While a
    // write waits, the host's reads of that node wait for it too (the
    // emulation serves one call of a descriptor at a time).
    void StallOut(const std::string &serial, bool stalled);
    // The device answers with sequence number 0 instead of its request's,
    // as an adapter that does not echo it.
    void EchoSequence(const std::string &serial, bool echo);

    // The node of a plugged adapter ("/dev/hidrawN").
    std::string Node(const std::string &serial) const;

private:
    struct Device;
    std::shared_ptr<virt::VirtualAdapter> ModelOf(const std::string &serial) const;
    bool Add(Device &device);     // busMutex_ held
    void Remove(Device &device);  // busMutex_ held
    void Follow(Device &device, const virt::PlugEvent &event);

    UMockdevTestbed *testbed_;
    std::string root_;
    int nextNumber_ = 0;
    mutable std::mutex busMutex_;  // the testbed and the nodes
    std::map<std::string, std::unique_ptr<Device>> devices_;
    PlugFollower follower_;  // takes busMutex_ for each change
};

}  // namespace qbx::test
