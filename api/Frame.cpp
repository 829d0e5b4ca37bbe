#include "api/Frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/Handles.h"
#include "api/Library.h"

namespace qbx::api {
namespace {

// This thread's current connection, in the library context it was set in.
struct CurrentOfThread {
    unsigned long long generation = 0;
    std::shared_ptr<link::CQBX_ApiClass> connection;
};
thread_local CurrentOfThread current;
// Frames begun on this thread: a frame whose count moved since its send knows
// that a nested export sent and fetched in between.
thread_local unsigned frameSerial = 0;
// Frames open on this thread: an export may run others inside it.
thread_local int frameDepth = 0;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::shared_ptr<link::CQBX_ApiClass> CurrentConnection() {
    if (current.generation != libraryContext.Generation()) {
        return nullptr;
    }
    return current.connection;
}

void SetCurrentConnection(std::shared_ptr<link::CQBX_ApiClass> connection) {
    current = {libraryContext.Generation(), std::move(connection)};
}

int GetResponse(link::CQBX_ApiClass &connection, uint8_t *buffer, int size, int command, int *payloadBytes) {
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
    for (;;) {
        int n = 0;
        int status = connection.WaitResponse(buffer, size, &n, command, 0);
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

int AwaitAck(link::CQBX_ApiClass &connection, int result, int command) {
    uint8_t buffer[65];
    int fetched = GetResponse(connection, buffer, 64, command);
    if (result >= 0 && fetched < 0) {
        result = fetched;
    }
    return result;
}

int CopyPayload(unsigned char *data, int room, const uint8_t *payload, int carried) {
    int n = std::min(room, carried);
    if (n <= 0) {
        return 0;
    }
    std::memcpy(data, payload, static_cast<size_t>(n));
    return n;
}

Frame::Frame(const SourceSite &where) : where_(where) {
    ++frameSerial;
    ++frameDepth;
    diag::ProfileStart(0);
}

Frame::~Frame() {
    // At the end of the outermost export, the requests it sent and did not
    // wait for are let go (a nested export's end must not free its caller's).
    if (--frameDepth == 0 && connection_) {
        connection_->ReleaseRequests();
    }
}

void Frame::Enter(const char *format, ...) {
    va_list args;
    va_start(args, format);
    EnterV(format, args);
    va_end(args);
}

void Frame::EnterV(const char *format, va_list args) {
    diag::SetTraceLevel(0);
    diag::TraceLineV(Line(), File(), format, args);
    diag::SetTraceLevel(1);
}

void Frame::Trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    diag::TraceLineV(Line(), File(), format, args);
    va_end(args);
}

void Frame::TraceError(const char *variable, int code) { diag::TraceErrorVariable(Line(), File(), variable, code); }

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
    // Nothing is held for the call: the connection orders its requests.
    connection_ = connection;
    SetCurrentConnection(std::move(connection));
    return true;
}

void Frame::LetAdapterGo() {
    if (connection_) {
        connection_->ReleaseRequests();
    }
}

int Frame::Send(int command) {
    int ret = connection_->SendCommand(command);
    if (ret < 0) {
        TraceError("ret", ret);
    }
    sentCommand_ = command;
    replyPending_ = ret >= 0;
    fetched_ = false;
    sentSerial_ = frameSerial;
    return ret;
}

int Frame::Fetch(int size, int *payloadBytes) {
    fetched_ = true;
    replyPending_ = false;
    if (!connection_) {
        if (payloadBytes) {
            *payloadBytes = 0;
        }
        QBX_TRACE_ERROR("ret", ERR_INVALID_HANDLE);
        return ERR_INVALID_HANDLE;
    }
    int command = sentCommand_;
    int n = GetResponse(*connection_, reply_, size, command, payloadBytes);
    if (n == ERR_PARAM_OUT_OF_RANGE && size > 64) {
        // The size is refused, but the reply still leaves its slot: left
        // there it would be taken for the reply of the next request with the
        // same code.
        AwaitAck(*connection_, n);
    }
    return n;
}

int Frame::Ack(int result) {
    if (!replyPending_) {
        // Nothing went out (the builder or the link refused), so there is no
        // reply to consume, and waiting for one would only delay the caller.
        return result;
    }
    replyPending_ = false;
    // After a nested export's exchange, this call's own reply is the one.
    int command = sentSerial_ == frameSerial ? -1 : sentCommand_;
    return AwaitAck(*connection_, result, command);
}

const char *Frame::Function() {
    if (!function_[0]) {
        ExportName(where_, function_, sizeof function_);
    }
    return function_;
}

int Frame::Exit(int code) {
    diag::TraceExit(code, Function(), Line(), File());
    return code;
}

int Frame::Return(int value) {
    diag::ProfileStop(nullptr);
    Trace("Returning value %d", value);
    return value;
}

int Frame::Finish(int result) {
    if (!fetched_) {
        result = Ack(result);
        TraceResult(result);
    }
    return Return(result);
}

int Frame::Refuse(int status) {
    TraceError("ret", status);
    return Finish(status);
}

void ExportName(const SourceSite &where, char *name, size_t size) {
    // The plain name ("qbxLED_SetState"), or a signature whose name ends at
    // its first "(".
    const char *signature = where.function_name();
    const char *end = std::strchr(signature, '(');
    if (!end) {
        end = signature + std::strlen(signature);
    }
    const char *begin = end;
    while (begin > signature && IsNameChar(begin[-1])) {
        --begin;
    }
    std::snprintf(name, size, "%.*s", static_cast<int>(end - begin), begin);
}

void TraceInternalError(const SourceSite &where, const char *what) {
    char name[64];
    ExportName(where, name, sizeof name);
    QBX_TRACE("Internal error in %s: %s", name, what);
}

Call &Call::Enter(const char *format, ...) {
    va_list args;
    va_start(args, format);
    try {
        frame_.emplace(where_);
        frame_->EnterV(format, args);
    } catch (...) {
        failed_ = true;
    }
    va_end(args);
    return *this;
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
