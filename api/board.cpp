// The adapter board itself: firmware version and board revision, EVM
// detection and power-event notification, interrupt handlers and counts,
// restart and loader entry, and peek and poke of the microcontroller's memory.
#include <atomic>
#include <cstring>

#include "api/Frame.h"
#include "api/Library.h"
#include "platform/Notify.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

constexpr int kEvmChannel = 4;
constexpr int kPowerChannel = 5;

unsigned CallbackAddress(qbxEventCallback callback) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback));
}

EventCallback LinkCallback(qbxEventCallback callback) { return reinterpret_cast<EventCallback>(callback); }

// A read of one value of valueBytes bytes (high byte first) from the reply.
// A reply too short for the value fails instead of yielding stale bytes.
// A failed fetch is traced with "ret" here as well as by the fetch, as an
// empty reply is.
int ReadValue(Frame &f, int command, int size, int valueBytes) {
    return f.ReadReply(command, false, [&]() -> int {
        int n = f.Fetch(size);
        if (n < 0) {
            f.TraceError("ret", n);
            return n;
        }
        const uint8_t *reply = f.Reply();
        if (n < 1 + valueBytes) {
            f.TraceError("ret", ERR_OPERATION_FAILED);
            return ERR_OPERATION_FAILED;
        }
        int value = valueBytes == 2 ? reply[1] << 8 | reply[2] : reply[1];
        f.TraceResult(value);
        return value;
    });
}

// The firmware version read that qbxOpen performs as well; it waits for no
// reply, a reply it does not fetch stays in its slot.
int LocalFirmwareVersionRead(Frame &f, int handle, char *szVersion, int bufsize) {
    if (!f.CheckHandle(handle)) {
        diag::TraceExit(ERR_INVALID_HANDLE, "Local_qbxFirmwareVersion_Read", f.Line(), f.File());
        return ERR_INVALID_HANDLE;
    }
    // A null buffer is never written, whatever bufsize claims, and a
    // negative bufsize zeroes nothing (the read then finds it too small).
    if (szVersion && bufsize > 0) {
        std::memset(szVersion, 0, static_cast<size_t>(bufsize));
    }
    f.Conn().PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    int result = f.Send(Cmd_FirmwareVersion_Read);
    if (result < 0) {
        return result;
    }
    if (!szVersion || bufsize == 0 || api::ResponseMode() == 2) {
        f.TraceResult(0);
        return 0;
    }
    int n = f.Fetch(5);
    if (n < 0) {
        return n;
    }
    if (n <= 4) {
        result = ERR_OPERATION_FAILED;
    } else if (bufsize < 4) {
        result = ERR_BUFFER_TOO_SMALL;
    } else {
        std::memcpy(szVersion, f.Reply() + 1, 4);
        result = 4;
    }
    f.TraceResult(result);
    return result;
}

}  // namespace

namespace qbx::api::body {

int qbxFirmwareVersion_Read(int handle, char *szVersion, int bufsize) {
    return InFrame()
        .Enter("qbxFirmwareVersion_Read(handle=0x%08X, szVersion=0x%08X, bufsize=%d)", handle,
               TraceAddress(szVersion), bufsize)
        .Run([&](Frame &f) {
            int result = LocalFirmwareVersionRead(f, handle, szVersion, bufsize);
            f.TraceResult(result);
            return f.Return(result);
        });
}

int qbxInvokeBSL(int handle) {
    return OnAdapter(handle).Enter("qbxInvokeBSL(handle=0x%08X)", handle).Run([&](Frame &f) {
        f.Conn().PutByte(0).PutByte(0);
        f.Send(Cmd_InvokeBSL);
        return f.Return(0);
    });
}

}  // namespace qbx::api::body

extern "C" {

QBX_API int QBX_CALL qbxFirmwareVersion_Read(int handle, char *szVersion, int bufsize) {
    return body::qbxFirmwareVersion_Read(handle, szVersion, bufsize);
}

QBX_API int QBX_CALL qbxStatus_GetBoardRevision(int handle) {
    return OnAdapter(handle).Enter("qbxStatus_GetBoardRevision(handle=0x%08X)", handle).Run([&](Frame &f) {
        f.Conn().PutByte(0).PutByte(0);
        return ReadValue(f, Cmd_Status_GetBoardRevision, 8, 1);
    });
}

QBX_API int QBX_CALL qbxStatus_EVMDetect(int handle, int func, qbxEventCallback callback) {
    return OnAdapter(handle)
        .Enter("qbxStatus_EVMDetect(handle=0x%08X, func=%d, callback=0x%08X)", handle, func,
               CallbackAddress(callback))
        .Run([&](Frame &f) {
            switch (func) {
            case 0:
                callback = nullptr;  // removes the handler; reporting is asked to stop
                [[fallthrough]];
            case 1: {
                int ret = f.Conn().RegisterEvent(kEvmChannel, LinkCallback(callback), 0, 0);
                if (ret < 0) {
                    f.Exit(ret);
                    return f.Return(ret);
                }
                api::TheLibrary().evmTestCallback = callback;
                [[fallthrough]];
            }
            case 2:
                f.Conn().PutByte(func).PutByte(callback ? 1 : 0).PutByte(0);
                return ReadValue(f, Cmd_Status_EVMDetect, 8, 1);
            case 9: {
                qbxEventCallback test = api::TheLibrary().evmTestCallback.load();
                if (!test) {
                    f.Trace("Cannot test EVM detect callback. Address is NULL.");
                    f.Exit(ERR_ADDRESS_OUT_OF_RANGE);
                    return f.Return(ERR_ADDRESS_OUT_OF_RANGE);
                }
                f.Trace("Testing EVM detect callback at address 0x%08X.", CallbackAddress(test));
                unsigned count = api::TheLibrary().evmTestCounter.fetch_add(1);
                // The callback may close the handle while the callback thread
                // is inside another callback calling an export on it.
                f.LetAdapterGo();
                test(kEvmChannel, static_cast<int>(count & 1));
                f.Exit(0);
                return f.Return(0);
            }
            default:
                f.Exit(ERR_PARAM_OUT_OF_RANGE);
                return f.Return(ERR_PARAM_OUT_OF_RANGE);
            }
        });
}

QBX_API int QBX_CALL qbxPower_Notify(int handle, int enable, qbxEventCallback callback) {
    return OnAdapter(handle)
        .Enter("qbxPower_Notify(handle=0x%08X, enable=%d, callback=0x%08X)", handle, enable,
               CallbackAddress(callback))
        .Run([&](Frame &f) {
            int ret = f.Conn().RegisterEvent(kPowerChannel, LinkCallback(callback), 0, 0);
            if (ret < 0) {
                f.TraceError("ret", ret);
                return f.Return(ret);
            }
            f.Conn().PutByte(enable).PutByte(0);
            return f.Finish(f.Send(Cmd_Power_Notify));
        });
}

QBX_API int QBX_CALL qbxInterrupt_Control(int handle, int setting1, int setting2, int setting3, int setting4) {
    // Traced as passed; the packet carries the low byte of each.
    return OnAdapter(handle)
        .Enter("qbxInterrupt_Control(handle=0x%08X, %d, %d, %d, %d", handle, setting1, setting2, setting3, setting4)
        .Run([&](Frame &f) {
            f.Conn().PutByte(setting1).PutByte(setting2).PutByte(setting3).PutByte(setting4);
            return f.Finish(f.Send(Cmd_Interrupt_Control));
        });
}

QBX_API int QBX_CALL qbxInterrupt_SetHandler(int handle, int channel, qbxEventCallback callback, QBX_HWND hwnd,
                                             int msgnum) {
    platform::Window window = platform::WindowOf(hwnd);
    return OnAdapter(handle)
        .Enter("qbxInterrupt_SetHandler(handle=0x%08X, channel=%d, callback=0x%08X, hwnd=0x%08X, msgnum=%d", handle,
               channel, CallbackAddress(callback), static_cast<unsigned>(window), msgnum)
        .Run([&](Frame &f) {
            int result = f.Conn().RegisterEvent(channel, LinkCallback(callback), window, msgnum);
            f.TraceOutcome(result);
            return f.Return(result);
        });
}

QBX_API int QBX_CALL qbxInterrupt_CheckReceived(int handle, int Channel, int Reset) {
    return OnAdapter(handle)
        .Enter("qbxInterrupt_CheckReceived(handle=0x%08X, Channel=%d, Reset=%s", handle, Channel,
               Reset ? "TRUE" : "FALSE")
        .Run([&](Frame &f) {
            int result = f.Conn().QueryEvent(Channel, Reset);
            f.TraceOutcome(result);
            return f.Return(result);
        });
}

// Restart and loader entry: the adapter drops off the bus instead of
// answering, so neither waits for a reply, and a failed send changes nothing
// for the caller, who closes the handle next.
QBX_API int QBX_CALL qbxRestart(int handle) {
    return OnAdapter(handle).Enter("qbxRestart(handle=0x%08X)", handle).Run([&](Frame &f) {
        f.Conn().PutByte(0).PutByte(0);
        f.Send(Cmd_Restart);
        return f.Return(0);
    });
}

QBX_API int QBX_CALL qbxInvokeBSL(int handle) { return body::qbxInvokeBSL(handle); }

QBX_API int QBX_CALL qbxKORA16_WordWrite(int handle, int Address, int Value) {
    Address &= 0xFFFF;
    Value &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxKORA16_WordWrite(handle=0x%08X, Address=0x%04X, Value=0x%04X)", handle, Address, Value)
        .Run([&](Frame &f) {
            f.Conn().PutWord(Address).PutWord(Value);
            return f.Write(Cmd_KORA16_WordWrite);
        });
}

QBX_API int QBX_CALL qbxKORA16_ByteWrite(int handle, int Address, int Value) {
    Address &= 0xFFFF;
    Value &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxKORA16_ByteWrite(handle=0x%08X, Address=0x%04X, Value=0x%02X)", handle, Address, Value)
        .Run([&](Frame &f) {
            f.Conn().PutWord(Address).PutByte(Value);
            return f.Write(Cmd_KORA16_ByteWrite);
        });
}

QBX_API int QBX_CALL qbxKORA16_WordRead(int handle, int Address) {
    Address &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxKORA16_WordRead(handle=0x%08X, Address=0x%04X)", handle, Address)
        .Run([&](Frame &f) {
            f.Conn().PutWord(Address).PutByte(0).PutByte(0);
            return ReadValue(f, Cmd_KORA16_WordRead, 8, 2);
        });
}

QBX_API int QBX_CALL qbxKORA16_ByteRead(int handle, int Address) {
    Address &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxKORA16_ByteRead(handle=0x%08X, Address=0x%04X)", handle, Address)
        .Run([&](Frame &f) {
            f.Conn().PutWord(Address).PutByte(0);
            return ReadValue(f, Cmd_KORA16_ByteRead, 4, 1);
        });
}

QBX_API int QBX_CALL qbxKORA16_MemoryRead(int handle, int Address, int nBytes, unsigned char *Data) {
    return InFrame()
        .Enter("qbxKORA16_MemoryRead(handle=0x%08X, Address=0x%04X, nBytes=%d, Data=0x%08X)", handle,
               Address & 0xFFFF, nBytes & 0xFFFF, TraceAddress(Data))
        .Run([&](Frame &f) { return f.Return(ERR_UNIMPLEMENTED_FUNCTION); });
}

QBX_API int QBX_CALL qbxKORA16_MemoryWrite(int handle, int Address, int nBytes, const unsigned char *Data) {
    return InFrame()
        .Enter("qbxKORA16_MemoryWrite(handle=0x%08X, Address=0x%04X, nBytes=%d, Data=0x%08X)", handle,
               Address & 0xFFFF, nBytes & 0xFFFF, TraceAddress(Data))
        .Run([&](Frame &f) { return f.Return(ERR_UNIMPLEMENTED_FUNCTION); });
}

}  // extern "C"
