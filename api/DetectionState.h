// What device detection keeps, as the system keeps it in its message-only
// window and around it: created by the first enable and kept for the life
// of the library context, which stops its thread before it is retired.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
    std::mutex mutex;      // guards every field below but the two other locks
    bool created = false;  // the detection thread runs
    int connected = 0;
    int vendorFilter = kDefaultDetectVendor;
    int productFilter = kDefaultDetectProduct;
    bool active = false;  // notifications registered, OnDeviceChange set
    qbxDeviceDetectCallback clientCallback = nullptr;
    platform::Window clientWindow = 0;  // 0: none
    int messageNumber = 0;
    // Held by the detection thread while it posts to the client's window
    // (never blocks): a change of the window waits for a post in hand, so
    // that nothing reaches the old window once the change has returned.
    std::mutex delivery;
    // One change of the registration at a time, so that two enabling
    // threads subscribe once. Never held by the monitor's thread.
    std::mutex registration;

    std::condition_variable changed;
    std::deque<DeviceChange> queue;
    uint64_t posted = 0;
    uint64_t handled = 0;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
};

// The subscription of detection to the platform's hot-plug monitor.
struct DeviceEventSubscription {
    std::mutex mutex;  // guards id
    int id = 0;        // 0: none
};

}  // namespace qbx::api
