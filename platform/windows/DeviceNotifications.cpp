#include "platform/windows/DeviceNotifications.h"

#include <dbt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <utility>

#include "platform/DebugOutput.h"
#include "platform/Mutex.h"
#include "platform/ThreadName.h"
#include "platform/WakeEvent.h"
#include "platform/windows/SetupDi.h"

namespace qbx::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"CHiddenMsgWindow";
constexpr wchar_t kWindowTitle[] = L"MsgWindowClass";

// The windows of the running watches, and how many use the window class: the
// class is unregistered with the last one, so that a library loaded again
// does not find it pointing into code that has gone. Never destroyed: a
// watch may end while the process does.
struct Windows {
    Mutex mutex;
    std::vector<HWND> list GUARDED_BY(mutex);
    int classUsers GUARDED_BY(mutex) = 0;
};

Windows &Registry() {
    static Windows *windows = new Windows;
    return *windows;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool UseClass(HINSTANCE instance) {
    Windows &registry = Registry();
    MutexLock lock(registry.mutex);
    if (registry.classUsers == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return false;
        }
    }
    ++registry.classUsers;
    return true;
}

void ReleaseClass(HINSTANCE instance) {
    Windows &registry = Registry();
    MutexLock lock(registry.mutex);
    if (--registry.classUsers == 0) {
        UnregisterClassW(kWindowClass, instance);
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An interface name such as \\?\USB#VID_2047&PID_0301#1234ABCD#{a5dcbf10-...}:
// the vendor ID is the 4 characters after the first "#vid_", the product ID
// the 4 after the next "&pid_" (both 0 unless both are there), the instance
// the text between the next two "#". The path is the name in lower case:
// the system gives the same interface in either case.
HidDeviceInfo InfoOf(const std::wstring &name) {
    HidDeviceInfo info;
    std::string text = win32::Narrow(name);
    std::string lower;
    for (char c : text) {
        lower.push_back(Lower(c));
    }
    info.path = lower;
    size_t vid = lower.find("#vid_");
    size_t pid = vid == std::string::npos ? std::string::npos : lower.find("&pid_", vid + 5);
    if (pid == std::string::npos || vid + 9 > lower.size() || pid + 9 > lower.size()) {
        return info;
    }
    info.vendorId = static_cast<uint16_t>(std::strtoul(lower.substr(vid + 5, 4).c_str(), nullptr, 16));
    info.productId = static_cast<uint16_t>(std::strtoul(lower.substr(pid + 5, 4).c_str(), nullptr, 16));
    size_t first = lower.find('#', pid + 5);
    size_t second = first == std::string::npos ? std::string::npos : lower.find('#', first + 1);
    if (second != std::string::npos && second > first + 1) {
        std::string instance = text.substr(first + 1, second - first - 1);
        for (char &c : instance) {
            c = Upper(c);
        }
        info.hasSerialNumber = true;
        info.serialNumber = win32::Widen(instance);
    }
    return info;
}

class DeviceNotificationWatch final : public HidDeviceWatch {
public:
    // The thread holds a reference on the library's module and drops it as
    // it exits: while the thread runs, the library is not unloaded under
    // it, and a watch is never waited for under the system's loader lock.
    bool Start() {
        if (!wake_.Valid()) {
            return false;
        }
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&WindowProc)), &module)) {
            return false;
        }
        module_ = module;
        std::future<bool> started = ready_.get_future();
        thread_ = CreateThread(nullptr, 0, &ThreadMain, this, 0, &threadId_);
        if (!thread_) {
            FreeLibrary(module);
            return false;
        }
        if (started.get()) {
            return true;
        }
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
        return false;
    }

    ~DeviceNotificationWatch() override {
        if (!thread_) {
            return;
        }
        // The window closes on its own thread, which then leaves its loop.
        if (!PostMessageW(window_, WM_CLOSE, 0, 0)) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        }
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }

    const char *Kind() const override { return "notifications"; }
    WaitHandle Handle() const override { return wake_.Handle(); }

    std::vector<HidDeviceInfo> Present() override {
        std::vector<HidDeviceInfo> present;
        for (const std::wstring &path : win32::PresentInterfaces(win32::kUsbDeviceInterfaceClass)) {
            present.push_back(InfoOf(path));
        }
        return present;
    }

    std::vector<HidDeviceEvent> Collect() override {
        MutexLock lock(mutex_);
        wake_.Reset();
        return std::exchange(queue_, {});
    }

    // Arrivals and removals of device interfaces; every other change is
    // left alone.
    void OnDeviceChange(WPARAM change, LPARAM data) {
        if (change != DBT_DEVICEARRIVAL && change != DBT_DEVICEREMOVECOMPLETE) {
            return;
        }
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
        constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < kNameOffset) {
            return;
        }
        // The name ends at its terminator or at the record's end.
        const auto *record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
        size_t limit = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
        size_t length = 0;
        while (length < limit && record->dbcc_name[length]) {
            ++length;
        }
        HidDeviceEvent event{change == DBT_DEVICEARRIVAL, InfoOf(std::wstring(record->dbcc_name, length))};
        MutexLock lock(mutex_);
        queue_.push_back(std::move(event));
        wake_.Signal();
    }

    void OnDestroy() {
        if (notification_) {
            UnregisterDeviceNotification(notification_);
            notification_ = nullptr;
        }
    }

private:
    static DWORD WINAPI ThreadMain(void *context) {
        auto *watch = static_cast<DeviceNotificationWatch *>(context);
        HMODULE module = watch->module_;
        watch->Run(watch->ready_);
        // The exit drops the reference: no code of the library runs after it.
        FreeLibraryAndExitThread(module, 0);
    }

    void Run(std::promise<bool> &ready) {
        NameThisThread("qbx-devnotify");
        HINSTANCE instance = module_;
        if (!UseClass(instance)) {
            DebugOutput(
                ("Device notifications: no window class: " + win32::ErrorText(GetLastError()) + "\r\n").c_str());
            ready.set_value(false);
            return;
        }
        HWND window =
            CreateWindowExW(0, kWindowClass, kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        if (window) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = win32::kUsbDeviceInterfaceClass;
            notification_ = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        if (!window || !notification_) {
            DebugOutput(("Device notifications cannot be had: " + win32::ErrorText(GetLastError()) + "\r\n").c_str());
            if (window) {
                DestroyWindow(window);
            }
            ReleaseClass(instance);
            ready.set_value(false);
            return;
        }
        window_ = window;
        {
            MutexLock lock(Registry().mutex);
            Registry().list.push_back(window);
        }
        ready.set_value(true);  // ready is gone after this

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (IsWindow(window)) {
            DestroyWindow(window);  // the loop ended without its close
        }
        {
            MutexLock lock(Registry().mutex);
            std::erase(Registry().list, window);
        }
        ReleaseClass(instance);
    }

    WakeEvent wake_;
    HMODULE module_ = nullptr;
    std::promise<bool> ready_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;              // set before the start is told
    HDEVNOTIFY notification_ = nullptr;  // the window's thread's
    Mutex mutex_;
    std::vector<HidDeviceEvent> queue_ GUARDED_BY(mutex_);
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *watch = reinterpret_cast<DeviceNotificationWatch *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_DEVICECHANGE:
        if (watch) {
            watch->OnDeviceChange(wParam, lParam);
        }
        return TRUE;
    case WM_DESTROY:
        if (watch) {
            watch->OnDestroy();
        }
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

std::unique_ptr<HidDeviceWatch> MakeDeviceNotificationWatch() {
    auto watch = std::make_unique<DeviceNotificationWatch>();
    if (!watch->Start()) {
        return nullptr;
    }
    return watch;
}

std::vector<HWND> DeviceNotificationWindows() {
    MutexLock lock(Registry().mutex);
    return Registry().list;
}

void SendDeviceChange(HWND window, bool arrived, const std::wstring &interfaceName) {
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    size_t size = kNameOffset + (interfaceName.size() + 1) * sizeof(wchar_t);
    std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto *record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(buffer.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = win32::kUsbDeviceInterfaceClass;
    wchar_t *name = record->dbcc_name;
    for (size_t i = 0; i < interfaceName.size(); ++i) {
        name[i] = interfaceName[i];
    }
    name[interfaceName.size()] = 0;
    SendMessageW(window, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(record));
}

}  // namespace qbx::platform
