// RFFE command kinds: register-0 write, register write and read, extended
// and extended-long register writes and reads. The adapter forms the bus
// sequences; the library packs the fields and copies the replies.
#include "api/Frame.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

// The extended forms address a register with one byte, the long forms with
// two (high byte first), after the slave address.
constexpr int kRegisterByte = 1;
constexpr int kRegisterWord = 2;

void PutAddress(CQBX_ApiClass &conn, int slave, int reg, int registerBytes) {
    conn.PutByte(slave);
    if (registerBytes == kRegisterWord) {
        conn.PutWord(reg);
    } else {
        conn.PutByte(reg);
    }
}

// The extended writes once the export traced its entry.
int ExtendedWrite(Frame &f, int command, int slave, int reg, int registerBytes, int length,
                  const unsigned char *data) {
    if (length > 0 && !data) {
        return f.Exit(ERR_PARAM_OUT_OF_RANGE);
    }
    PutAddress(f.Conn(), slave, reg, registerBytes);
    f.Conn().PutByte(length).PutBytes(data, static_cast<size_t>(length));
    return f.Write(command);
}

// The extended reads once the export traced its entry: at most length bytes
// reach data, and only bytes the reply carried.
int ExtendedRead(Frame &f, int command, int slave, int reg, int registerBytes, int length, unsigned char *data) {
    PutAddress(f.Conn(), slave, reg, registerBytes);
    f.Conn().PutByte(length);
    return f.ReadReply(command, !data || length == 0, [&]() -> int {
        if (length > 64) {
            // No reply can be that long; the ending still consumes it.
            f.TraceError("ret", ERR_PARAM_OUT_OF_RANGE);
            return ERR_PARAM_OUT_OF_RANGE;
        }
        int payload = 0;
        int fetched = f.Fetch(length, &payload);
        if (fetched < 0) {
            return fetched;
        }
        if (fetched == 0) {
            f.TraceError("ret", ERR_RECEIVE_BUFFER_EMPTY);
            return ERR_RECEIVE_BUFFER_EMPTY;
        }
        // A reply without data bytes stores none: 0.
        int stored = api::CopyPayload(data, length, f.Reply() + 1, payload);
        f.TraceResult(stored);
        return stored;
    });
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxRFFE_RegisterZeroWrite(int handle, int SlaveAddress, int Data) {
    SlaveAddress &= 0xFF;
    Data &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxRFFE_RegisterZeroWrite(handle=0x%08X, SlaveAddress=0x%02X, Data=0x%02X)", handle, SlaveAddress,
               Data)
        .Run([&](Frame &f) {
            f.Conn().PutByte(SlaveAddress).PutByte(Data);
            return f.Write(Cmd_RFFE_RegZeroWrite);
        });
}

QBX_API int QBX_CALL qbxRFFE_RegisterWrite(int handle, int SlaveAddress, int RegisterAddress, int Data) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFF;
    Data &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxRFFE_RegisterWrite(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%02X, Data=0x%02X)",
               handle, SlaveAddress, RegisterAddress, Data)
        .Run([&](Frame &f) {
            f.Conn().PutByte(SlaveAddress).PutByte(RegisterAddress).PutByte(Data);
            return f.Write(Cmd_RFFE_RegWrite);
        });
}

QBX_API int QBX_CALL qbxRFFE_ExtRegisterWrite(int handle, int SlaveAddress, int RegisterAddress, int Length,
                                              const unsigned char *Data) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFF;
    Length &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxRFFE_ExtRegisterWrite(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%02X, "
            "Length=0x%02x, Data=0x%08X)",
            handle, SlaveAddress, RegisterAddress, Length, TraceAddress(Data))
        .Run([&](Frame &f) {
            return ExtendedWrite(f, Cmd_RFFE_ExtRegWrite, SlaveAddress, RegisterAddress, kRegisterByte, Length, Data);
        });
}

QBX_API int QBX_CALL qbxRFFE_ExtRegisterWriteLong(int handle, int SlaveAddress, int RegisterAddress, int Length,
                                                  const unsigned char *Data) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFFFF;
    Length &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxRFFE_ExtRegisterWriteLong(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%04X, "
            "Length=0x%02x, Data=0x%02X)",
            handle, SlaveAddress, RegisterAddress, Length, TraceAddress(Data))
        .Run([&](Frame &f) {
            return ExtendedWrite(f, Cmd_RFFE_ExtRegWriteLong, SlaveAddress, RegisterAddress, kRegisterWord, Length,
                                 Data);
        });
}

QBX_API int QBX_CALL qbxRFFE_RegisterRead(int handle, int SlaveAddress, int RegisterAddress) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFF;
    return OnAdapter(handle)
        .Enter("qbxRFFE_RegisterRead(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%02X)", handle,
               SlaveAddress, RegisterAddress)
        .Run([&](Frame &f) {
            f.Conn().PutByte(SlaveAddress).PutByte(RegisterAddress);
            int result = f.Send(Cmd_RFFE_RegRead);
            if (result >= 0) {
                // Read in every response mode: the value is the result.
                int payload = 0;
                int fetched = f.Fetch(1, &payload);
                if (fetched < 0) {
                    result = fetched;
                } else if (payload == 0) {
                    result = ERR_RECEIVE_BUFFER_EMPTY;
                    f.TraceError("ret", result);
                } else {
                    result = f.Reply()[1];
                    f.TraceResult(result);
                }
            }
            return f.Finish(result);
        });
}

QBX_API int QBX_CALL qbxRFFE_ExtRegisterRead(int handle, int SlaveAddress, int RegisterAddress, int nLength,
                                             unsigned char *Data) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFF;
    nLength &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxRFFE_ExtRegisterRead(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%02X, "
            "nLength=0x%02x, Data=0x%08X)",
            handle, SlaveAddress, RegisterAddress, nLength, TraceAddress(Data))
        .Run([&](Frame &f) {
            return ExtendedRead(f, Cmd_RFFE_ExtRegRead, SlaveAddress, RegisterAddress, kRegisterByte, nLength, Data);
        });
}

QBX_API int QBX_CALL qbxRFFE_ExtRegisterReadLong(int handle, int SlaveAddress, int RegisterAddress, int nLength,
                                                 unsigned char *Data) {
    SlaveAddress &= 0xFF;
    RegisterAddress &= 0xFFFF;
    nLength &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxRFFE_ExtRegisterReadLong(handle=0x%08X, SlaveAddress=0x%02X, RegisterAddress=0x%04X, "
            "nLength=0x%02x, Data=0x%08X)",
            handle, SlaveAddress, RegisterAddress, nLength, TraceAddress(Data))
        .Run([&](Frame &f) {
            return ExtendedRead(f, Cmd_RFFE_ExtRegReadLong, SlaveAddress, RegisterAddress, kRegisterWord, nLength,
                                Data);
        });
}

}  // extern "C"
