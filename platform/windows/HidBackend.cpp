// Real adapters through the HID class driver: the setup services list the
// HID interfaces, hid.dll (loaded at first use) tells their attributes,
// strings and capabilities, and reports go through overlapped reads and
// writes on the device's file, each wait bounded and ended by Cancel.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/HidBackend.h"
#include "platform/HidError.h"
#include "platform/Mutex.h"
#include "platform/windows/DeviceNotifications.h"
#include "platform/windows/SetupDi.h"
#include "platform/windows/SystemError.h"
#include "platform/windows/Win32.h"

// The records hid.dll fills; its functions are looked up, not linked.
#include <hidsdi.h>

namespace qbx::platform {
namespace {

// The functions of hid.dll this backend looks up, all of them or none.
struct HidFunctions {
    BOOLEAN(WINAPI *getAttributes)(HANDLE, HIDD_ATTRIBUTES *) = nullptr;
    BOOLEAN(WINAPI *getSerialNumberString)(HANDLE, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *getManufacturerString)(HANDLE, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *getProductString)(HANDLE, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *setFeature)(HANDLE, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *getFeature)(HANDLE, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *getIndexedString)(HANDLE, ULONG, void *, ULONG) = nullptr;
    BOOLEAN(WINAPI *getPreparsedData)(HANDLE, PHIDP_PREPARSED_DATA *) = nullptr;
    BOOLEAN(WINAPI *freePreparsedData)(PHIDP_PREPARSED_DATA) = nullptr;
    NTSTATUS(WINAPI *getCaps)(PHIDP_PREPARSED_DATA, HIDP_CAPS *) = nullptr;
};

template <typename Function>
bool Find(HMODULE module, const char *name, Function &function) {
    FARPROC proc = GetProcAddress(module, name);
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(proc));
    if (!proc) {
        std::string text = std::string("hid.dll has no ") + name + "\r\n";
        DebugOutput(text.c_str());
    }
    return proc != nullptr;
}

// Loaded once, from the system folder only (never a hid.dll beside the
// client), and kept while the library is loaded.
const HidFunctions *Hid() {
    static HidFunctions functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        wchar_t folder[MAX_PATH];
        UINT n = GetSystemDirectoryW(folder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            return;
        }
        std::wstring path = std::wstring(folder, n) + L"\\hid.dll";
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module) {
            DebugOutput(("hid.dll cannot be loaded: " + win32::ErrorText(GetLastError()) + "\r\n").c_str());
            return;
        }
        HidFunctions &f = functions;
        bool all = Find(module, "HidD_GetAttributes", f.getAttributes) &&
                   Find(module, "HidD_GetSerialNumberString", f.getSerialNumberString) &&
                   Find(module, "HidD_GetManufacturerString", f.getManufacturerString) &&
                   Find(module, "HidD_GetProductString", f.getProductString) &&
                   Find(module, "HidD_SetFeature", f.setFeature) && Find(module, "HidD_GetFeature", f.getFeature) &&
                   Find(module, "HidD_GetIndexedString", f.getIndexedString) &&
                   Find(module, "HidD_GetPreparsedData", f.getPreparsedData) &&
                   Find(module, "HidD_FreePreparsedData", f.freePreparsedData) &&
                   Find(module, "HidP_GetCaps", f.getCaps);
        if (!all) {
            functions = {};
            FreeLibrary(module);
            return;
        }
        loaded = true;
    });
    return loaded ? &functions : nullptr;
}

// Exclusive access first, so that a device this process holds is not opened
// twice and one another process holds is skipped; shared when the device is
// not to be had alone. The second attempt's result stands.
HANDLE OpenDevice(const std::wstring &path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        return file;
    }
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// The top-level collection's capabilities; false when they cannot be read.
bool Capabilities(const HidFunctions &hid, HANDLE file, HIDP_CAPS &caps) {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!hid.getPreparsedData(file, &data)) {
        return false;
    }
    bool ok = hid.getCaps(data, &caps) == HIDP_STATUS_SUCCESS;
    hid.freePreparsedData(data);
    return ok;
}

bool ReadString(BOOLEAN(WINAPI *read)(HANDLE, void *, ULONG), HANDLE file, std::wstring &text) {
    wchar_t buffer[512] = {};
    if (!read(file, buffer, sizeof buffer)) {
        return false;
    }
    buffer[511] = 0;
    text = buffer;
    return true;
}

// Auto-closing event handle.
struct Event {
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle) {
            CloseHandle(handle);
        }
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    HANDLE handle;
};

class HidClassConnection final : public HidConnection {
public:
    HidClassConnection(HANDLE file, size_t inputLength, size_t outputLength)
        : file_(file), inputLength_(inputLength), outputLength_(outputLength), readBuffer_(inputLength) {}
    bool Ready() const { return readEvent_.handle && writeEvent_.handle && cancelEvent_.handle; }

    ~HidClassConnection() override {
        if (readPending_) {
            // The system writes into the buffer and state until the read
            // has ended: wait for the cancelled read before freeing them.
            CancelIoEx(file_, &readState_);
            DWORD n = 0;
            GetOverlappedResult(file_, &readState_, &n, TRUE);
        }
        CloseHandle(file_);
    }

    // One output report of the device's length (a shorter one is padded
    // with zeros), written overlapped; the wait for its completion is
    // bounded by timeoutMs, and a write that has not completed then is
    // cancelled and waited for.
    int Write(const uint8_t *report, size_t length, int timeoutMs, Error &error) override {
        MutexLock lock(writeMutex_);
        if (Cancelled()) {
            return hid::Fail(error, hid::Cancelled("WriteFile"));
        }
        std::vector<uint8_t> buffer(report, report + length);
        if (buffer.size() < outputLength_) {
            buffer.resize(outputLength_, 0);
        }
        OVERLAPPED state{};
        state.hEvent = writeEvent_.handle;
        ResetEvent(writeEvent_.handle);
        if (!WriteFile(file_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &state) &&
            GetLastError() != ERROR_IO_PENDING) {
            return hid::Fail(error, win32::SystemError("WriteFile", GetLastError()));
        }
        DWORD waited = Wait(writeEvent_.handle, timeoutMs);
        DWORD waitError = GetLastError();
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(file_, &state);
        }
        // Waits for a cancelled write too: its state lives on this call.
        DWORD written = 0;
        if (GetOverlappedResult(file_, &state, &written, TRUE)) {
            return static_cast<int>(std::min<size_t>(written, length));  // completed before the cancel
        }
        DWORD code = GetLastError();
        if (waited == WAIT_TIMEOUT) {
            return hid::Fail(error, hid::TimedOut("WriteFile"));
        }
        if (waited == WAIT_OBJECT_0 + 1) {
            return hid::Fail(error, hid::Cancelled("WriteFile"));
        }
        return hid::Fail(error, waited == WAIT_FAILED ? win32::SystemError("WaitForMultipleObjects", waitError)
                                                      : win32::SystemError("GetOverlappedResult", code));
    }

    // One input report, report ID first. A read that has not completed
    // within timeoutMs stays pending, and the next call waits for it: a
    // report that arrives after a time limit is the next call's.
    int Read(uint8_t *buffer, size_t length, int timeoutMs, Error &error) override {
        MutexLock lock(readMutex_);
        if (Cancelled()) {
            return hid::Fail(error, hid::Cancelled("ReadFile"));
        }
        if (!readPending_) {
            readState_ = OVERLAPPED{};
            readState_.hEvent = readEvent_.handle;
            ResetEvent(readEvent_.handle);
            if (!ReadFile(file_, readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()), nullptr, &readState_) &&
                GetLastError() != ERROR_IO_PENDING) {
                return hid::Fail(error, win32::SystemError("ReadFile", GetLastError()));
            }
            readPending_ = true;
        }
        DWORD waited = Wait(readEvent_.handle, timeoutMs);
        if (waited == WAIT_TIMEOUT) {
            return 0;
        }
        DWORD n = 0;
        if (waited != WAIT_OBJECT_0) {
            DWORD waitError = GetLastError();
            CancelIoEx(file_, &readState_);
            GetOverlappedResult(file_, &readState_, &n, TRUE);
            readPending_ = false;
            if (waited == WAIT_OBJECT_0 + 1) {
                return hid::Fail(error, hid::Cancelled("ReadFile"));
            }
            return hid::Fail(error, win32::SystemError("WaitForMultipleObjects", waitError));
        }
        BOOL ok = GetOverlappedResult(file_, &readState_, &n, TRUE);
        readPending_ = false;
        if (!ok) {
            return hid::Fail(error, win32::SystemError("GetOverlappedResult", GetLastError()));
        }
        size_t count = std::min<size_t>(n, length);
        std::memcpy(buffer, readBuffer_.data(), count);
        return static_cast<int>(count);
    }

    // Stays set: every later wait ends at once too.
    void Cancel() override { SetEvent(cancelEvent_.handle); }

    size_t InputReportLength() const override { return inputLength_; }

private:
    bool Cancelled() const { return WaitForSingleObject(cancelEvent_.handle, 0) == WAIT_OBJECT_0; }

    // WAIT_OBJECT_0: the I/O event; WAIT_OBJECT_0 + 1: cancelled; else
    // WAIT_TIMEOUT or WAIT_FAILED.
    DWORD Wait(HANDLE io, int timeoutMs) {
        HANDLE handles[] = {io, cancelEvent_.handle};
        return WaitForMultipleObjects(2, handles, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    }

    const HANDLE file_;
    const size_t inputLength_;
    const size_t outputLength_;
    Event readEvent_;
    Event writeEvent_;
    Event cancelEvent_;
    Mutex readMutex_;
    Mutex writeMutex_;
    bool readPending_ GUARDED_BY(readMutex_) = false;
    OVERLAPPED readState_ GUARDED_BY(readMutex_){};
    std::vector<uint8_t> readBuffer_ GUARDED_BY(readMutex_);
};

class HidClassBackend final : public HidBackend {
public:
    const char *Name() const override { return "hid"; }

    // Every present HID interface that can be opened; one that cannot (an
    // adapter held by this or another process) is left out.
    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> result;
        const HidFunctions *hid = Hid();
        if (!hid) {
            return result;
        }
        for (const std::wstring &path : win32::PresentInterfaces(win32::kHidInterfaceClass)) {
            HANDLE file = OpenDevice(path);
            if (file == INVALID_HANDLE_VALUE) {
                continue;
            }
            HidDeviceInfo info;
            info.path = win32::Narrow(path);
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (hid->getAttributes(file, &attributes)) {
                info.vendorId = attributes.VendorID;
                info.productId = attributes.ProductID;
                info.releaseNumber = attributes.VersionNumber;
            }
            HIDP_CAPS caps{};
            if (Capabilities(*hid, file, caps)) {
                info.usagePage = caps.UsagePage;
                info.usage = caps.Usage;
            }
            info.hasSerialNumber = ReadString(hid->getSerialNumberString, file, info.serialNumber);
            ReadString(hid->getManufacturerString, file, info.manufacturer);
            ReadString(hid->getProductString, file, info.product);
            CloseHandle(file);
            result.push_back(std::move(info));
        }
        return result;
    }

    // The setup services' interface paths: \\?\hid#vid_...
    bool OwnsPath(const std::string &path) const override {
        return path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
    }

    std::unique_ptr<HidConnection> Open(const std::string &path, Error &error) override {
        const HidFunctions *functions = Hid();
        if (!functions) {
            error = Failure("LoadLibrary", ENOSYS, "The HID support module hid.dll cannot be used.");
            return nullptr;
        }
        HANDLE file = OpenDevice(win32::Widen(path));
        if (file == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            error = code == ERROR_SHARING_VIOLATION ? hid::InUse() : win32::SystemError("CreateFile", code);
            return nullptr;
        }
        HIDP_CAPS caps{};
        if (!Capabilities(*functions, file, caps) || caps.InputReportByteLength == 0) {
            DWORD code = GetLastError();
            error = Failure("HidP_GetCaps", win32::ErrnoOf(code),
                            "The device's HID capabilities cannot be read: " + win32::ErrorText(code));
            CloseHandle(file);
            return nullptr;
        }
        auto connection =
            std::make_unique<HidClassConnection>(file, caps.InputReportByteLength, caps.OutputReportByteLength);
        if (!connection->Ready()) {
            error = win32::SystemError("CreateEvent", GetLastError());
            return nullptr;  // the connection closes the file
        }
        return connection;
    }

    std::unique_ptr<HidDeviceWatch> Watch() override { return MakeDeviceNotificationWatch(); }
};

}  // namespace

HidBackend &SystemHidBackend() {
    // Never destroyed: a thread may still list or open while the process ends.
    static auto *backend = new HidClassBackend;
    return *backend;
}

}  // namespace qbx::platform
