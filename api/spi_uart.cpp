// SPI and UART exports. SPI is one command and one reply; the UART's received
// bytes arrive on their own and wait in the library-wide receive queue.
#include <algorithm>
#include <chrono>

#include "api/Frame.h"
#include "link/AsyncBuffers.h"
#include "link/UartBaud.h"

using namespace qbx::link;

namespace qbx::api {
namespace {

constexpr uint32_t kUartReadFirmware = 0x010F000B;     // 1.15.0.11
constexpr uint32_t kUartDisableFirmware = 0x0206010B;  // 2.6.1.11
constexpr uint32_t kUartSetModeFirmware = 0x0206021C;  // 2.6.2.28
constexpr auto kUartReadWait = std::chrono::milliseconds(50);

const char *Plural(int n) { return n == 1 ? "" : "s"; }

bool UartCodesValid(int baudRate, int parity, int bitDir, int charLen, int stopBits) {
    bool baudValid = (baudRate >= 0 && baudRate < kUartBaudCodes) || baudRate == kUartReceiverOff;
    return baudValid && parity >= 0 && parity <= 2 && (bitDir == 0 || bitDir == 1) &&
           (charLen == 0 || charLen == 1) && (stopBits == 0 || stopBits == 1);
}

// The commands the adapter answers but the caller does not wait for.
int SendUnacknowledged(Frame &f, int command) {
    int result = f.Send(command);
    if (result >= 0) {
        result = 0;
    }
    f.TraceResult(result);
    return f.Return(result);
}

}  // namespace
}  // namespace qbx::api

using namespace qbx::api;

extern "C" {

QBX_API int QBX_CALL qbxSPI_Control(int handle, int ClkPhs, int ClkPol, int BitDir, int CharLen, int LatchTyp,
                                    int LatchPol, int DivHi, int DivLo) {
    DivHi &= 0xFF;
    DivLo &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSPI_Control(handle=0x%08X, ClkPhs=%d, ClkPol=%d, BitDir=%d, CharLen=%d, LatchTyp=%d, "
            "LatchPol=%d, DivHi=%d, DivLo=%d)",
            handle, ClkPhs, ClkPol, BitDir, CharLen, LatchTyp, LatchPol, DivHi, DivLo)
        .Run([&](Frame &f) {
            f.Conn().PutByte(ClkPhs).PutByte(ClkPol).PutByte(BitDir).PutByte(CharLen);
            f.Conn().PutByte(LatchTyp).PutByte(LatchPol).PutByte(DivHi).PutByte(DivLo);
            return f.Write(Cmd_SPI_Control);
        });
}

QBX_API int QBX_CALL qbxSPI_WriteAndRead(int handle, int nBytes, unsigned char *Data) {
    nBytes &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSPI_WriteAndRead(handle=0x%08X, nBytes=%d, Data=0x%08X)", handle, nBytes, TraceAddress(Data))
        .Run([&](Frame &f) {
            if (!Data && nBytes > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutByte(nBytes).PutBytes(Data, static_cast<size_t>(nBytes));
            int result = f.Send(Cmd_SPI_WriteAndRead);
            if (result >= 0) {
                if (ResponseMode() == 2) {
                    result = 0;
                } else {
                    f.Trace("Wrote data: %s", FormatHexBytes(Data, nBytes));
                    int payloadBytes = 0;
                    int fetched = f.Fetch(nBytes + 2, &payloadBytes);
                    if (fetched < 0) {
                        result = fetched;
                    } else {
                        // Only bytes the reply carries, and no more than the
                        // caller's buffer holds, whatever the count byte says.
                        const uint8_t *reply = f.Reply();
                        int count = payloadBytes > 0 ? reply[1] : 0;
                        int carried = payloadBytes > 1 ? payloadBytes - 1 : 0;
                        int n = CopyPayload(Data, nBytes, reply + 2, std::min(count, carried));
                        if (n == 0) {
                            result = ERR_RECEIVE_BUFFER_EMPTY;
                            f.TraceError("ret", result);
                        } else {
                            result = n;
                            f.TraceResult(result);
                        }
                    }
                }
            }
            return f.Finish(result);
        });
}

QBX_API int QBX_CALL qbxUART_Control(int handle, int BaudRate, int Parity, int BitDir, int CharLen, int StopBits) {
    return OnAdapter(handle)
        .Enter("qbxUART_Control(handle=0x%08X, BaudRate=%d, Parity=%d, BitDir=%d, CharLen=%d, StopBits=%d)", handle,
               BaudRate, Parity, BitDir, CharLen, StopBits)
        .Run([&](Frame &f) {
            if (!UartCodesValid(BaudRate, Parity, BitDir, CharLen, StopBits)) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            // Code 99 has no rate: the receiver is off, traced as 0 baud.
            f.Trace("Setting baud rate to %d", UartBaudRate(BaudRate));
            f.Conn().PutByte(BaudRate).PutByte(Parity).PutByte(BitDir).PutByte(CharLen).PutByte(StopBits).PutByte(0);
            return f.Write(Cmd_UART_Control);
        });
}

QBX_API int QBX_CALL qbxUART_Write(int handle, int nBytes, const unsigned char *Data) {
    nBytes &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxUART_Write(handle=0x%08X, nBytes=%d, Data=0x%08X)", handle, nBytes, TraceAddress(Data))
        .Run([&](Frame &f) {
            if (!Data && nBytes > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutBytes(Data, static_cast<size_t>(nBytes));
            return f.Write(Cmd_UART_Write, [&] {
                f.Trace("Wrote %d byte%s: %s", nBytes, Plural(nBytes), FormatHexBytes(Data, nBytes));
            });
        });
}

QBX_API int QBX_CALL qbxUART_Read(int handle, int nBytes, unsigned char *Data) {
    nBytes &= 0xFF;
    return OnAdapter(handle, kUartReadFirmware)
        .Enter("qbxUART_Read(handle=0x%08X, nBytes=%d, Data=0x%08X)", handle, nBytes, TraceAddress(Data))
        .Run([&](Frame &f) {
            if (!Data && nBytes > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            int count = 0;
            if (nBytes > 0) {
                // Wake on the first byte that arrives, give up after the wait.
                auto deadline = std::chrono::steady_clock::now() + kUartReadWait;
                count = TakeUartData(Data, nBytes);
                while (count == 0 && WaitForBuffers(deadline, [](AsyncBuffers &b) REQUIRES(b.mutex) {
                           return b.uartRxQueue.Count() > 0;
                       })) {
                    count = TakeUartData(Data, nBytes);
                }
            }
            if (count > 0) {
                f.Trace("Read %d byte%s: %s", count, Plural(count), FormatHexBytes(Data, count));
            } else {
                f.Trace("No data available to read");
            }
            return f.Return(count);
        });
}

QBX_API int QBX_CALL qbxUART_GetRxCount(int handle) {
    return OnAdapter(handle).Enter("qbxUART_GetRxCount(handle=0x%08X)", handle).Run([&](Frame &f) {
        int count = UartRxCount();
        if (count > 0) {
            f.Trace("%d byte%s in queue", count, count == 1 ? " is" : "s are");
        } else {
            f.Trace("RX queue is empty");
        }
        return f.Return(count);
    });
}

QBX_API int QBX_CALL qbxUART_DisableReceiver(int handle) {
    return OnAdapter(handle, kUartDisableFirmware)
        .Enter("qbxUART_DisableReceiver(handle=0x%08X)", handle)
        .Run([&](Frame &f) {
            f.Conn().PutByte(kUartReceiverOff).PutByte(0).PutByte(0).PutByte(0).PutByte(0).PutByte(0);
            return SendUnacknowledged(f, Cmd_UART_Control);
        });
}

QBX_API int QBX_CALL qbxUART_SetMode(int handle, int mode) {
    return OnAdapter(handle, kUartSetModeFirmware)
        .Enter("qbxUART_SetMode(handle=0x%08X, mode=%d)", handle, mode)
        .Run([&](Frame &f) {
            f.Conn().PutWord(mode);
            return SendUnacknowledged(f, Cmd_UART_SetMode);
        });
}

}  // extern "C"
