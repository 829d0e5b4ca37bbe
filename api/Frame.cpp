#include "api/Frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/Handles.h"

namespace qbx::api {
namespace {

thread_local std::shared_ptr<link::CQBX_ApiClass> currentConnection;

}  // namespace

std::shared_ptr<link::CQBX_ApiClass> CurrentConnection() { return currentConnection; }

void SetCurrentConnection(std::shared_ptr<link::CQBX_ApiClass> connection) {
    currentConnection = std::move(connection);
}

int GetResponse(uint8_t *buffer, int size, int command) { return GetResponse(buffer, size, command, nullptr); }

int GetResponse(uint8_t *buffer, int size, int command, int *payloadBytes) {
    if (payloadBytes) {
        *payloadBytes = 0;
    }
    if (!buffer || size <= 0) {
        return 0;
    }
    if (size > 64) {
        QBX_TRACE_ERROR("ret", ERR_PARAM_OUT_OF_RANGE);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    std::shared_ptr<link::CQBX_ApiClass> connection = currentConnection;
    if (!connection) {
        QBX_TRACE_ERROR("ret", ERR_INVALID_HANDLE);
        return ERR_INVALID_HANDLE;
    }
    for (;;) {
        int n = 0;
        int status = connection->WaitResponse(buffer, size, &n, command, 0);
        if (status < 0) {
            QBX_TRACE("GetResponse(buffer=0x%08X, size=%d, command=%d) failed",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size, command);
            QBX_TRACE_ERROR("ret", status);
            return status;
        }
        if (command != -1 && n > 0 && buffer[0] != command) {
            QBX_TRACE("Incorrect response received - command should be 0x%02X, not 0x%02X", command, buffer[0]);
            continue;
        }
        int result = n < size ? n : size;
        if (payloadBytes && n > 0) {
            *payloadBytes = n - 1;
        }
        QBX_TRACE("Return code set to %d", result);
        return result;
    }
}

int CopyPayload(unsigned char *data, int room, const uint8_t *payload, int carried) {
    int n = std::min(room, carried);
    if (n <= 0) {
        return 0;
    }
    std::memcpy(data, payload, static_cast<size_t>(n));
    return n;
}

int AwaitAck(int result) { return AwaitAck(result, -1); }

int AwaitAck(int result, int command) {
    // When this thread's last command never went out (the builder or the
    // link refused it) there is no reply to consume, and waiting four
    // receive timeouts for one only delays the caller.
    if (!link::CQBX_ApiClass::LastSendSucceeded()) {
        return result;
    }
    uint8_t buffer[65];
    int fetched = GetResponse(buffer, 64, command);
    if (result >= 0 && fetched < 0) {
        result = fetched;
    }
    return result;
}

namespace {
thread_local const char *currentExport = nullptr;
}  // namespace

ExportScope::ExportScope(const char *function) : previous_(currentExport) { currentExport = function; }

ExportScope::~ExportScope() { currentExport = previous_; }

const char *ExportScope::Current() { return currentExport; }

Frame::Frame(const char *function, int line, const char *file)
    : function_(ExportScope::Current() ? ExportScope::Current() : function), line_(line), file_(file) {
    // Nothing of this call has gone out yet (see AwaitAck).
    link::CQBX_ApiClass::ForgetLastSend();
    diag::ProfileStart(0);
}

Frame::~Frame() = default;

void Frame::Enter(const char *format, ...) {
    diag::SetTraceLevel(0);
    va_list args;
    va_start(args, format);
    diag::TraceLineV(line_, file_, format, args);
    va_end(args);
    diag::SetTraceLevel(1);
}

void Frame::Trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    diag::TraceLineV(line_, file_, format, args);
    va_end(args);
}

void Frame::TraceError(const char *variable, int code) {
    diag::TraceErrorVariable(line_, file_, variable, code);
}

void Frame::TraceResult(int result) { Trace("Return code set to %d", result); }

void Frame::TraceOutcome(int result) {
    if (result < 0) {
        TraceError("ret", result);
    } else {
        TraceResult(result);
    }
}

bool Frame::CheckHandle(int handle) {
    std::shared_ptr<link::CQBX_ApiClass> connection = HandleTable::Instance().Connection(handle);
    if (!connection) {
        TraceError("error", ERR_INVALID_HANDLE);
        return false;
    }
    // Hold the adapter for this call: one request and its reply at a time.
    callLock_ = std::unique_lock(connection->CallMutex());
    connection_ = connection;
    SetCurrentConnection(std::move(connection));
    return true;
}

int Frame::Exit(int code) {
    diag::TraceExit(code, function_, line_, file_);
    return code;
}

int Frame::Return(int value) {
    diag::ProfileStop(nullptr);
    Trace("Returning value %d", value);
    return value;
}

int Frame::Send(int command) {
    int ret = connection_->SendCommand(command);
    if (ret < 0) {
        TraceError("ret", ret);
    }
    return ret;
}

int Frame::SendAndAck(int command) {
    int result = Send(command);
    result = AwaitAck(result);
    return result;
}

int Frame::Write(int command) { return Write(command, [] {}); }

int Frame::FinishWrite(int result, int command) {
    result = AwaitAck(result, command);
    TraceResult(result);
    return Return(result);
}

int Frame::RefusedWrite(int status) {
    TraceError("ret", status);
    return FinishWrite(status);
}

int Frame::FinishRead(int result, int fetched) {
    if (fetched == kNotFetched) {
        return FinishWrite(result);
    }
    return Return(result);
}

void TraceInternalError(const char *function, const char *what) {
    QBX_TRACE("Internal error in %s: %s", function, what);
}

const char *FormatHexBytes(const uint8_t *bytes, int n) {
    thread_local char text[17 * 3 + 5];
    text[0] = 0;
    size_t used = 0;
    for (int i = 0; bytes && i < n; ++i) {
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %02X", bytes[i]));
        if (i == 16) {
            std::snprintf(text + used, sizeof text - used, " ...");
            break;
        }
    }
    return text;
}

bool RequireFirmware(Frame &frame, uint32_t minimum) {
    if (FirmwareVersionNumber() >= minimum) {
        return true;
    }
    frame.Exit(ERR_UNIMPLEMENTED_FUNCTION);
    return false;
}

}  // namespace qbx::api
