// The frame every exported function runs in: profiling mark, entry trace,
// handle check, builder and send, reply fetch, closing traces; and the guard
// that keeps exceptions inside the library.
//
// A write export:
//
//     QBX_API int QBX_CALL qbxLED_SetState(int handle, int state) {
//         return qbx::api::Guarded(__func__, [&] {
//             qbx::api::Frame f(__func__, QBX_HERE);
//             f.Enter("qbxLED_SetState(handle=0x%08X, state=%d)", handle, state);
//             if (!f.CheckHandle(handle)) return f.Exit(ERR_INVALID_HANDLE);
//             f.Conn().PutByte(state);
//             return f.Write(Cmd_LED_SetState);
//         });
//     }
//
// A read export passes a buffer of size + 1 bytes and interprets the reply:
//
//             uint8_t reply[65];
//             return f.Read(Cmd_X, reply, 64, [&](int n) { return n > 1 ? reply[1] : ...; });
#pragma once

#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include "diag/StatusText.h"
#include "diag/Trace.h"
#include "link/ApiClass.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"

#define QBX_HERE __LINE__, __FILE__

namespace qbx::api {

// A GetResponse result variable that still holds this was never fetched.
constexpr int kNotFetched = INT_MIN;

// Response mode 1 (normal) or 2 (reads leave their reply to AwaitAck).
int ResponseMode();
bool ErrorListCheck();

// The connection this thread's last successful CheckHandle selected.
std::shared_ptr<link::CQBX_ApiClass> CurrentConnection();
void SetCurrentConnection(std::shared_ptr<link::CQBX_ApiClass> connection);

// Reply fetch on the current connection. buffer holds size + 1 bytes; returns
// min(count, size) with buffer[0] the command code, or a status.
int GetResponse(uint8_t *buffer, int size, int command);
// The same, also storing in *payloadBytes the payload length of the reply
// (0 when nothing was fetched): the count alone cannot tell a reply of size
// payload bytes from one of size - 1.
int GetResponse(uint8_t *buffer, int size, int command, int *payloadBytes);
// Copies at most room of the carried bytes of a fetched reply (payload
// points at the first of them) into the caller's data; returns how many it
// copied. Neither bound is ever exceeded, whatever a count byte claimed.
int CopyPayload(unsigned char *data, int room, const uint8_t *payload, int carried);
// Consumes the reply of the last command; an error reply becomes the result
// when the result is not already an error.
int AwaitAck(int result);
// The same for the reply of command, when another command went out since.
int AwaitAck(int result, int command);

class Frame {
public:
    Frame(const char *function, int line, const char *file);
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Trace level 0, the entry line, level 1.
    void Enter(const char *format, ...) QBX_PRINTF(2, 3);
    // Any further line at this export's source position.
    void Trace(const char *format, ...) QBX_PRINTF(2, 3);
    void TraceError(const char *variable, int code);
    void TraceResult(int result);  // "Return code set to %d"
    // An error as "ret", any other result as "Return code set to %d".
    void TraceOutcome(int result);

    // Selects the handle's connection and holds it for this call. False (and
    // the "error" trace) when the handle is not live.
    bool CheckHandle(int handle);
    link::CQBX_ApiClass &Conn() { return *connection_; }

    // Ends the call early: "Exiting function ..." and the code.
    int Exit(int code);
    // Ends the call: elapsed time, "Returning value %d", the value.
    int Return(int value);

    // SendCommand of the builder's bytes; a failure is traced as "ret".
    int Send(int command);
    // A write: send, result 0, AwaitAck, Return.
    int Write(int command);
    // The same, calling sent() for the export's own trace lines once the
    // command went out.
    template <class Sent>
    int Write(int command, Sent sent) {
        int result = Send(command);
        if (result >= 0) {
            sent();
            result = 0;
            TraceResult(result);
        }
        return FinishWrite(result);
    }
    // The ending of a call that fetches no reply: AwaitAck (of command, when
    // another command went out since), "Return code set", Return.
    int FinishWrite(int result, int command = -1);
    // Send, then AwaitAck, without the "Return code set" of a success.
    int SendAndAck(int command);
    // A write whose builder refused with status before anything was sent:
    // traced as "ret"; the frame's AwaitAck still runs, as after every write.
    int RefusedWrite(int status);
    // A read: send; in response mode 2 result 0; else GetResponse into
    // buffer (size + 1 bytes) and interpret(count), whose result is the
    // export's (a negative fetch is the result without interpret). Then
    // AwaitAck when the reply was not fetched, and Return.
    template <class Interpret>
    int Read(int command, uint8_t *buffer, int size, Interpret interpret) {
        return ReadReply(command, false, [&](int &fetched) {
            fetched = GetResponse(buffer, size, command);
            return fetched < 0 ? fetched : interpret(fetched);
        });
    }
    int FinishRead(int result, int fetched);
    // A read that fetches its reply itself: send; in response mode 2, or
    // when skip (nowhere to store, nothing asked), result 0 and the reply
    // left to AwaitAck; else fetch(fetched) sets fetched as GetResponse
    // returned it and gives the result. Then FinishRead.
    template <class Fetch>
    int ReadReply(int command, bool skip, Fetch fetch) {
        int result = Send(command);
        int fetched = kNotFetched;
        if (result >= 0) {
            if (ResponseMode() == 2 || skip) {
                result = 0;
                TraceResult(result);
            } else {
                result = fetch(fetched);
            }
        }
        return FinishRead(result, fetched);
    }

    const char *Function() const { return function_; }
    int Line() const { return line_; }
    const char *File() const { return file_; }

private:
    const char *function_;
    int line_;
    const char *file_;
    std::shared_ptr<link::CQBX_ApiClass> connection_;
    std::unique_lock<std::recursive_mutex> callLock_;
};

// Runs an export's body; an exception ends it with ERR_OPERATION_FAILED (or
// a null pointer) and a trace line instead of crossing the C boundary.
void TraceInternalError(const char *function, const char *what);

// The export running on this thread, set by Guarded: inside the export's
// body __func__ names the lambda ("operator()"), so the frame takes the
// export's name from here for its "Exiting function %s" line.
class ExportScope {
public:
    explicit ExportScope(const char *function);
    ~ExportScope();
    ExportScope(const ExportScope &) = delete;
    ExportScope &operator=(const ExportScope &) = delete;
    static const char *Current();

private:
    const char *previous_;
};

template <class Body>
auto Guarded(const char *function, Body body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    ExportScope scope(function);
    try {
        return body();
    } catch (const std::exception &e) {
        TraceInternalError(function, e.what());
    } catch (...) {
        TraceInternalError(function, "unknown exception");
    }
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return static_cast<Result>(ERR_OPERATION_FAILED);
    }
}

// " %02X" per byte; after the byte with index 16, " ..." and no more. The
// text is the calling thread's own and valid until its next call.
const char *FormatHexBytes(const uint8_t *bytes, int n);

// A caller's buffer address as the entry traces print it ("Data=0x%08X").
inline unsigned TraceAddress(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The firmware version of the adapter opened last (major << 24 | ...), 0 when
// unknown. Version-gated exports compare it before the handle check.
uint32_t FirmwareVersionNumber();
// True when the firmware is at least minimum; otherwise traces the exit with
// ERR_UNIMPLEMENTED_FUNCTION.
bool RequireFirmware(Frame &frame, uint32_t minimum);

}  // namespace qbx::api
