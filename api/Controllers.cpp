// Finding adapters, opening and closing them, and the small exports beside:
// serial numbers, raw packets, the error list, the receive timeout, the
// response mode and the client-side handle holder.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "Common/QBXClass.h"
#include "api/AdapterAccess.h"
#include "api/Controllers.h"
#include "api/ExportBodies.h"
#include "api/Frame.h"
#include "api/Handles.h"
#include "api/Library.h"
#include "app/Splash.h"
#include "diag/Settings.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/Prompt.h"

using namespace qbx;
using namespace qbx::link;
using qbx::api::Frame;
using qbx::api::Guarded;

namespace qbx::api {
namespace {

ControllerState &State() { return TheLibrary().controllers; }

constexpr int kMaxControllers = 6;
std::string Narrow(const wchar_t *text, size_t limit) {
    std::string out;
    for (; text && *text && out.size() < limit; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

void Widen(const char *text, wchar_t *out, size_t room) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < room; ++i) {
        out[i] = static_cast<unsigned char>(text[i]);
    }
    out[i] = 0;
}

}  // namespace

int ResponseMode() { return TheLibrary().responseMode.load(); }
bool ErrorListCheck() { return TheLibrary().errorListCheck.load(); }
uint32_t FirmwareVersionNumber() { return TheLibrary().firmwareVersionNumber.load(); }

namespace {
thread_local bool unattendedOpen = false;
}  // namespace

UnattendedOpen::UnattendedOpen() : previous_(unattendedOpen) { unattendedOpen = true; }
UnattendedOpen::~UnattendedOpen() { unattendedOpen = previous_; }
bool UnattendedOpen::Active() { return unattendedOpen; }

void SetConnectedFlag(int connected) {
    platform::MutexLock lock(State().mutex);
    State().connected = connected;
}

int ControllerTypeOfLastOpen() {
    platform::MutexLock lock(State().mutex);
    return State().controllerType;
}

int ListControllers(Frame &frame, uint16_t vendorId, uint16_t productId, bool includeUnnamed) {
    std::vector<std::string> found;
    HidDeviceEntry *list = hid_list_devices(vendorId, productId);
    for (HidDeviceEntry *entry = list; entry && found.size() < kMaxControllers; entry = entry->next) {
        if (entry->serialNumber) {
            found.push_back(Narrow(entry->serialNumber, kSerialSize));
        } else if (includeUnnamed) {
            found.emplace_back();
        }
    }
    hid_free_list(list);
    int count = static_cast<int>(found.size());
    for (const std::string &serial : found) {
        frame.Trace("Found controller S/N %s", serial.c_str());
    }
    if (count == 0) {
        frame.Trace("No controllers found.");
    }
    {
        platform::MutexLock lock(State().mutex);
        State().controllerList = std::move(found);
        State().connected = count > 0 ? 1 : 0;
    }
    // "Returning value" is the export's (after its elapsed time), or the
    // caller's for a listing that another one follows.
    return count;
}

namespace {

// ---- The steps of qbxOpen ----

// On the first open of the process: the splash, and the handle table starts
// empty.
void ZeroHandlesAtFirstOpen() {
    bool first = false;
    {
        platform::MutexLock lock(State().mutex);
        if (!State().firstOpenDone) {
            State().firstOpenDone = true;
            first = true;
            HandleTable::Instance().ZeroAll();
        }
    }
    if (first) {
        app::SplashCheckAtFirstOpen(!UnattendedOpen::Active());
    }
}

// The serial number as a listed adapter reports it, for one given in
// another letter case (device detection reports them in lower case); the
// serial number as given when none matches.
std::string ListedSerial(const std::string &serial) {
    std::string found = serial;
    HidDeviceEntry *list = hid_list_devices(kVendorId, kProductId);
    for (HidDeviceEntry *entry = list; entry; entry = entry->next) {
        if (!entry->serialNumber) {
            continue;
        }
        std::string listed = Narrow(entry->serialNumber, kSerialSize);
        if (listed == serial) {
            found = listed;
            break;
        }
        if (strcasecmp(listed.c_str(), serial.c_str()) == 0) {
            found = listed;
        }
    }
    hid_free_list(list);
    return found;
}

// No serial number: the first adapter listed. False when there is none.
bool EasyOpen(Frame &f, std::string &serial) {
    char first[kSerialSize] = {};
    if (qbxFindControllers() <= 0 || qbxGetSerialNumber(0, first) != 0) {
        return false;
    }
    serial = first;
    f.Trace("Using EasyOpen mode: S/N %s", serial.c_str());
    return true;
}

// What an open learns of its adapter.
struct AdapterIdentity {
    uint32_t version = 0;  // 0: not read
    std::string versionText = "UNKNOWN";
    int type = 0;
    std::string name = "<unknown device>";
};

void RecordController(const AdapterIdentity &identity) {
    platform::MutexLock lock(State().mutex);
    State().firmwareText = identity.versionText;
    State().controllerType = identity.type;
    State().controllerName = identity.name;
}

// Until the open learns better, nothing is known of the last controller.
void ForgetLastController() { RecordController(AdapterIdentity{}); }

// The connection of the slot, opened and the slot made live; null (and the
// slot free again) when the adapter cannot be opened.
std::shared_ptr<CQBX_ApiClass> OpenConnection(Frame &f, int slot, const std::string &serial) {
    auto connection = std::make_shared<CQBX_ApiClass>(slot);
    HandleTable::Instance().SetConnection(slot, connection);
    if (connection->Open(serial.c_str()) < 0) {
        HandleTable::Instance().Free(slot);
        f.TraceError("retHandle", ERR_OPEN_FAILED);
        return nullptr;
    }
    HandleTable::Instance().MakeLive(slot, serial);
    SetCurrentConnection(connection);
    return connection;
}

// The firmware version; in response mode 2 its reply is consumed unread, so
// that it cannot answer a later read of the version.
void ReadFirmwareVersion(Frame &f, CQBX_ApiClass &connection, AdapterIdentity &identity) {
    uint8_t reply[65] = {};
    connection.PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    int sent = connection.SendCommand(Cmd_FirmwareVersion_Read);
    if (sent >= 0 && ResponseMode() != 2) {
        int n = GetResponse(connection, reply, 5, Cmd_FirmwareVersion_Read);
        if (n == 5) {
            identity.version = static_cast<uint32_t>(reply[1]) << 24 | static_cast<uint32_t>(reply[2]) << 16 |
                               static_cast<uint32_t>(reply[3]) << 8 | reply[4];
            char text[32];
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", reply[1], reply[2], reply[3], reply[4]);
            identity.versionText = text;
        } else if (n >= 0) {
            f.TraceError("ret", ERR_OPERATION_FAILED);
        }
    } else if (sent >= 0) {
        AwaitAck(connection, 0);
    }
    TheLibrary().firmwareVersionNumber = identity.version;
    f.Trace("Firmware Version is %s", identity.versionText.c_str());
}

// The controller type, read in every response mode (mode 2 only concerns
// the version read); a type the adapter does not tell follows the version.
void ReadControllerType(Frame &f, CQBX_ApiClass &connection, AdapterIdentity &identity) {
    uint8_t reply[65] = {};
    int type = 0;
    connection.PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    if (connection.SendCommand(Cmd_Status_GetControllerType) >= 0) {
        int n = GetResponse(connection, reply, 8, Cmd_Status_GetControllerType);
        if (n > 1) {
            type = reply[1];
        } else if (n >= 0) {
            f.TraceError("ret", ERR_OPERATION_FAILED);
        }
    }
    if (type == 1) {
        identity.name = "Quobrix";
    } else if (type == 2) {
        identity.name = "Vantorb";
    } else if (identity.version != 0) {
        type = 1;
        identity.name = "Quobrix";
    } else {
        type = 0;
        identity.name = "<unknown device>";
    }
    f.Trace("Controller type is %s", identity.name.c_str());
    identity.type = identity.version < firmware::kRequiredVersion ? 4 : type;
}

// The receive timeout of the settings (25 ms when it is out of range).
void ApplyReadTimeout(CQBX_ApiClass &connection) {
    int timeout = diag::ReadSetting("Settings", "ReadTimeout", 20);
    if (connection.SetTimeout(timeout) < 0) {
        connection.SetTimeout(25);
    }
}

// Version, type and timeout, with the adapter held for the open.
AdapterIdentity Identify(Frame &f, CQBX_ApiClass &connection) {
    platform::MutexLock callLock(connection.CallMutex());
    AdapterIdentity identity;
    ReadFirmwareVersion(f, connection, identity);
    ReadControllerType(f, connection, identity);
    RecordController(identity);
    ApplyReadTimeout(connection);
    return identity;
}

enum class Requirement { Met, Updated, Declined };

// The required firmware: met, or the question asked, the adapter closed and,
// on OK, the update run. Asked again once after a failed update, then no
// more: an answer that is always OK must not keep the open going.
Requirement CheckFirmwareRequirement(int handle, const std::string &serial, const AdapterIdentity &identity,
                                     int &asks) {
    // The multi-device loader marks its trial opens with a debug mode above
    // 0xFFFF: they list adapters and must not offer updates. An update
    // running on another thread does not answer for this adapter: its user
    // is asked, and told if the update cannot start.
    bool trialOpen = firmware::FirmwareDebugMode() > 0xFFFF;
    if (identity.version == firmware::kRequiredVersion || TheLibrary().firmwareCheckSwitch.load() != 0 || trialOpen) {
        return Requirement::Met;
    }
    if (UnattendedOpen::Active()) {
        // Nobody can answer here: the adapter stays open with the firmware
        // it has, and updating it is the client's decision.
        QBX_TRACE("Firmware check skipped: S/N %s has firmware %s, %s is required", serial.c_str(),
                  identity.versionText.c_str(), firmware::kRequiredVersionText);
        return Requirement::Met;
    }
    const char *word = identity.version < firmware::kRequiredVersion ? "update" : "change";
    char text[512];
    std::snprintf(text, sizeof text,
                  "The connected %s requires a firmware %s to version %s.\r\n\n     Serial Number: "
                  "%s\r\nCurrent version is: %s\r\n\nThe %s takes only a few seconds and does not "
                  "require an Internet connection.",
                  identity.name.c_str(), word, firmware::kRequiredVersionText, serial.c_str(),
                  identity.versionText.c_str(), word);
    platform::PromptAnswer answer = platform::PromptAnswer::Cancel;
    if (asks++ < 2) {
        answer = platform::Ask("Quobrix Firmware Requirement", text, platform::PromptButtons::OkCancel,
                               platform::PromptKind::Warning);
    }
    qbxClose(handle);
    if (answer != platform::PromptAnswer::Ok) {
        return Requirement::Declined;
    }
    {
        platform::MutexLock lock(State().mutex);
        State().updateRunning = true;
    }
    int defaultUpdateMode;
    {
        platform::MutexLock lock(State().mutex);
        defaultUpdateMode = State().defaultUpdateMode;
    }
    bool started = true;
    if (defaultUpdateMode == 0) {
        LibraryAdapters adapters;
        started = firmware::RunSingleDeviceLoader(adapters, firmware::RequiredFirmwarePath(), serial) !=
                  firmware::kUpdateNotStarted;
    } else {
        body::DoFirmwareUpdateDlg(0, 0, nullptr, firmware::kRequiredVersion);
    }
    {
        platform::MutexLock lock(State().mutex);
        State().updateRunning = false;
    }
    return started ? Requirement::Updated : Requirement::Declined;
}

// The open on a reserved slot, again after each update: the handle, 0 when
// the user declined the firmware change, or a status.
int OpenOnSlot(Frame &f, int slot, const std::string &serial) {
    int asks = 0;
    for (;;) {
        std::shared_ptr<CQBX_ApiClass> connection = OpenConnection(f, slot, serial);
        if (!connection) {
            return ERR_OPEN_FAILED;
        }
        int handle = HandleOf(slot);
        AdapterIdentity identity = Identify(f, *connection);
        switch (CheckFirmwareRequirement(handle, serial, identity, asks)) {
        case Requirement::Met:
            f.TraceResult(handle);
            return handle;
        case Requirement::Declined:
            return 0;  // the slot's handle, which the close has cleared
        case Requirement::Updated:
            break;
        }
        int again = 0;
        slot = HandleTable::Instance().ReserveSlot(serial, again);
        if (again > 0) {
            return again;
        }
        if (slot < 0) {
            return ERR_INVALID_HANDLE;
        }
    }
}

}  // namespace

}  // namespace qbx::api

using namespace qbx::api;

namespace qbx::api::body {

int qbxFindControllers(void) {
    return InFrame().Enter("qbxFindControllers()").Run([&](Frame &f) {
        return f.Return(ListControllers(f, kVendorId, kProductId, false));
    });
}

int qbxFindControllersBSL(int mode) {
    return InFrame().Enter("qbxFindControllersBSL(mode=%d)", mode).Run([&](Frame &f) {
        if (mode == 2) {
            return f.Return(ListControllers(f, kVendorId, kLoaderProductId, true));
        }
        int count = ListControllers(f, kVendorId, kProductId, false);
        if (count > 0) {
            return f.Return(count);
        }
        f.Trace("Returning value %d", count);  // of the listing, as another follows
        int loaders = ListControllers(f, kVendorId, kLoaderProductId, true);
        if (loaders > 0) {
            f.Trace("Returning value %d", loaders);
            platform::PromptAnswer answer = platform::Ask(
                "Quobrix Firmware Update",
                "The connected controller does not have the required firmware loaded. Loading the firmware "
                "takes only a few seconds and does not require an internet connection.\r\n\nDo you want to "
                "load the firmware now?",
                platform::PromptButtons::YesNo);
            if (answer == platform::PromptAnswer::Yes) {
                if (mode == 1) {
                    DoFirmwareUpdateDlg(0, 0, nullptr, firmware::kRequiredVersion);
                } else if (mode == 0) {
                    LibraryAdapters adapters;
                    firmware::RunSingleDeviceLoader(adapters, firmware::RequiredFirmwarePath(), "");
                }
            }
            count = ListControllers(f, kVendorId, kProductId, false);
        }
        return f.Return(count);
    });
}

int qbxGetSerialNumber(int index, char *szSerialNumber) {
    return InFrame()
        .Enter("qbxGetSerialNumber(index=%d, szSerialNumber=0x%08X)", index, TraceAddress(szSerialNumber))
        .Run([&](Frame &f) {
            std::string serial;
            int count;
            {
                platform::MutexLock lock(State().mutex);
                count = static_cast<int>(State().controllerList.size());
            }
            if (index > count) {
                index = HandleTable::Instance().FindHandleSlot(index);
            }
            bool found = false;
            {
                platform::MutexLock lock(State().mutex);
                if (index >= 0 && index < count && index < static_cast<int>(State().controllerList.size())) {
                    serial = State().controllerList[static_cast<size_t>(index)];
                    found = true;
                }
            }
            if (!found || !szSerialNumber) {
                f.Trace("Serial number not found.");
                f.TraceError("ret", ERR_PARAM_OUT_OF_RANGE);
                return f.Return(ERR_PARAM_OUT_OF_RANGE);
            }
            std::snprintf(szSerialNumber, kSerialSize, "%s", serial.c_str());
            f.Trace("Returning serial number %s", serial.c_str());
            f.TraceResult(0);
            return f.Return(0);
        });
}

int qbxOpen(const char *szSerialNumber) {
    // The serial number as requested and traced: at most kSerialSize
    // characters, as many as an adapter's serial number may have.
    char requested[kSerialSize + 1] = {};
    std::snprintf(requested, sizeof requested, "%s", szSerialNumber ? szSerialNumber : "");
    return InFrame().Enter("qbxOpen(szSerialNumber='%s')", requested).Run([&](Frame &f) {
        ZeroHandlesAtFirstOpen();
        std::string serial = requested;
        if (serial.empty() && !EasyOpen(f, serial)) {
            return f.Exit(ERR_DEVICE_NOT_FOUND);
        }
        serial = ListedSerial(serial);
        // Threads opening one adapter at once all get its one handle: the
        // first opens it, the others wait for that and find it open. An
        // open of an adapter being closed waits for the close.
        int existing = 0;
        int slot = HandleTable::Instance().BeginOpen(serial, existing);
        struct OpenEnd {
            const std::string &serial;
            ~OpenEnd() { HandleTable::Instance().EndOpen(serial); }
        } openEnd{serial};
        if (existing > 0) {
            f.TraceError("retHandle", ERR_PORT_IS_OPEN);
            return f.Exit(existing);
        }
        ForgetLastController();
        if (slot < 0) {
            f.TraceError("retHandle", ERR_INVALID_HANDLE);
            return f.Return(ERR_INVALID_HANDLE);
        }
        return f.Return(OpenOnSlot(f, slot, serial));
    });
}

int qbxClose(int handle) {
    return InFrame().Enter("qbxClose(handle=0x%08X)", handle).Run([&](Frame &f) {
        std::string serial;
        std::shared_ptr<CQBX_ApiClass> connection = HandleTable::Instance().Release(handle, &serial);
        if (!connection) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        {
            // An open of this adapter waits until it is let go.
            struct CloseEnd {
                const std::string &serial;
                ~CloseEnd() { HandleTable::Instance().EndClose(serial); }
            } closeEnd{serial};
            connection->Close();
        }
        if (CurrentConnection() == connection) {
            SetCurrentConnection(nullptr);
        }
        {
            platform::MutexLock lock(State().mutex);
            State().controllerType = 0;
            State().controllerName = "<unknown device>";
        }
        f.TraceResult(0);
        return f.Return(0);
    });
}

int qbxStatus_GetControllerType() {
    return InFrame().Enter("qbxStatus_GetControllerType()").Run([&](Frame &f) {
        int type = ControllerTypeOfLastOpen();
        f.TraceResult(type);
        return f.Return(type);
    });
}

int qbxSuppressFirmwareCheck(int flag) {
    return Guarded([&] {
        int previous = TheLibrary().firmwareCheckSwitch.exchange(flag);
        QBX_TRACE("Firmware check was %s by qbxSuppressFirmwareCheck()", flag ? "disabled" : "enabled");
        return previous;
    });
}

}  // namespace qbx::api::body

extern "C" {

QBX_API int QBX_CALL qbxFindControllers(void) { return body::qbxFindControllers(); }

QBX_API int QBX_CALL qbxFindControllersBSL(int mode) { return body::qbxFindControllersBSL(mode); }

QBX_API int QBX_CALL qbxGetSerialNumber(int index, char *szSerialNumber) {
    return body::qbxGetSerialNumber(index, szSerialNumber);
}

QBX_API int QBX_CALL qbxGetSerialNumberEx(int index, char *buffer, int bufsize) {
    return InFrame()
        .Enter("qbxGetSerialNumberEx(index=%d, buffer=0x%08X, bufsize=%d)", index, TraceAddress(buffer), bufsize)
        .Run([&](Frame &f) {
            if (!buffer || bufsize < 1) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            buffer[0] = 0;
            std::string serial;
            bool found = false;
            {
                platform::MutexLock lock(State().mutex);
                if (index >= 0 && index < static_cast<int>(State().controllerList.size())) {
                    serial = State().controllerList[static_cast<size_t>(index)];
                    found = true;
                }
            }
            if (!found) {
                f.Trace("Serial number not found.");
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            if (serial.size() + 1 > static_cast<size_t>(bufsize)) {
                f.Trace("The serial number needs %d bytes.", static_cast<int>(serial.size() + 1));
                return f.Exit(ERR_BUFFER_TOO_SMALL);
            }
            std::memcpy(buffer, serial.c_str(), serial.size() + 1);
            f.Trace("Returning serial number %s", serial.c_str());
            int length = static_cast<int>(serial.size());
            f.TraceResult(length);
            return f.Return(length);
        });
}

QBX_API int QBX_CALL qbxGetSerialNumberW(int index, wchar_t *szSerialNumber) {
    return Guarded([&] {
        char narrow[kSerialSize] = {};
        // A null buffer reaches the narrow export, which refuses it.
        int result = qbxGetSerialNumber(index, szSerialNumber ? narrow : nullptr);
        if (szSerialNumber) {
            Widen(result == 0 ? narrow : "", szSerialNumber, kSerialSize);
        }
        return result;
    });
}

QBX_API int QBX_CALL qbxOpen(const char *szSerialNumber) { return body::qbxOpen(szSerialNumber); }

QBX_API int QBX_CALL qbxOpenW(const wchar_t *szSerialNumber) {
    return Guarded([&] {
        std::string serial = Narrow(szSerialNumber, kSerialSize);
        return qbxOpen(szSerialNumber ? serial.c_str() : nullptr);
    });
}

QBX_API int QBX_CALL qbxClose(int handle) { return body::qbxClose(handle); }

QBX_API int QBX_CALL qbxStatus_IsQuobrixConnected(void) {
    return InFrame().Enter("qbxIsQuobrixConnected()").Run([&](Frame &f) {
        qbxFindControllers();
        int connected;
        {
            platform::MutexLock lock(State().mutex);
            connected = State().connected == 1 ? 1 : 0;
        }
        f.TraceResult(connected);
        return f.Return(connected);
    });
}

QBX_API int QBX_CALL qbxIsQuobrixConnected(void) { return qbxStatus_IsQuobrixConnected(); }

QBX_API int QBX_CALL qbxStatus_GetControllerType(int /*handle*/) { return body::qbxStatus_GetControllerType(); }

QBX_API int QBX_CALL qbxSetReceiveTimeout(int milliseconds) {
    return InFrame().Enter("qbxSetReceiveTimeout(milliseconds=%d)", milliseconds).Run([&](Frame &f) {
        std::shared_ptr<CQBX_ApiClass> connection = CurrentConnection();
        if (!connection || HandleTable::Instance().FindHandleBySerial(connection->SerialNumber()) <= 0) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        int result = connection->SetTimeout(milliseconds);
        f.TraceOutcome(result);
        return f.Return(result);
    });
}

QBX_API int QBX_CALL qbxSendRawData(int handle, const char *Data, int nBytes) {
    nBytes &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSendRawData(handle=0x%08X, Data=0x%08X, nBytes=%d)", handle, TraceAddress(Data), nBytes)
        .Run([&](Frame &f) {
            // Data[0] is the command code. A count whose low 8 bits are 0
            // sends it with an empty payload: the one way to send a command
            // without payload. Without Data there is no command at all.
            if (!Data) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            const auto *bytes = reinterpret_cast<const uint8_t *>(Data);
            f.Conn().PutBytes(bytes, static_cast<size_t>(nBytes));
            return f.Write(bytes[0], [&] { f.Trace("Wrote data: %s", FormatHexBytes(bytes, nBytes)); });
        });
}

QBX_API int QBX_CALL qbxGetErrorList(int handle, int *error_list, int list_size) {
    return OnAdapter(handle)
        .Enter("qbxGetErrorList(handle=0x%08X, error_list=0x%08X, list_size=%d)", handle, TraceAddress(error_list),
               list_size)
        .Run([&](Frame &f) {
            if (!error_list || list_size < 1 || list_size > 16) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutByte(0).PutByte(0).PutByte(0).PutByte(0);
            int result = f.Read(Cmd_GetErrorList, 35, [&](int n) {
                const uint8_t *buffer = f.Reply();
                if (n != 18) {
                    return static_cast<int>(ERR_OPERATION_FAILED);
                }
                // A negative count is the result as it stands: a failure, and
                // the list is zeroed below.
                int k = static_cast<int8_t>(buffer[1]);
                int stored = k < list_size ? k : list_size;
                for (int i = 0; i < stored; ++i) {
                    int code = static_cast<int8_t>(buffer[2 + i]);
                    error_list[i] = code;
                    if (code != 0) {
                        f.Trace("   Error %d = %d (%s)", i, code, diag::StatusText(code));
                    }
                }
                f.TraceResult(stored);
                return stored;
            });
            if (result < 0) {
                std::memset(error_list, 0, sizeof(int) * static_cast<size_t>(list_size));
            }
            return result;
        });
}

QBX_API int QBX_CALL qbxStatus_GetErrorCode(int handle) {
    return InFrame().Enter("qbxStatus_GetErrorCode(handle=0x%08X)", handle).Run([&](Frame &f) {
        if (handle <= 0) {
            f.TraceError("ret", ERR_INVALID_HANDLE);
            return f.Return(ERR_INVALID_HANDLE);
        }
        int list[16] = {};
        int n = qbxGetErrorList(handle, list, 16);
        int result = n < 0 ? n : (n > 0 ? list[0] : 0);
        if (n < 0) {
            f.TraceError("ret", n);
        }
        return f.Return(result);
    });
}

QBX_API int QBX_CALL qbxGetSerialNumberFromHandle(int handle, char *szSerialNumber, int length) {
    return InFrame()
        .Enter("qbxGetSerialNumberFromHandle(handle=0x%08X, szSerialNumber=0x%08X, length=%d)", handle,
               TraceAddress(szSerialNumber), length)
        .Run([&](Frame &f) {
            if (!szSerialNumber) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            if (length > 0) {
                szSerialNumber[0] = 0;
            }
            if (length < kSerialSize) {
                return f.Exit(ERR_BUFFER_TOO_SMALL);
            }
            std::string serial = HandleTable::Instance().SerialOf(handle);
            int result = ERR_INVALID_HANDLE;
            if (!serial.empty()) {
                // A serial number of kSerialSize characters needs one more for
                // its terminator; a buffer of exactly kSerialSize gets it cut.
                size_t room = static_cast<size_t>(length < kSerialSize + 1 ? length : kSerialSize + 1);
                std::snprintf(szSerialNumber, room, "%s", serial.c_str());
                result = 0;
                f.TraceResult(result);
            }
            return f.Return(result);
        });
}

QBX_API int QBX_CALL GetSerialNumberFromHandle(int handle, char *szSerialNumber, int length) {
    return InFrame()
        .Enter("GetSerialNumberFromHandle(handle=0x%08X, szSerialNumber=0x%08X, length=%d)  DEPRECATED!!!", handle,
               TraceAddress(szSerialNumber), length)
        .Run([&](Frame &) { return qbxGetSerialNumberFromHandle(handle, szSerialNumber, length); });
}

QBX_API int QBX_CALL qbxReadResponse(int handle, void *pBuffer, int dwBufferSize) {
    return InFrame()
        .Enter("qbxReadResponse(handle=0x%08X, pBuffer=0x%08X, dwBufferSize=%d)", handle, TraceAddress(pBuffer),
               dwBufferSize)
        .Run([&](Frame &f) { return f.Return(ERR_UNIMPLEMENTED_FUNCTION); });
}

QBX_API int QBX_CALL qbxSetResponseMode(unsigned int mode) {
    return InFrame().Enter("qbxSetResponseMode(mode=%d)", static_cast<int>(mode)).Run([&](Frame &f) {
        int previous = TheLibrary().responseMode.load();
        switch (mode) {
        case 0:
            break;
        case 1:
            TheLibrary().responseMode = 1;
            TheLibrary().errorListCheck = false;
            break;
        case 2:
            TheLibrary().responseMode = 2;
            break;
        case 4:
            TheLibrary().responseMode = 1;
            TheLibrary().errorListCheck = true;
            break;
        default:
            return f.Exit(ERR_PARAM_OUT_OF_RANGE);
        }
        return f.Return(previous);
    });
}

QBX_API int QBX_CALL qbxCreateClassInstance(CQBXClass **instance) {
    return Guarded([&] {
        if (!instance) {
            return static_cast<int>(ERR_PARAM_OUT_OF_RANGE);
        }
        platform::MutexLock lock(TheLibrary().classMutex);
        for (CQBXClass *&place : TheLibrary().classInstances) {
            if (!place) {
                place = new CQBXClass();
                *instance = place;
                return 1;
            }
        }
        return 0;
    });
}

QBX_API void QBX_CALL qbxDeleteClassInstance(CQBXClass *instance) {
    Guarded([&] {
        CQBXClass *victim = nullptr;
        {
            platform::MutexLock lock(TheLibrary().classMutex);
            for (CQBXClass *&place : TheLibrary().classInstances) {
                if (instance && place == instance) {
                    victim = place;
                    place = nullptr;
                }
            }
        }
        delete victim;
    });
}

QBX_API int QBX_CALL qbxSuppressFirmwareCheck(int flag) { return body::qbxSuppressFirmwareCheck(flag); }

QBX_API void QBX_CALL qbxPrompt_SetHandler(qbxPromptHandler handler, void *context) {
    Guarded([&] { platform::SetPromptHandler(handler, context); });
}

}  // extern "C"

QBX_API int QBX_CALL GetSerialNumberFromHandleW(int handle, wchar_t *szSerialNumber, int length) {
    return Guarded([&] {
        // The caller's length goes on as given (and is traced so); the narrow
        // export never stores more than kSerialSize characters. A null
        // buffer reaches it too, and is refused there.
        char narrow[kSerialSize + 1] = {};
        int result = GetSerialNumberFromHandle(handle, szSerialNumber ? narrow : nullptr, length);
        if (szSerialNumber && length > 0) {
            Widen(result == 0 ? narrow : "", szSerialNumber, static_cast<size_t>(length));
        }
        return result;
    });
}
