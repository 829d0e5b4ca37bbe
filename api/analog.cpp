// ADC, DAC and digital capture exports. The acquisitions stream into the
// library-wide queues in the background; the read exports here only take
// from those queues and send nothing.
#include <cstdio>
#include <cstring>

#include "api/Frame.h"
#include "link/AsyncBuffers.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

constexpr uint32_t kStreamReadFirmware = 0x02050203;  // 2.5.2.3
constexpr int kVantorb = 2;

// The DAC write on the adapter's local I2C bus: one device with three
// channels on a Vantorb board, one device per channel elsewhere.
int PutDacWrite(CQBX_ApiClass &conn, int which, int mode, int value) {
    if (conn.ControllerType() == kVantorb) {
        if (which < 0 || which > 2) {
            return ERR_PARAM_OUT_OF_RANGE;
        }
        conn.PutByte(0x4E).PutByte(3).PutByte(0x10 | (which << 1)).PutByte(value).PutByte(0x00);
        return 0;
    }
    if (which != 0 && which != 1) {
        return ERR_PARAM_OUT_OF_RANGE;
    }
    conn.PutByte(which == 0 ? 0x4C : 0x4D).PutByte(2);
    conn.PutByte(((mode << 4) + (value >> 4)) & 0xFF).PutByte((value << 4) & 0xFF);
    return 0;
}

int DacWrite(Frame &f, int which, int mode, int value) {
    int status = PutDacWrite(f.Conn(), which, mode, value);
    if (status < 0) {
        return f.Refuse(status);
    }
    return f.Write(Cmd_Local_I2C_Write);
}

void PutAcquire(CQBX_ApiClass &conn, int interval, int samples) {
    conn.PutByte(interval >> 16).PutByte(interval >> 8).PutByte(interval);
    conn.PutWord(samples & 0xFFFF);
}

// qbxADC_GetData and qbxDigital_GetData: up to count 16-bit elements from one
// queue, the odd byte of an odd amount taken along but not counted.
int TakeWords(Frame &f, int (*take)(uint8_t *, int), int count, unsigned short *buffer) {
    if (!api::RequireFirmware(f, kStreamReadFirmware)) {
        return ERR_UNIMPLEMENTED_FUNCTION;
    }
    if (!buffer && count > 0) {
        return f.Exit(ERR_PARAM_OUT_OF_RANGE);
    }
    int taken = take(reinterpret_cast<uint8_t *>(buffer), 2 * count);
    int result = taken / 2;
    if (result == 0) {
        result = ERR_RECEIVE_BUFFER_EMPTY;
        f.TraceResult(result);
        return f.Return(result);
    }
    f.TraceResult(result);
    char text[16 * 5 + 4] = {};
    size_t used = 0;
    for (int i = 0; i < result && i < 16; ++i) {
        uint16_t word;
        std::memcpy(&word, reinterpret_cast<const uint8_t *>(buffer) + 2 * i, sizeof word);
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%04X ", word));
    }
    if (result > 16) {
        std::snprintf(text + used, sizeof text - used, "...");
    }
    f.Trace("Data: %s", text);
    return f.Return(result);
}

int CopyStatus(Frame &f, int (*copy)(uint8_t *), unsigned char *buffer) {
    if (!buffer) {
        return f.Exit(ERR_PARAM_OUT_OF_RANGE);
    }
    int n = copy(buffer);
    f.Trace("Returned %d bytes: %s", n, api::FormatHexBytes(buffer, n));
    return f.Return(n);
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxDACs_Write(int handle, int _DACs_WhichDAC, int _DACs_OperatingMode, int _Value) {
    _Value &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxDACs_Write(handle=0x%08X, _DACs_WhichDAC=%d, _DACs_OperatingMode=%d, _Value=%d)", handle,
               _DACs_WhichDAC, _DACs_OperatingMode, _Value)
        .Run([&](Frame &f) { return DacWrite(f, _DACs_WhichDAC, _DACs_OperatingMode, _Value); });
}

QBX_API int QBX_CALL qbxDAC_SetValue(int handle, int WhichDAC, int Value) {
    Value &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxDAC_SetValue(handle=0x%08X, WhichDAC=%d, Value=%d)", handle, WhichDAC, Value)
        .Run([&](Frame &f) { return DacWrite(f, WhichDAC, 0, Value); });
}

QBX_API int QBX_CALL qbxDAC_SetVoltage(int handle, int WhichDAC, int Value) {
    return Guarded([&] { return qbxDAC_SetValue(handle, WhichDAC, Value & 0xFF); });
}

QBX_API int QBX_CALL qbxADC_Control(int handle, int ADC0, int ADC1, int ADC2, int ADC3, int VREF) {
    return OnAdapter(handle)
        .Enter("qbxADC_Control(handle=0x%08X, ADC0=%d, ADC1=%d, ADC2=%d, ADC3=%d, VREF=%d)", handle, ADC0, ADC1, ADC2,
               ADC3, VREF)
        .Run([&](Frame &f) {
            f.Conn().PutByte(ADC0).PutByte(ADC1).PutByte(ADC2).PutByte(ADC3).PutByte(VREF);
            return f.Write(Cmd_ADC_Control);
        });
}

QBX_API int QBX_CALL qbxADC_ConvertAndRead(int handle, int nBytes, unsigned char *Data) {
    nBytes &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxADC_ConvertAndRead(handle=0x%08X, nBytes=%d, Data=0x%08X)", handle, nBytes, TraceAddress(Data))
        .Run([&](Frame &f) {
            f.Conn().PutByte(0x00);
            return f.ReadReply(Cmd_ADC_ConvertAndRead, !Data || nBytes == 0, [&]() -> int {
                if (nBytes < 2) {
                    f.TraceError("ret", ERR_BUFFER_TOO_SMALL);
                    return ERR_BUFFER_TOO_SMALL;
                }
                if (nBytes + 2 > 64) {
                    // Refused before the fetch, so that the ending still waits for and
                    // takes this command's reply and a later call cannot get it.
                    f.TraceError("ret", ERR_PARAM_OUT_OF_RANGE);
                    return ERR_PARAM_OUT_OF_RANGE;
                }
                int fetched = f.Fetch(nBytes + 2);
                if (fetched < 0) {
                    return fetched;
                }
                if (fetched == 0) {
                    f.TraceResult(ERR_RECEIVE_BUFFER_EMPTY);
                    return ERR_RECEIVE_BUFFER_EMPTY;
                }
                // The whole reply, its command byte first.
                int stored = api::CopyPayload(Data, nBytes, f.Reply(), fetched);
                f.TraceResult(stored);
                return stored;
            });
        });
}

QBX_API int QBX_CALL qbxADC_Enable(int handle, int nChannel, int nMode) {
    return OnAdapter(handle)
        .Enter("qbxADC_Enable(handle=0x%08X, nChannel=%d, nMode=%d)", handle, nChannel, nMode)
        .Run([&](Frame &f) {
            f.Conn().PutByte(nChannel).PutByte(nMode);
            return f.Write(Cmd_ADC_Enable);
        });
}

QBX_API int QBX_CALL qbxADC_Acquire(int handle, int nInterval, int nSamples) {
    return OnAdapter(handle)
        .Enter("qbxADC_Acquire(handle=0x%08X, nInterval=%d, nSamples=%d)", handle, nInterval, nSamples)
        .Run([&](Frame &f) {
            ResetAdcData(true);
            PutAcquire(f.Conn(), nInterval, nSamples);
            return f.Write(Cmd_ADC_Acquire);
        });
}

QBX_API int QBX_CALL qbxADC_AcquireTriggered(int handle, int nInterval, int nSamples, int nTrigger) {
    return OnAdapter(handle)
        .Enter("qbxADC_Acquire(handle=0x%08X, nInterval=%d, nSamples=%d, nTrigger=%d)", handle, nInterval, nSamples,
               nTrigger)
        .Run([&](Frame &f) {
            // The status record keeps the last acquisition's bytes until the
            // adapter reports on this one.
            ResetAdcData(false);
            PutAcquire(f.Conn(), nInterval, nSamples);
            f.Conn().PutByte(nTrigger);
            return f.Write(Cmd_ADC_AcquireTriggered);
        });
}

QBX_API int QBX_CALL qbxADC_GetData(int handle, int nOffset, int nSamples, unsigned short *buffer) {
    nOffset &= 0xFFFF;
    nSamples &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxADC_GetData(handle=0x%08X, nOffset=%d, nSamples=%d, buffer=0x%08X)", handle, nOffset, nSamples,
               TraceAddress(buffer))
        .Run([&](Frame &f) { return TakeWords(f, TakeAdcData, nSamples, buffer); });
}

QBX_API int QBX_CALL qbxADC_GetStatus(int handle, unsigned char *buffer) {
    return OnAdapter(handle)
        .Enter("qbxADC_GetStatus(handle=0x%08X, buffer=0x%08X)", handle, TraceAddress(buffer))
        .Run([&](Frame &f) { return CopyStatus(f, CopyAdcStatus, buffer); });
}

QBX_API int QBX_CALL qbxADC_SetReference(int handle, int refIndex) {
    refIndex &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxADC_SetReference(handle=0x%08X, refIndex=%d)", handle, refIndex)
        .Run([&](Frame &f) {
            f.Conn().PutByte(refIndex & 3);
            return f.Write(Cmd_ADC_SetReference);
        });
}

QBX_API int QBX_CALL qbxDigital_Capture(int handle, unsigned int frequency, int timeframe) {
    timeframe &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxDigital_Capture(handle=0x%08X, frequency=%d, timeframe=%d)", handle, static_cast<int>(frequency),
               timeframe)
        .Run([&](Frame &f) {
            if (frequency < 16 || frequency > 0x3FFFF) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            ResetCaptureData(true);
            f.Conn().PutWord(static_cast<int>(frequency >> 2)).PutWord(timeframe);
            int result = f.Ack(f.Send(Cmd_Digital_Capture));
            f.TraceResult(result);
            if (result >= 0) {
                // The adapter samples at a multiple of 4 Hz, from a whole period
                // in microseconds.
                unsigned rounded = (frequency >> 2) << 2;
                result = static_cast<int>(1000000u / (1000000u / rounded));
            }
            return f.Return(result);
        });
}

QBX_API int QBX_CALL qbxDigital_GetData(int handle, int nBytes, unsigned short *buffer) {
    nBytes &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxDigital_GetData(handle=0x%08X, nBytes=%d, buffer=0x%08X)", handle, nBytes, TraceAddress(buffer))
        .Run([&](Frame &f) { return TakeWords(f, TakeCaptureData, nBytes, buffer); });
}

QBX_API int QBX_CALL qbxDigital_GetStatus(int handle, unsigned char *buffer) {
    return OnAdapter(handle)
        .Enter("qbxDigital_GetStatus(handle=0x%08X, buffer=0x%08X)", handle, TraceAddress(buffer))
        .Run([&](Frame &f) { return CopyStatus(f, CopyCaptureStatus, buffer); });
}

}  // extern "C"

QBX_API int QBX_CALL qbxADC_AcquireAsyncSetup(int handle, unsigned char *buffer, int bufsize, void *callback) {
    return OnAdapter(handle)
        .Enter("qbxADC_AcquireAsyncSetup(handle=0x%08X, buffer=%d, bufsize=%d, callback=0x%08X)", handle,
               static_cast<int>(TraceAddress(buffer)), bufsize, TraceAddress(callback))
        .Run([&](Frame &f) {
            EventCallback function = nullptr;
            static_assert(sizeof function == sizeof callback);
            std::memcpy(&function, &callback, sizeof function);
            // Channel 6 never posts a message: buffer and bufsize are only kept.
            int result = f.Conn().RegisterEvent(6, function, reinterpret_cast<platform::Window>(buffer), bufsize);
            if (result < 0) {
                f.TraceError("ret", result);
            }
            return f.Return(result);
        });
}
