// The two single-wire interfaces: Strobix (thresholds, bytes and loose bits
// out, data back) and the pulse-coded OneWire output.
#include "api/Frame.h"

using namespace qbx;
using namespace qbx::link;
using qbx::api::Frame;
using qbx::api::GetResponse;
using qbx::api::Guarded;
using qbx::api::TraceAddress;

namespace {

constexpr int kMaxLooseBits = 8;

// The fetch of both Strobix reads: at most room bytes of the reply's data go
// to the caller's buffer, whatever the adapter sent.
int FetchStrobixData(Frame &f, int command, unsigned char *data, int room, int &fetched) {
    uint8_t reply[65] = {};
    fetched = GetResponse(reply, 64, command);
    if (fetched == 0) {
        f.TraceError("ret", ERR_OPERATION_FAILED);
        return ERR_OPERATION_FAILED;
    }
    if (fetched < 0) {
        return fetched;
    }
    return api::CopyPayload(data, room, reply + 1, fetched - 1);
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxStrobix_Control(int handle, int UpperThreshold, int LowerThreshold) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        f.Enter("qbxStrobix_Control(handle=0x%08X, UpperThreshold=%d, LowerThreshold=%d)", handle,
                UpperThreshold & 0xFFFF, LowerThreshold & 0xFFFF);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutByte(UpperThreshold).PutByte(LowerThreshold);
        return f.Write(Cmd_Strobix_Control);
    });
}

QBX_API int QBX_CALL qbxStrobix_Write(int handle, const unsigned char *DataBytes, int nBytes,
                                      const unsigned char *DataBits, int nBits, int WriteSpeed, int WriteACK) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        nBytes &= 0xFFFF;
        nBits &= 0xFFFF;
        f.Enter("qbxStrobix_Write(handle=0x%08X, DataBytes=0x%08X, nBytes=%d, DataBits=0x%08X, nBits=%d, "
                "WriteSpeed=%d, WriteACK=%d)",
                handle, TraceAddress(DataBytes), nBytes, TraceAddress(DataBits), nBits, WriteSpeed & 0xFFFF,
                WriteACK & 0xFFFF);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        // Loose bits are read from DataBits: without it there is nothing to send.
        // A refused check is the builder's result: the frame's AwaitAck follows.
        if (nBytes + nBits + 5 > 54 || nBits > kMaxLooseBits || (nBits > 0 && !DataBits)) {
            return f.RefusedWrite(ERR_PARAM_OUT_OF_RANGE);
        }
        if (DataBytes) {
            f.Conn().PutByte(nBytes).PutBytes(DataBytes, static_cast<size_t>(nBytes));
        } else {
            f.Conn().PutByte(0);
        }
        f.Conn().PutByte(nBits);
        if (nBits > 0) {
            f.Conn().PutBytes(DataBits, static_cast<size_t>(nBits));
        }
        f.Conn().PutByte(WriteSpeed).PutByte(WriteACK);
        return f.Write(Cmd_Strobix_Write);
    });
}

QBX_API int QBX_CALL qbxStrobix_Read(int handle, int ReadSpeed, int nBytes, int nBits, unsigned char *DataBuffer) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        int bytes = nBytes & 0xFF;
        int bits = nBits & 0xFF;
        f.Enter("qbxStrobix_Read(handle=0x%08X, ReadSpeed=%d, nBytes=%d, nBits=%d, DataBuffer=0x%08X)", handle,
                ReadSpeed & 0xFFFF, nBytes & 0xFFFF, nBits & 0xFFFF, TraceAddress(DataBuffer));
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        if ((bytes == 0 && bits == 0) || bytes > 64 || bits > kMaxLooseBits) {
            return f.RefusedWrite(ERR_PARAM_OUT_OF_RANGE);
        }
        f.Conn().PutByte(ReadSpeed).PutByte(bytes).PutByte(bits);
        return f.ReadReply(Cmd_Strobix_Read, false, [&](int &fetched) -> int {
            if ((nBytes & 0xFFFF) >= 52) {
                f.TraceError("ret", ERR_TOO_MUCH_DATA);
                return ERR_TOO_MUCH_DATA;
            }
            if (!DataBuffer) {
                f.TraceResult(0);  // nowhere to store: the reply is only consumed
                return 0;
            }
            // The whole bytes, then one byte per loose bit.
            int result = FetchStrobixData(f, Cmd_Strobix_Read, DataBuffer, bytes + bits, fetched);
            if (result >= 0) {
                f.TraceResult(result);
            }
            return result;
        });
    });
}

QBX_API int QBX_CALL qbxStrobix_WriteAndRead(int handle, int nBits, const unsigned char *WriteData,
                                             unsigned char *ReadData, int WriteSpeed, int WriteACK) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        nBits &= 0xFFFF;
        WriteSpeed &= 0xFF;
        WriteACK &= 0xFF;
        f.Enter("qbxStrobix_WriteAndRead(handle=0x%08X, nBits=%d, WriteData=0x%08X, ReadData=0x%08X, "
                "WriteSpeed=%d, WriteACK=%d)",
                handle, nBits, TraceAddress(WriteData), TraceAddress(ReadData), WriteSpeed, WriteACK);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        if (nBits < 1 || nBits > 408 || !WriteData) {
            return f.RefusedWrite(ERR_PARAM_OUT_OF_RANGE);
        }
        int dataBytes = (nBits + 7) / 8;
        f.Conn().PutWord(nBits).PutByte(WriteSpeed).PutByte(WriteACK).PutBytes(WriteData,
                                                                                static_cast<size_t>(dataBytes));
        return f.ReadReply(Cmd_Strobix_WriteAndRead, !ReadData, [&](int &fetched) {
            int result = FetchStrobixData(f, Cmd_Strobix_WriteAndRead, ReadData, dataBytes, fetched);
            if (result >= 0) {
                f.Trace("Read data: %s", api::FormatHexBytes(ReadData, result));
                f.TraceResult(result);
            }
            return result;
        });
    });
}

QBX_API int QBX_CALL qbxOneWire_SetMode(int handle, int nMode) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        f.Enter("qbxOneWire_SetMode(handle=0x%08X, nMode=%d)", handle, nMode & 0xFFFF);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutByte(nMode).PutByte(0);
        return f.Write(Cmd_OneWire_SetMode);
    });
}

QBX_API int QBX_CALL qbxOneWire_PulseSetup(int handle, int timeSetup, int timeLow, int timeHigh, int timeStore,
                                           int invert) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        timeSetup &= 0xFFFF;
        timeLow &= 0xFFFF;
        timeHigh &= 0xFFFF;
        timeStore &= 0xFFFF;
        f.Enter("qbxOneWire_PulseSetup(handle=0x%08X, timeSetup=%d, timeLow=%d, timeHigh=%d, timeStore=%d, "
                "invert=%s)",
                handle, timeSetup, timeLow, timeHigh, timeStore, invert ? "TRUE" : "FALSE");
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutWord(timeSetup).PutWord(timeLow).PutWord(timeHigh).PutWord(timeStore).PutByte(invert);
        return f.Write(Cmd_OneWire_PulseSetup);
    });
}

QBX_API int QBX_CALL qbxOneWire_PulseWrite(int handle, int address, int pulses) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        address &= 0xFF;
        pulses &= 0xFF;  // this form counts to 255; PulseWriteEx to 65535
        f.Enter("qbxOneWire_PulseWrite(handle=0x%08X, address=%d, pulses=%d)", handle, address, pulses);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutByte(address).PutByte(0).PutWord(pulses);
        return f.Write(Cmd_OneWire_PulseWrite);
    });
}

QBX_API int QBX_CALL qbxOneWire_PulseWriteEx(int handle, int address, int pulses) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        address &= 0xFF;
        pulses &= 0xFFFF;
        f.Enter("qbxOneWire_PulseWriteEx(handle=0x%08X, address=%d, pulses=%d)", handle, address, pulses);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutByte(address).PutByte(1).PutWord(pulses);
        return f.Write(Cmd_OneWire_PulseWrite);
    });
}

QBX_API int QBX_CALL qbxOneWire_SetOutput(int handle, int state) {
    return Guarded(__func__, [&] {
        Frame f(__func__, QBX_HERE);
        state &= 0xFF;
        f.Enter("qbxOneWire_SetOutput(handle=0x%08X, state=%d)", handle, state);
        if (!f.CheckHandle(handle)) {
            return f.Exit(ERR_INVALID_HANDLE);
        }
        f.Conn().PutByte(state);
        return f.Write(Cmd_OneWire_SetState);
    });
}

}  // extern "C"
