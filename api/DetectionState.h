// What device detection keeps, as the system keeps it in its message-only
// window and around it: created by the first enable and kept for the life
// of the library context, which stops its thread before it is retired.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/Notify.h"
#include "quobrix/quobrix.h"

namespace qbx::api {

constexpr int kDefaultDetectVendor = 0x2047;
constexpr int kDefaultDetectProduct = 0x0301;

struct DeviceChange {
    std::string interfaceName;
    bool arrival = false;
};

struct Detection {
    platform::Mutex mutex;                   // guards every field below but the two other locks
    bool created GUARDED_BY(mutex) = false;  // the detection thread runs
    int connected GUARDED_BY(mutex) = 0;
    int vendorFilter GUARDED_BY(mutex) = kDefaultDetectVendor;
    int productFilter GUARDED_BY(mutex) = kDefaultDetectProduct;
    bool active GUARDED_BY(mutex) = false;  // notifications registered, OnDeviceChange set
    qbxDeviceDetectCallback clientCallback GUARDED_BY(mutex) = nullptr;
    platform::Window clientWindow GUARDED_BY(mutex) = 0;  // 0: none
    int messageNumber GUARDED_BY(mutex) = 0;
    // Held by the detection thread while it posts to the client's window
    // (never blocks): a change of the window waits for a post in hand, so
    // that nothing reaches the old window once the change has returned.
    platform::Mutex delivery;
    // One change of the registration at a time, so that two enabling
    // threads subscribe once. Never held by the monitor's thread.
    platform::Mutex registration;

    std::condition_variable changed;
    std::deque<DeviceChange> queue GUARDED_BY(mutex);
    uint64_t posted GUARDED_BY(mutex) = 0;
    uint64_t handled GUARDED_BY(mutex) = 0;
    bool stopping GUARDED_BY(mutex) = false;
    std::thread thread GUARDED_BY(mutex);
    std::thread::id threadId GUARDED_BY(mutex);
};

// The subscription of detection to the platform's hot-plug monitor.
struct DeviceEventSubscription {
    platform::Mutex mutex;         // guards id
    int id GUARDED_BY(mutex) = 0;  // 0: none
};

}  // namespace qbx::api
