// The frame every exported function runs in: profiling mark, entry trace,
// handle check, builder and send, reply fetch, closing traces; and the guard
// that keeps exceptions inside the library.
//
// An export on an adapter reads as its entry line, its checks, its builder
// and its ending:
//
//     QBX_API int QBX_CALL qbxLED_SetState(int handle, int LEDState, int BlinkCode) {
//         return OnAdapter(handle)
//             .Enter("qbxLED_SetState(handle=0x%08X, LEDState=%d, BlinkCode=%d)", handle, LEDState, BlinkCode)
//             .Run([&](Frame &f) {
//                 f.Conn().PutByte(LEDState).PutByte(BlinkCode);
//                 return f.Write(Cmd_LED_SetState);
//             });
//     }
//
// OnAdapter(handle) checks the handle after the entry line (ERR_INVALID_HANDLE
// and "Exiting function ..." when it is not live); OnAdapter(handle, minimum)
// checks the firmware version first (ERR_UNIMPLEMENTED_FUNCTION). InFrame()
// is the same frame without a handle; Guarded() is the guard alone, for the
// exports that trace nothing of their own. The entry line is printf-checked;
// the source position of every line the frame writes is the export's.
//
// The frame owns the reply buffer (Reply()) and knows whether the reply of
// what it sent was consumed, so an ending waits for it exactly when it must.
//
// ending         | trace lines it writes                         | reply consumed
// ---------------+-----------------------------------------------+---------------------
// Exit(code)     | "Exiting function %s with code %d (%s)"       | nothing was sent
// Return(value)  | "Returning value %d"                          | left as it is
// Finish(result) | "Return code set to %d" unless the reply was  | yes: waited for here
//                | fetched, then "Returning value %d"            | unless fetched
// Refuse(status) | "Error: variable 'ret' set to ...", then      | nothing was sent
//                | Finish's
// Write(cmd)     | Send's; "Return code set to 0" once sent;     | yes
//                | Finish's
// Write(cmd, s)  | the same, s() tracing the export's own lines  | yes
//                | once the command went out
// Read(cmd, n,   | Send's; in response mode 2 "Return code set   | yes: fetched, or
//   interpret)   | to 0"; else Fetch(n) and interpret(count);    | waited for (mode 2)
//                | Finish's
// ReadReply(cmd, | as Read, with fetch() fetching itself; skip   | yes: fetched, or
//   skip, fetch) | as in response mode 2 (nowhere to store)      | waited for
//
// The steps the endings are made of: Send(cmd) ("Error: variable 'ret'" on
// failure), Fetch(size) (the reply into Reply(); consumed whatever it
// returns), Ack(result) (waits for the reply now; Finish then waits no more).
#pragma once

#include <cstdint>
#include <exception>
#if __has_include(<source_location>)
#  include <source_location>
#endif
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "diag/StatusText.h"
#include "diag/Trace.h"
#include "link/ApiClass.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"

namespace qbx::api {

// Where an export was written. std::source_location where the standard
// library has it; otherwise (clang 14 over this standard library lacks the
// builtin it needs) the same from the compiler builtins, which name a lambda
// "operator()" instead of its enclosing function. As a default argument,
// current() names the caller's place.
#if defined(__cpp_lib_source_location)
using SourceSite = std::source_location;
#else
struct SourceSite {
    static constexpr SourceSite current(const char *file = __builtin_FILE(),
                                        const char *function = __builtin_FUNCTION(),
                                        unsigned line = __builtin_LINE()) noexcept {
        return SourceSite{file, function, line};
    }
    constexpr const char *file_name() const noexcept { return file_; }
    constexpr const char *function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }

    const char *file_ = "";
    const char *function_ = "";
    unsigned line_ = 0;
};
#endif

// Response mode 1 (normal) or 2 (reads leave their reply to the ending).
int ResponseMode();
bool ErrorListCheck();

// The connection this thread's last successful handle check selected.
std::shared_ptr<link::CQBX_ApiClass> CurrentConnection();
void SetCurrentConnection(std::shared_ptr<link::CQBX_ApiClass> connection);

// The reply fetch of a connection. buffer holds size + 1 bytes; returns
// min(count, size) with buffer[0] the command code, or a status; stores in
// *payloadBytes the payload length of the reply (0 when nothing was fetched):
// the count alone cannot tell a reply of size payload bytes from one of
// size - 1. Replies of another command than command (-1: any) are skipped.
int GetResponse(link::CQBX_ApiClass &connection, uint8_t *buffer, int size, int command, int *payloadBytes = nullptr);
// Consumes the reply of command (-1: the next reply); an error reply becomes
// the result when the result is not already an error.
int AwaitAck(link::CQBX_ApiClass &connection, int result, int command = -1);
// Copies at most room of the carried bytes of a fetched reply (payload
// points at the first of them) into the caller's data; returns how many it
// copied. Neither bound is ever exceeded, whatever a count byte claimed.
int CopyPayload(unsigned char *data, int room, const uint8_t *payload, int carried);

class Frame {
public:
    explicit Frame(const SourceSite &where);
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Trace level 0, the entry line, level 1.
    void Enter(const char *format, ...) QBX_PRINTF(2, 3);
    void EnterV(const char *format, va_list args);
    // Any further line at this export's source position.
    void Trace(const char *format, ...) QBX_PRINTF(2, 3);
    void TraceError(const char *variable, int code);
    void TraceResult(int result);  // "Return code set to %d"
    // An error as "ret", any other result as "Return code set to %d".
    void TraceOutcome(int result);

    // Selects the handle's connection for this call. False (and the "error"
    // trace) when the handle is not live. Nothing of the adapter is held:
    // calls on it from other threads go on, a queue export never waits for
    // them, and requests wait only for an earlier one of their own code.
    bool CheckHandle(int handle);
    // Lets this thread's unanswered requests go before this call ends: for a
    // call that runs client code on the calling thread, which may wait for
    // the callback thread, whose callback may be sending the same codes.
    void LetAdapterGo();
    link::CQBX_ApiClass &Conn() { return *connection_; }

    // Steps.
    int Send(int command);
    int Fetch(int size, int *payloadBytes = nullptr);
    int Ack(int result);
    uint8_t *Reply() { return reply_; }

    // Endings (see the table above).
    int Exit(int code);
    int Return(int value);
    int Finish(int result);
    int Refuse(int status);
    int Write(int command) {
        return Write(command, [] {});
    }
    template <class Sent>
    int Write(int command, Sent sent) {
        int result = Send(command);
        if (result >= 0) {
            sent();
            result = 0;
            TraceResult(result);
        }
        return Finish(result);
    }
    template <class Interpret>
    int Read(int command, int size, Interpret interpret) {
        return ReadReply(command, false, [&] {
            int n = Fetch(size);
            return n < 0 ? n : interpret(n);
        });
    }
    template <class Fetcher>
    int ReadReply(int command, bool skip, Fetcher fetch) {
        int result = Send(command);
        if (result >= 0) {
            if (ResponseMode() == 2 || skip) {
                result = 0;
                TraceResult(result);
            } else {
                result = fetch();
            }
        }
        return Finish(result);
    }

    // The export's bare name, for "Exiting function %s".
    const char *Function();
    int Line() const { return static_cast<int>(where_.line()); }
    const char *File() const { return where_.file_name(); }

private:
    SourceSite where_;
    char function_[64] = {};
    std::shared_ptr<link::CQBX_ApiClass> connection_;
    uint8_t reply_[65] = {};
    int sentCommand_ = -1;
    bool replyPending_ = false;  // sent, and the reply not yet consumed
    bool fetched_ = false;       // the reply went to Reply()
    unsigned sentSerial_ = 0;    // the thread's frame count at the send
};

// An export's name from its source position.
void ExportName(const SourceSite &where, char *name, size_t size);
// The line of an exception stopped at the C boundary.
void TraceInternalError(const SourceSite &where, const char *what);

// Runs body; an exception ends it with ERR_OPERATION_FAILED (or a null
// pointer, an empty record, or nothing) and a trace line instead of crossing
// the C boundary.
template <class Body>
auto Guarded(Body body, const SourceSite &where = SourceSite::current()) noexcept -> decltype(body()) {
    using Result = decltype(body());
    try {
        return body();
    } catch (const std::exception &e) {
        TraceInternalError(where, e.what());
    } catch (...) {
        TraceInternalError(where, "unknown exception");
    }
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else if constexpr (std::is_class_v<Result>) {
        static_assert(std::is_trivially_copyable_v<Result>);
        return Result{};
    } else {
        return static_cast<Result>(ERR_OPERATION_FAILED);
    }
}

// True when the firmware is at least minimum; otherwise traces the exit with
// ERR_UNIMPLEMENTED_FUNCTION.
bool RequireFirmware(Frame &frame, uint32_t minimum);

// One export's call: made by OnAdapter or InFrame, given its entry line, run.
class Call {
public:
    Call(const SourceSite &where, bool checksHandle, int handle, uint32_t minimumFirmware)
        : where_(where), checksHandle_(checksHandle), handle_(handle), minimumFirmware_(minimumFirmware) {}
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    Call &Enter(const char *format, ...) QBX_PRINTF(2, 3);

    template <class Body>
    auto Run(Body body) noexcept -> decltype(body(std::declval<Frame &>())) {
        using Result = decltype(body(std::declval<Frame &>()));
        return Guarded(
            [&]() -> Result {
                if (failed_) {
                    throw std::bad_alloc();  // the entry line could not be written
                }
                if (!frame_) {
                    frame_.emplace(where_);
                }
                if constexpr (std::is_same_v<Result, int>) {
                    if (checksHandle_) {
                        if (minimumFirmware_ != 0 && !RequireFirmware(*frame_, minimumFirmware_)) {
                            return ERR_UNIMPLEMENTED_FUNCTION;
                        }
                        if (!frame_->CheckHandle(handle_)) {
                            return frame_->Exit(ERR_INVALID_HANDLE);
                        }
                    }
                }
                return body(*frame_);
            },
            where_);
    }

private:
    SourceSite where_;
    bool checksHandle_;
    int handle_;
    uint32_t minimumFirmware_;
    bool failed_ = false;
    std::optional<Frame> frame_;
};

// An export on the adapter of handle (firmware at least minimumFirmware when
// given, checked before the handle).
inline Call OnAdapter(int handle, uint32_t minimumFirmware = 0, const SourceSite &where = SourceSite::current()) {
    return Call(where, true, handle, minimumFirmware);
}
// An export that takes no handle, or checks it its own way.
inline Call InFrame(const SourceSite &where = SourceSite::current()) { return Call(where, false, 0, 0); }

// " %02X" per byte; after the byte with index 16, " ..." and no more. The
// text is the calling thread's own and valid until its next call.
const char *FormatHexBytes(const uint8_t *bytes, int n);

// A caller's buffer address as the entry traces print it ("Data=0x%08X").
inline unsigned TraceAddress(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The firmware version of the adapter opened last (major << 24 | ...), 0 when
// unknown. Version-gated exports compare it before the handle check.
uint32_t FirmwareVersionNumber();

}  // namespace qbx::api
