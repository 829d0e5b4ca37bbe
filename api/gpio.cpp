// GPIO exports: the 13-pin arrays and the numbered ports with their masked
// variants.
#include <algorithm>

#include "api/Frame.h"

using namespace qbx::link;

namespace qbx::api {
namespace {

constexpr uint32_t kPortFirmware = 0x010F000B;        // 1.15.0.11
constexpr uint32_t kCustomPortFirmware = 0x01100009;  // 1.16.0.9
constexpr int kPins = 13;

int WritePins(Frame &f, int command, const int (&pins)[kPins]) {
    for (int pin : pins) {
        f.Conn().PutByte(pin);
    }
    return f.Write(command);
}

// The port-family write: the payload bytes.
int WritePort(Frame &f, int command, std::initializer_list<int> payload) {
    for (int byte : payload) {
        f.Conn().PutByte(byte);
    }
    return f.Write(command);
}

int ReadPort(Frame &f, std::initializer_list<int> payload) {
    for (int byte : payload) {
        f.Conn().PutByte(byte);
    }
    return f.Read(Cmd_GPIO_ReadPort, 8, [&](int n) {
        // A reply without its level byte is as empty as no reply.
        if (n <= 1) {
            f.TraceError("ret", ERR_OPERATION_FAILED);
            return static_cast<int>(ERR_OPERATION_FAILED);
        }
        int level = f.Reply()[1] != 0 ? 1 : 0;
        f.TraceResult(level);
        return level;
    });
}

}  // namespace
}  // namespace qbx::api

using namespace qbx::api;

extern "C" {

QBX_API int QBX_CALL qbxGPIO_WriteControl(int handle, int pin1, int pin2, int pin3, int pin4, int pin5, int pin6,
                                          int pin7, int pin8, int pin9, int pin10, int pin11, int pin12, int pin13) {
    return OnAdapter(handle)
        .Enter("qbxGPIO_WriteControl(handle=0x%08X, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)", handle,
               pin1, pin2, pin3, pin4, pin5, pin6, pin7, pin8, pin9, pin10, pin11, pin12, pin13)
        .Run([&](Frame &f) {
            return WritePins(f, Cmd_GPIO_Write_Control,
                             {pin1, pin2, pin3, pin4, pin5, pin6, pin7, pin8, pin9, pin10, pin11, pin12, pin13});
        });
}

QBX_API int QBX_CALL qbxGPIO_WriteState(int handle, int pin1, int pin2, int pin3, int pin4, int pin5, int pin6,
                                        int pin7, int pin8, int pin9, int pin10, int pin11, int pin12, int pin13) {
    return OnAdapter(handle)
        .Enter("qbxGPIO_WriteState(handle=0x%08X, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)", handle, pin1,
               pin2, pin3, pin4, pin5, pin6, pin7, pin8, pin9, pin10, pin11, pin12, pin13)
        .Run([&](Frame &f) {
            return WritePins(f, Cmd_GPIO_Write_States,
                             {pin1, pin2, pin3, pin4, pin5, pin6, pin7, pin8, pin9, pin10, pin11, pin12, pin13});
        });
}

QBX_API int QBX_CALL qbxGPIO_ReadState(int handle, int nBytes, unsigned char *Data) {
    nBytes &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxGPIO_ReadState(handle=0x%08X, nBytes=%d, Data=0x%08X)", handle, nBytes, TraceAddress(Data))
        .Run([&](Frame &f) {
            f.Conn().PutByte(0);
            return f.ReadReply(Cmd_GPIO_Read_States, !Data || nBytes == 0, [&]() -> int {
                // Fetched with room for any reply: the 13 states come in one
                // reply whatever the caller asks for, and fewer than 12 asked for
                // must store that many, not fail as a buffer too small.
                int fetched = f.Fetch(64);
                if (fetched < 0) {
                    return fetched;
                }
                if (fetched == 0) {
                    f.TraceError("ret", ERR_RECEIVE_BUFFER_EMPTY);
                    return ERR_RECEIVE_BUFFER_EMPTY;
                }
                int stored = CopyPayload(Data, nBytes, f.Reply() + 1, fetched - 1);
                f.TraceResult(stored);
                return stored;
            });
        });
}

QBX_API int QBX_CALL qbxGPIO_SetPort(int handle, int GPIO_Port, int function) {
    GPIO_Port &= 0xFF;
    function &= 0xFF;
    return OnAdapter(handle, kPortFirmware)
        .Enter("qbxGPIO_SetPort(handle=0x%08X, GPIO_Port=%d, function=%d)", handle, GPIO_Port, function)
        .Run([&](Frame &f) {
            return WritePort(f, Cmd_GPIO_SetPort, {GPIO_Port, function});
        });
}

QBX_API int QBX_CALL qbxGPIO_WritePort(int handle, int GPIO_Port, int state) {
    GPIO_Port &= 0xFF;
    state &= 0xFF;
    return OnAdapter(handle, kPortFirmware)
        .Enter("qbxGPIO_WritePort(handle=0x%08X, GPIO_Port=%d, state=%d)", handle, GPIO_Port, state)
        .Run([&](Frame &f) {
            return WritePort(f, Cmd_GPIO_WritePort, {GPIO_Port, state});
        });
}

QBX_API int QBX_CALL qbxGPIO_ReadPort(int handle, int GPIO_Port) {
    GPIO_Port &= 0xFF;
    return OnAdapter(handle, kPortFirmware)
        .Enter("qbxGPIO_ReadPort(handle=0x%08X, GPIO_Port=%d)", handle, GPIO_Port)
        .Run([&](Frame &f) { return ReadPort(f, {GPIO_Port}); });
}

// The custom variants take the mask before the function or state but send it
// after them.
QBX_API int QBX_CALL qbxGPIO_SetCustomPort(int handle, int GPIO_Port, int mask, int function) {
    GPIO_Port &= 0xFF;
    mask &= 0xFF;
    function &= 0xFF;
    return OnAdapter(handle, kCustomPortFirmware)
        .Enter("qbxGPIO_SetCustomPort(handle=0x%08X, GPIO_Port=%d, mask=%d, function=%d)", handle, GPIO_Port, mask,
               function)
        .Run([&](Frame &f) {
            return WritePort(f, Cmd_GPIO_SetPort, {GPIO_Port, function, mask});
        });
}

QBX_API int QBX_CALL qbxGPIO_WriteCustomPort(int handle, int GPIO_Port, int mask, int state) {
    GPIO_Port &= 0xFF;
    mask &= 0xFF;
    state &= 0xFF;
    return OnAdapter(handle, kCustomPortFirmware)
        .Enter("qbxGPIO_WriteCustomPort(handle=0x%08X, GPIO_Port=%d, mask=%d, state=%d)", handle, GPIO_Port, mask,
               state)
        .Run([&](Frame &f) {
            return WritePort(f, Cmd_GPIO_WritePort, {GPIO_Port, state, mask});
        });
}

QBX_API int QBX_CALL qbxGPIO_ReadCustomPort(int handle, int GPIO_Port, int mask) {
    GPIO_Port &= 0xFF;
    mask &= 0xFF;
    return OnAdapter(handle, kCustomPortFirmware)
        .Enter("qbxGPIO_ReadCustomPort(handle=0x%08X, GPIO_Port=%d, mask=%d)", handle, GPIO_Port, mask)
        .Run([&](Frame &f) {
            return ReadPort(f, {GPIO_Port, mask});
        });
}

}  // extern "C"
