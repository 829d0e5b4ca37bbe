// Device arrival detection: the platform's arrivals and removals of USB
// devices, as device interface names, filtered by vendor and product ID and
// reported to the client (callback or posted record) or acted on by the
// library itself (close on removal, open on arrival).
//
// Events are handled on the library's own detection thread, in the order
// they came, started by the first enable and kept until the library unloads
// (StopDetection).
#pragma once

#include <cstdint>
#include <string>

namespace qbx::api {

// The parts of a device interface name ("...#vid_2047&pid_0301#serial#..."),
// taken from its lower-case form; IDs are 0 unless both are present.
struct InterfaceIds {
    int vendorId = 0;
    int productId = 0;
    std::string serialNumber;
};
InterfaceIds ParseInterfaceName(const std::string &interfaceName);

// The interface name of a USB device as the system forms it, for sources
// that know the fields only. instance stands in for the serial number of a
// device without one.
std::string InterfaceName(uint16_t vendorId, uint16_t productId, const std::string &serialNumber);

// Hands an arrival or removal to the detection thread; ignored until
// detection has been enabled once. Returns at once.
void PostDeviceChange(const std::string &interfaceName, bool arrival);

// Stops the detection thread for good once it has handled the event in hand
// (the library unloads); later events are ignored.
void StopDetection();

// True on the detection thread.
bool OnDetectionThread();

// Waits until the detection thread has handled every event posted before
// (tests and benchmarks); false when the limit passed first.
bool WaitDetectionIdle(int limitMs);

}  // namespace qbx::api
