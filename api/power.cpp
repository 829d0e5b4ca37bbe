// Power rails, LED, clock, PWM and the frequency and event counter (FEC).
// The counts arrive as payload packets of their own; the FEC read exports
// take them from the library-wide counter record.
#include <chrono>
#include <cstdint>

#include "api/Frame.h"
#include "link/AsyncBuffers.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

// The count follows the adapter's reply to Cmd_FEC_CountAndRead in a payload
// packet of its own; this is how long it may lag behind.
constexpr std::chrono::milliseconds kCountLag{25};

struct DividerEntry {
    int divider;
    uint8_t stage0;  // the input is divided by 2 to this power
    uint8_t stage1;  // then by this + 1
};

constexpr DividerEntry kDividers[] = {
    {1, 0, 0},  {2, 0, 1},  {3, 0, 2},  {4, 0, 3},  {5, 0, 4},  {6, 0, 5},  {7, 0, 6},
    {8, 0, 7},  {10, 1, 4}, {12, 1, 5}, {14, 1, 6}, {16, 1, 7}, {20, 2, 4}, {24, 2, 5},
    {28, 2, 6}, {32, 2, 7}, {40, 3, 4}, {48, 3, 5}, {56, 3, 6}, {64, 3, 7},
};

// The counter record's verdict: the count, or why there is none.
int CountResult(Frame &f, bool ready, const CounterRecord &record) {
    int result = record.value;
    if (!ready) {
        result = ERR_NO_DATA;
    } else if (record.secondValue != 0) {
        result = ERR_TOO_MUCH_DATA;
    }
    f.TraceOutcome(result);
    return result;
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxPWM_Control(int handle, int ModeCntrl, int WhichPWM, int InputDiv, int CompReg0, int OutMode1,
                                    int CompReg1, int InputDivEX) {
    CompReg0 &= 0xFFFF;
    CompReg1 &= 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxPWM_Control(handle=0x%08X, ModeCntrl=%d, WhichPWM=%d, InputDiv=%d, CompReg0=0x%04X, "
            "OutMode1=%d, CompReg1=0x%04X, InputDivEX=%d)",
            handle, ModeCntrl, WhichPWM, InputDiv, CompReg0, OutMode1, CompReg1, InputDivEX)
        .Run([&](Frame &f) {
            f.Conn().PutByte(WhichPWM).PutByte(ModeCntrl).PutByte(InputDiv).PutWord(CompReg0);
            f.Conn().PutByte(OutMode1).PutWord(CompReg1).PutByte(InputDivEX);
            return f.Write(Cmd_PWM_Write_Control);
        });
}

QBX_API int QBX_CALL qbxPower_WriteControl(int handle, int _Power_3V3, int _Power_5V0) {
    return OnAdapter(handle)
        .Enter("qbxPower_WriteControl(handle=0x%08X, _Power_3V3=%d, _Power_5V0=%d)", handle, _Power_3V3, _Power_5V0)
        .Run([&](Frame &f) {
            f.Conn().PutByte(_Power_3V3).PutByte(_Power_5V0);
            return f.Write(Cmd_Power_WriteControl);
        });
}

QBX_API int QBX_CALL qbxPower_Enable(int handle, int Enable3V3, int Enable5v0, int EnableAdj) {
    return OnAdapter(handle)
        .Enter("qbxPower_Enable(handle=0x%08X, Enable3V3=%d, Enable5v0=%d, EnableAdj=%d)", handle, Enable3V3,
               Enable5v0, EnableAdj)
        .Run([&](Frame &f) {
            f.Conn().PutByte(Enable3V3).PutByte(Enable5v0).PutByte(EnableAdj & 0x01).PutByte(EnableAdj & 0x80);
            return f.Write(Cmd_Power_Enable);
        });
}

QBX_API int QBX_CALL qbxPower_SetVoltageRef(int, int) {
    return Guarded([&] {
        QBX_TRACE("Returning value %d", ERR_UNIMPLEMENTED_FUNCTION);
        return static_cast<int>(ERR_UNIMPLEMENTED_FUNCTION);
    });
}

QBX_API int QBX_CALL qbxPower_ReadStatus(int handle) {
    return OnAdapter(handle).Enter("qbxPower_ReadStatus(handle=0x%08X)", handle).Run([&](Frame &f) {
        f.Conn().PutByte(0x00).PutByte(0x00).PutByte(0x5A).PutByte(0x5A);
        return f.Read(Cmd_Power_ReadStatus, 8, [&](int n) {
            const uint8_t *reply = f.Reply();
            // n counts the command byte: a reply without payload carries no
            // status at all, and must not read as "every rail off".
            if (n <= 1) {
                f.TraceError("ret", ERR_OPERATION_FAILED);
                return static_cast<int>(ERR_OPERATION_FAILED);
            }
            // The bytes a short reply lacks count as 0.
            int value = 0;
            for (int i = 0; i < 4; ++i) {
                int p = i + 1 < n ? reply[1 + i] : 0;
                value += p << i;
            }
            value &= 0xFF;
            f.TraceResult(value);
            return value;
        });
    });
}

QBX_API int QBX_CALL qbxLED_WriteControl(int handle, int _LED) {
    return OnAdapter(handle).Enter("qbxLED_WriteControl(handle=0x%08X, _LED=%d)", handle, _LED).Run([&](Frame &f) {
        f.Conn().PutByte(_LED);
        return f.Write(Cmd_LED_Control);
    });
}

QBX_API int QBX_CALL qbxLED_SetState(int handle, int LEDState, int BlinkCode) {
    return OnAdapter(handle)
        .Enter("qbxLED_SetState(handle=0x%08X, LEDState=%d, BlinkCode=%d)", handle, LEDState, BlinkCode)
        .Run([&](Frame &f) {
            f.Conn().PutByte(LEDState).PutByte(BlinkCode);
            return f.Write(Cmd_LED_SetState);
        });
}

QBX_API int QBX_CALL qbxClock_Control(int handle, int _ClockDivider1, int _ClockDivider2) {
    return OnAdapter(handle)
        .Enter("qbxClock_Control(handle=0x%08X, _ClockDivider1=%d, _ClockDivider2=%d)", handle, _ClockDivider1,
               _ClockDivider2)
        .Run([&](Frame &f) { return f.Refuse(ERR_UNIMPLEMENTED_FUNCTION); });
}

QBX_API int QBX_CALL qbxFEC_Control(int handle, int nInterval, int nEnable, int nDivider0, int nDivider1) {
    nDivider0 &= 0xFFFF;
    nDivider1 &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxFEC_Control(handle=0x%08X, nInterval=%d, nEnable=%d, nDivider0=%d, nDivider1=%d)", handle,
               nInterval, nEnable, nDivider0, nDivider1)
        .Run([&](Frame &f) {
            f.Conn().PutByte(nInterval).PutByte(nEnable).PutByte(nDivider0).PutByte(nDivider1);
            return f.Write(Cmd_FEC_Control);
        });
}

QBX_API int QBX_CALL qbxFEC_Configure(int handle, int nEnable, int nInterval, int nDivider) {
    nInterval &= 0xFFFF;
    nDivider &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxFEC_Configure(handle=0x%08X, nEnable=%d, nInterval=%d, nDivider=%d)", handle, nEnable, nInterval,
               nDivider)
        .Run([&](Frame &f) {
            for (const DividerEntry &entry : kDividers) {
                if (entry.divider == nDivider) {
                    f.Conn().PutByte(nInterval).PutByte(nEnable).PutByte(entry.stage0).PutByte(entry.stage1);
                    return f.Write(Cmd_FEC_Control);
                }
            }
            return f.Refuse(ERR_PARAM_OUT_OF_RANGE);
        });
}

QBX_API int QBX_CALL qbxFEC_PurgeBuffer(int handle) {
    return OnAdapter(handle).Enter("qbxFEC_PurgeBuffer(handle=0x%08X", handle).Run([&](Frame &f) {
        CounterRecord record;
        while (TakeCounterResult(record)) {
            f.Trace("Response purged.");
        }
        return f.Return(0);
    });
}

QBX_API int QBX_CALL qbxFEC_CountAndRead(int handle) {
    return OnAdapter(handle).Enter("qbxFEC_CountAndRead(handle=0x%08X", handle).Run([&](Frame &f) {
        f.Conn().PutByte(0x00);
        int result = f.Send(Cmd_FEC_CountAndRead);
        if (result < 0 || api::ResponseMode() == 2) {
            if (result >= 0) {
                result = 0;
                f.TraceResult(result);
            }
            return f.Finish(result);
        }
        result = f.Ack(0);
        if (result < 0) {
            f.TraceError("ret", result);
            return f.Return(result);
        }
        CounterRecord record;
        bool ready = TakeCounterResult(record) != 0;
        if (!ready) {
            // Wakes as soon as the count's payload packet is routed.
            WaitForBuffers(std::chrono::steady_clock::now() + kCountLag,
                           [](const AsyncBuffers &buffers)
                               REQUIRES(buffers.mutex) { return buffers.counterResult.ready != 0; });
            ready = TakeCounterResult(record) != 0;
        }
        return f.Return(CountResult(f, ready, record));
    });
}

QBX_API int QBX_CALL qbxFEC_GetResult(int handle) {
    return OnAdapter(handle).Enter("qbxFEC_GetResult(handle=0x%08X", handle).Run([&](Frame &f) {
        CounterRecord record;
        bool ready = TakeCounterResult(record) != 0;
        return f.Return(CountResult(f, ready, record));
    });
}

}  // extern "C"
