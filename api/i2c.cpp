// I2C exports: bus set-up, register, multi-register, internal-address and
// raw transfers, and the combined write-then-read. One command each; the
// reads interpret one reply.
#include <algorithm>

#include "api/Frame.h"

using namespace qbx::link;

namespace qbx::api {
namespace {

constexpr int kMaxIntBytes = 3;

// The data writes: Write with their "Wrote data" line.
int SendWrite(Frame &f, int command, const uint8_t *data, int n) {
    return f.Write(command, [&] { f.Trace("Wrote data: %s", FormatHexBytes(data, n)); });
}

// The internal-address transfers' header: slave address, nIntBytes, the
// byte count, then the last nIntBytes of bits 23-16 (always 0), 15-8 and 7-0
// of the internal address.
void PutInternalHeader(CQBX_ApiClass &conn, int address, int internalAddress, int nIntBytes, int n) {
    conn.PutWord(address).PutByte(nIntBytes).PutWord(n);
    const uint8_t bytes[kMaxIntBytes] = {0, static_cast<uint8_t>(internalAddress >> 8),
                                         static_cast<uint8_t>(internalAddress)};
    conn.PutBytes(bytes + kMaxIntBytes - nIntBytes, static_cast<size_t>(nIntBytes));
}

enum class ReadTrace { None, Data };

// The fetch of a sent read: the reply of up to size payload bytes, of which
// at most capacity reach data (never more than the reply holds), traced as
// "Read data" when asked.
int FetchInto(Frame &f, uint8_t *data, int capacity, int size, ReadTrace trace) {
    int payload = 0;
    int fetched = f.Fetch(size, &payload);
    if (fetched < 0) {
        return fetched;
    }
    if (fetched == 0) {
        f.TraceError("ret", ERR_RECEIVE_BUFFER_EMPTY);
        return ERR_RECEIVE_BUFFER_EMPTY;
    }
    int n = CopyPayload(data, capacity, f.Reply() + 1, payload);
    if (trace == ReadTrace::Data) {
        f.Trace("Read data: %s", FormatHexBytes(data, n));
    }
    f.TraceResult(n);
    return n;
}

// A read whose data go into the caller's buffer of capacity bytes; with no
// buffer or nothing to read the reply is left to the ending.
int ReadInto(Frame &f, int command, uint8_t *data, int capacity, int size, ReadTrace trace) {
    return f.ReadReply(command, !data || capacity == 0, [&] { return FetchInto(f, data, capacity, size, trace); });
}

}  // namespace
}  // namespace qbx::api

using namespace qbx::api;

extern "C" {

QBX_API int QBX_CALL qbxI2C_Control(int handle, int Speed, int AddressLength, int PullUps) {
    return OnAdapter(handle)
        .Enter("qbxI2C_Control(handle=0x%08X, Speed=%d, AddressLength=%d, PullUps=%d)", handle, Speed, AddressLength,
               PullUps)
        .Run([&](Frame &f) {
            f.Conn().PutByte(Speed).PutByte(AddressLength).PutByte(PullUps);
            return f.Write(Cmd_I2C_Control);
        });
}

QBX_API int QBX_CALL qbxI2C_RegisterWrite(int handle, int I2C_Address, int RegisterAddress, int Value) {
    int address = I2C_Address & 0xFFFF;
    int reg = RegisterAddress & 0xFF;
    int value = Value & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxI2C_RegisterWrite(handle=0x%08X, I2C_Address=0x%04X, RegisterAddress=0x%02X, Value=0x%02X)",
               handle, address, reg, value)
        .Run([&](Frame &f) {
            f.Conn().PutWord(address).PutByte(2).PutByte(reg).PutByte(value);
            return f.Write(Cmd_I2C_Write);
        });
}

QBX_API int QBX_CALL qbxI2C_RegisterRead(int handle, int I2C_Address, int RegisterAddress) {
    int address = I2C_Address & 0xFFFF;
    int reg = RegisterAddress & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxI2C_RegisterRead(handle=0x%08X, I2C_Address=0x%04X, RegisterAddress=0x%02X)", handle, address, reg)
        .Run([&](Frame &f) {
            f.Conn().PutWord(address).PutByte(reg).PutByte(1);
            return f.Read(Cmd_I2C_ReadWithAddress, 8, [&](int n) {
                int result;
                if (n > 1) {
                    result = f.Reply()[1];
                } else {
                    // No data byte: the adapter's error list tells why.
                    result = qbxStatus_GetErrorCode(handle);
                    if (result == 0) {
                        result = ERR_RECEIVE_BUFFER_EMPTY;
                    }
                    f.TraceError("ret", result);
                }
                f.TraceResult(result);
                return result;
            });
        });
}

QBX_API int QBX_CALL qbxI2C_MultiRegisterWrite(int handle, int I2C_Address, int StartingRegisterAddress, int nBytes,
                                               const unsigned char *Data) {
    int address = I2C_Address & 0xFFFF;
    int reg = StartingRegisterAddress & 0xFF;
    int n = nBytes & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxI2C_MultiRegisterWrite(handle=0x%08X, I2C_Address=0x%04X, StartingRegisterAddress=0x%02X, "
            "nBytes=%d, Data=0x%08X)",
            handle, address, reg, n, TraceAddress(Data))
        .Run([&](Frame &f) {
            if (!Data && n > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutWord(address).PutByte(n + 1).PutByte(reg).PutBytes(Data, static_cast<size_t>(n));
            return SendWrite(f, Cmd_I2C_Write, Data, n);
        });
}

QBX_API int QBX_CALL qbxI2C_MultiRegisterRead(int handle, int I2C_Address, int StartingRegisterAddress, int nBytes,
                                              unsigned char *Data) {
    int address = I2C_Address & 0xFFFF;
    int reg = StartingRegisterAddress & 0xFF;
    int n = nBytes & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxI2C_MultiRegisterRead(handle=0x%08X, I2C_Address=0x%04X, StartingRegisterAddress=0x%02X, "
            "nBytes=%d, Data=0x%08X)",
            handle, address, reg, n, TraceAddress(Data))
        .Run([&](Frame &f) {
            f.Conn().PutWord(address).PutByte(reg).PutByte(n);
            return ReadInto(f, Cmd_I2C_ReadWithAddress, Data, n, n + 4, ReadTrace::Data);
        });
}

QBX_API int QBX_CALL qbxI2C_InternalRead(int handle, int I2C_Slave_Address, int InternalAddress, int nIntBytes,
                                         int nBytes, unsigned char *Data) {
    int address = I2C_Slave_Address & 0xFFFF;
    int internal = InternalAddress & 0xFFFF;
    int nInt = nIntBytes & 0xFF;
    int n = nBytes & 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxI2C_InternalRead(handle=0x%08X, I2C_Slave_Address=0x%04X, InternalAddress=0x%04X, "
            "nIntBytes=%d, nBytes=%d, Data=0x%08X)",
            handle, address, internal, nInt, n, TraceAddress(Data))
        .Run([&](Frame &f) {
            // The address has three byte positions only.
            if (nInt > kMaxIntBytes) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            PutInternalHeader(f.Conn(), address, internal, nInt, n);
            return ReadInto(f, Cmd_I2C_ReadInternal, Data, n, n + 1, ReadTrace::None);
        });
}

QBX_API int QBX_CALL qbxI2C_InternalWrite(int handle, int I2C_Slave_Address, int InternalAddress, int nIntBytes,
                                          int nBytes, const unsigned char *Data) {
    int address = I2C_Slave_Address & 0xFFFF;
    int internal = InternalAddress & 0xFFFF;
    int nInt = nIntBytes & 0xFF;
    int n = nBytes & 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxI2C_InternalWrite(handle=0x%08X, I2C_Slave_Address=0x%04X, InternalAddress=0x%04X, "
            "nIntBytes=%d, nBytes=0x%02X, Data=0x%08X)",
            handle, address, internal, nInt, n, TraceAddress(Data))
        .Run([&](Frame &f) {
            if (nInt > kMaxIntBytes || (!Data && n > 0)) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            PutInternalHeader(f.Conn(), address, internal, nInt, n);
            // Bytes beyond one payload are refused by the send anyway.
            f.Conn().PutBytes(Data, static_cast<size_t>(std::min(n, static_cast<int>(kMaxPayload) + 1)));
            int result = f.Send(Cmd_I2C_WriteInternal);
            if (result >= 0) {
                int code = ErrorListCheck() ? qbxStatus_GetErrorCode(handle) : 0;
                if (code != 0) {
                    result = code;
                    f.TraceError("ret", result);
                } else {
                    f.Trace("Wrote data: %s", FormatHexBytes(Data, n));
                    result = n;
                    f.TraceResult(result);
                }
            }
            // The error-list query went out in between: the ending waits
            // for this write's own reply.
            return f.Finish(result);
        });
}

QBX_API int QBX_CALL qbxI2C_RawWrite(int handle, int I2C_Address, int nBytes, const unsigned char *Data) {
    int address = I2C_Address & 0xFFFF;
    int n = nBytes & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxI2C_RawWrite(handle=0x%08X, I2C_Address=0x%04X, nBytes=%d, Data=0x%08X)", handle, address, n,
               TraceAddress(Data))
        .Run([&](Frame &f) {
            if (!Data && n > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutWord(address).PutByte(n).PutBytes(Data, static_cast<size_t>(n));
            return SendWrite(f, Cmd_I2C_Write, Data, n);
        });
}

QBX_API int QBX_CALL qbxI2C_RawRead(int handle, int I2C_Address, int nBytes, unsigned char *Data) {
    int address = I2C_Address & 0xFFFF;
    int n = nBytes & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxI2C_RawRead(handle=0x%08X, I2C_Address=0x%04X, nBytes=%d, Data=0x%08X)", handle, address, n,
               TraceAddress(Data))
        .Run([&](Frame &f) {
            f.Conn().PutWord(address).PutByte(n);
            // The size counts the command byte: a full reply of n data bytes is accepted.
            return ReadInto(f, Cmd_I2C_Read, Data, n, n, ReadTrace::None);
        });
}

QBX_API int QBX_CALL qbxI2C_BlockWriteBlockRead(int handle, int I2C_Address, int nWriteBytes,
                                                const unsigned char *WriteData, int nReadBytes,
                                                unsigned char *ReadData) {
    int address = I2C_Address & 0xFFFF;
    int nWrite = nWriteBytes & 0xFF;
    int nRead = nReadBytes & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxI2C_BlockWriteBlockRead(handle=0x%08X, I2C_Address=0x%04X, nWriteBytes=%d, WriteData=0x%08X, "
            "nReadBytes=%d, ReadData=0x%08X)",
            handle, address, nWrite, TraceAddress(WriteData), nRead, TraceAddress(ReadData))
        .Run([&](Frame &f) {
            if (!WriteData && nWrite > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutWord(address).PutByte(nWrite).PutByte(nRead).PutBytes(WriteData, static_cast<size_t>(nWrite));
            int result = f.Send(Cmd_I2C_BlkWriteBlkRead);
            if (result < 0) {
                return f.Finish(result);
            }
            f.Trace("Wrote data: %s", FormatHexBytes(WriteData, nWrite));
            if (nRead == 0 || !ReadData) {
                // Nothing to read, or nowhere to put it: the reply is still
                // consumed, so that an error from the adapter reaches the caller.
                return f.Finish(nRead == 0 ? ERR_RECEIVE_BUFFER_EMPTY : 0);
            }
            return f.Finish(FetchInto(f, ReadData, nRead, nRead, ReadTrace::Data));
        });
}

}  // extern "C"
