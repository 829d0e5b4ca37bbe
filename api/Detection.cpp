// Device arrival detection and its exports.
#include "api/Detection.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "api/Controllers.h"
#include "api/DeviceEventSource.h"
#include "api/Frame.h"
#include "api/Handles.h"
#include "api/Library.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/Notify.h"
#include "platform/ThreadName.h"

namespace qbx::api {
namespace {

constexpr int kDefaultVendor = kDefaultDetectVendor;
constexpr int kDefaultProduct = kDefaultDetectProduct;
constexpr int kLoaderProduct = 0x0200;

Detection &State() { return TheLibrary().detection; }

std::string Lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

int Hex4(const std::string &text, size_t at) {
    if (at + 4 > text.size()) {
        return -1;
    }
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                : -1;
        if (digit < 0) {
            return value;  // read as far as it is hexadecimal
        }
        value = value * 16 + digit;
    }
    return value;
}

// A removed adapter that the client still holds: its connection ends now, so
// that every call on the handle fails with ERR_PORT_NOT_OPEN until the
// client closes it, and the device is free to come back.
void EndLinkOf(const std::string &serial) {
    int handle = HandleTable::Instance().FindHandleBySerial(serial);
    if (handle <= 0) {
        return;
    }
    std::shared_ptr<link::CQBX_ApiClass> connection = HandleTable::Instance().Connection(handle);
    if (connection && connection->IsOpen()) {
        QBX_TRACE("Device S/N %s removed: handle 0x%08X is no longer connected", serial.c_str(),
                  static_cast<unsigned>(handle));
        connection->Close();
    }
}

// Posts to the window registered now, under the delivery lock.
void PostToWindow(int connected) {
    Detection &d = State();
    platform::MutexLock delivering(d.delivery);
    platform::Window window;
    int message;
    {
        platform::MutexLock lock(d.mutex);
        window = d.clientWindow;
        message = d.messageNumber;
    }
    if (!platform::HasWindow(window)) {
        return;  // changed meanwhile
    }
    QBX_TRACE("Posting message 0x%04X to window handle 0x%08X\n", static_cast<unsigned>(message),
              static_cast<unsigned>(window));
    platform::PostNotification(window, static_cast<uint32_t>(message), connected, 0);
}

// Returns once no post to a window registered before is in hand (at once on
// the detection thread, which is not posting then).
void AwaitPostInHand() {
    if (!OnDetectionThread()) {
        platform::MutexLock barrier(State().delivery);
    }
}

void OnDeviceChange(int connected, const std::string &serial) {
    Detection &d = State();
    QBX_TRACE("Device S/N %s %s detected.\n", serial.c_str(), connected ? "connection" : "disconnection");
    SetConnectedFlag(connected);
    if (firmware::LoaderActive()) {
        QBX_TRACE("Device detection is suppressed.");
        return;
    }
    qbxDeviceDetectCallback callback;
    platform::Window window;
    {
        platform::MutexLock lock(d.mutex);
        callback = d.clientCallback;
        window = d.clientWindow;
    }
    if (callback || platform::HasWindow(window)) {
        if (!connected) {
            EndLinkOf(serial);
        }
        if (callback) {
            QBX_TRACE("Calling function at address 0x%08X.\n",
                      TraceAddress(reinterpret_cast<const void *>(callback)));
            char text[link::kSerialSize + 1];
            std::snprintf(text, sizeof text, "%s", serial.c_str());
            callback(connected, text);
        } else {
            PostToWindow(connected);
        }
        return;
    }
    // Nobody registered: the library closes and opens the adapter itself.
    int handle = HandleTable::Instance().FindHandleBySerial(serial);
    if (!connected && handle > 0) {
        qbxClose(handle);
    } else if (connected && handle < 1 && !serial.empty()) {
        // (An empty serial number would open whichever adapter is listed
        // first.) Nobody can answer a question on this thread.
        UnattendedOpen unattended;
        qbxOpen(serial.c_str());
    }
}

void HandleDeviceChange(const DeviceChange &change) {
    Detection &d = State();
    InterfaceIds ids = ParseInterfaceName(change.interfaceName);
    bool handle;
    {
        platform::MutexLock lock(d.mutex);
        bool accept =
            d.vendorFilter < 0 || d.productFilter < 0 ||
            (ids.vendorId == d.vendorFilter && (ids.productId == d.productFilter || ids.productId == kLoaderProduct));
        if (!accept) {
            return;
        }
        d.connected = change.arrival ? 1 : 0;
        handle = d.active;
    }
    if (handle) {
        OnDeviceChange(change.arrival ? 1 : 0, ids.serialNumber);
    }
}

void DetectionThreadProc() {
    platform::NameThisThread("qbx-detect");
    Detection &d = State();
    platform::MutexLock lock(d.mutex);
    d.threadId = std::this_thread::get_id();
    d.changed.notify_all();  // named and running
    for (;;) {
        // Wakes only for an event or the unload: no polling.
        d.changed.wait(lock.Native(), [&]() REQUIRES(d.mutex) { return d.stopping || !d.queue.empty(); });
        if (d.stopping) {
            break;
        }
        DeviceChange change = std::move(d.queue.front());
        d.queue.pop_front();
        lock.Unlock();
        HandleDeviceChange(change);
        lock.Lock();
        ++d.handled;
        d.changed.notify_all();
    }
}

// The window's creation: the thread, default filters, one listing.
bool CreateDetection() {
    Detection &d = State();
    {
        platform::MutexLock lock(d.mutex);
        if (d.created) {
            return true;
        }
        try {
            d.thread = std::thread(DetectionThreadProc);
        } catch (const std::system_error &) {
            return false;
        }
        d.created = true;
        d.connected = 0;
        d.vendorFilter = kDefaultVendor;
        d.productFilter = kDefaultProduct;
        d.active = false;
        // The thread names itself first: once enabling returns it shows
        // under its name.
        d.changed.wait_for(lock.Native(), std::chrono::seconds(2),
                           [&]() REQUIRES(d.mutex) { return d.threadId != std::thread::id(); });
    }
    qbxFindControllers();
    return true;
}

int EnableNotifications(unsigned int enable) {
    Detection &d = State();
    platform::MutexLock changing(d.registration);
    bool active;
    {
        platform::MutexLock lock(d.mutex);
        active = d.active;
    }
    if (enable) {
        if (active) {
            return 1;
        }
        // The monitor's thread only queues; everything else happens on the
        // detection thread.
        bool subscribed =
            SubscribeDeviceEvents([](const std::string &name, bool arrival) { PostDeviceChange(name, arrival); });
        if (!subscribed) {
            return 0;
        }
        platform::MutexLock lock(d.mutex);
        d.active = true;
        return 1;
    }
    if (!active) {
        return 1;
    }
    {
        platform::MutexLock lock(d.mutex);
        d.active = false;
    }
    UnsubscribeDeviceEvents();
    return 1;
}

}  // namespace

InterfaceIds ParseInterfaceName(const std::string &interfaceName) {
    std::string name = Lower(interfaceName);
    InterfaceIds ids;
    size_t vid = name.find("#vid_");
    if (vid == std::string::npos) {
        return ids;
    }
    size_t pid = name.find("&pid_", vid + 5);
    if (pid == std::string::npos) {
        return ids;
    }
    int vendor = Hex4(name, vid + 5);
    int product = Hex4(name, pid + 5);
    if (vendor >= 0 && product >= 0) {
        ids.vendorId = vendor;
        ids.productId = product;
    }
    size_t first = name.find('#', pid + 5);
    if (first != std::string::npos) {
        size_t second = name.find('#', first + 1);
        if (second != std::string::npos) {
            ids.serialNumber = name.substr(first + 1, second - first - 1);
        }
    }
    return ids;
}

std::string InterfaceName(uint16_t vendorId, uint16_t productId, const std::string &serialNumber) {
    char head[32];
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", vendorId, productId);
    return std::string(head) + serialNumber + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

void PostDeviceChange(const std::string &interfaceName, bool arrival) {
    Detection &d = State();
    {
        platform::MutexLock lock(d.mutex);
        if (!d.created || d.stopping) {
            return;
        }
        d.queue.push_back({interfaceName, arrival});
        ++d.posted;
    }
    d.changed.notify_all();
}

void StopDetection() {
    Detection &d = State();
    std::thread thread;
    {
        platform::MutexLock lock(d.mutex);
        d.stopping = true;
        thread.swap(d.thread);
    }
    d.changed.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // unloaded from inside a callback
        } else {
            thread.join();
        }
    }
}

bool OnDetectionThread() {
    Detection &d = State();
    platform::MutexLock lock(d.mutex);
    return d.created && d.threadId == std::this_thread::get_id();
}

bool WaitDetectionIdle(int limitMs) {
    Detection &d = State();
    platform::MutexLock lock(d.mutex);
    uint64_t target = d.posted;
    return d.changed.wait_for(lock.Native(), std::chrono::milliseconds(limitMs),
                              [&]() REQUIRES(d.mutex) { return d.handled >= target; });
}

}  // namespace qbx::api

using namespace qbx::api;

extern "C" {

QBX_API int QBX_CALL qbxEnableDeviceDetect(unsigned int enable, qbxDeviceDetectCallback pfnCallback) {
    return InFrame()
        .Enter("qbxEnableDeviceDetect(enable=%d, pfnCallback=0x%08X)", static_cast<int>(enable),
               TraceAddress(reinterpret_cast<const void *>(pfnCallback)))
        .Run([&](Frame &f) {
            if (!CreateDetection()) {
                f.TraceResult(0);
                return 0;
            }
            {
                Detection &d = State();
                qbx::platform::MutexLock lock(d.mutex);
                d.clientCallback = enable ? pfnCallback : nullptr;
            }
            int result = EnableNotifications(enable);
            f.TraceResult(result);
            qbx::diag::ProfileStop(nullptr);
            return result;
        });
}

QBX_API int QBX_CALL qbxEnableDeviceDetectMsg(unsigned int enable, QBX_HWND hwnd, int msgno) {
    return InFrame()
        .Enter("qbxEnableDeviceDetectMsg(enable=%d, hwnd=0x%08X, msgno=%d)", static_cast<int>(enable),
               static_cast<unsigned>(qbx::platform::WindowOf(hwnd)), msgno)
        .Run([&](Frame &f) {
            if (!CreateDetection()) {
                f.TraceResult(0);
                return 0;
            }
            {
                Detection &d = State();
                qbx::platform::MutexLock lock(d.mutex);
                d.clientWindow = enable ? qbx::platform::WindowOf(hwnd) : 0;
                d.messageNumber = msgno;
            }
            AwaitPostInHand();
            int result = EnableNotifications(enable);
            f.TraceResult(result);
            qbx::diag::ProfileStop(nullptr);
            return result;
        });
}

QBX_API int QBX_CALL qbxSetDeviceDetectVidPid(int vid, int pid) {
    return InFrame()
        .Enter("qbxSetDeviceDetectVidPid(vid=%04X, pid=%04X)", static_cast<unsigned>(vid), static_cast<unsigned>(pid))
        .Run([&](Frame &f) {
            {
                Detection &d = State();
                qbx::platform::MutexLock lock(d.mutex);
                if (d.created) {
                    bool defaults = vid == 0 && pid == 0;
                    d.vendorFilter = defaults ? kDefaultVendor : vid;
                    d.productFilter = defaults ? kDefaultProduct : pid;
                }
            }
            f.TraceResult(1);
            qbx::diag::ProfileStop(nullptr);
            return 1;
        });
}

}  // extern "C"
