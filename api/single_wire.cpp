// The two single-wire interfaces: Strobix (thresholds, bytes and loose bits
// out, data back) and the pulse-coded OneWire output.
#include "api/Frame.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

constexpr int kMaxLooseBits = 8;

// The fetch of both Strobix reads: at most room bytes of the reply's data go
// to the caller's buffer, whatever the adapter sent.
int FetchStrobixData(Frame &f, unsigned char *data, int room) {
    int fetched = f.Fetch(64);
    if (fetched == 0) {
        f.TraceError("ret", ERR_OPERATION_FAILED);
        return ERR_OPERATION_FAILED;
    }
    if (fetched < 0) {
        return fetched;
    }
    return api::CopyPayload(data, room, f.Reply() + 1, fetched - 1);
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxStrobix_Control(int handle, int UpperThreshold, int LowerThreshold) {
    return OnAdapter(handle)
        .Enter("qbxStrobix_Control(handle=0x%08X, UpperThreshold=%d, LowerThreshold=%d)", handle,
               UpperThreshold & 0xFFFF, LowerThreshold & 0xFFFF)
        .Run([&](Frame &f) {
            f.Conn().PutByte(UpperThreshold).PutByte(LowerThreshold);
            return f.Write(Cmd_Strobix_Control);
        });
}

QBX_API int QBX_CALL qbxStrobix_Write(int handle, const unsigned char *DataBytes, int nBytes,
                                      const unsigned char *DataBits, int nBits, int WriteSpeed, int WriteACK) {
    nBytes &= 0xFFFF;
    nBits &= 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxStrobix_Write(handle=0x%08X, DataBytes=0x%08X, nBytes=%d, DataBits=0x%08X, nBits=%d, "
            "WriteSpeed=%d, WriteACK=%d)",
            handle, TraceAddress(DataBytes), nBytes, TraceAddress(DataBits), nBits, WriteSpeed & 0xFFFF,
            WriteACK & 0xFFFF)
        .Run([&](Frame &f) {
            // Loose bits are read from DataBits: without it there is nothing to send.
            // A refused check is the builder's result, ended like any refusal.
            if (nBytes + nBits + 5 > 54 || nBits > kMaxLooseBits || (nBits > 0 && !DataBits)) {
                return f.Refuse(ERR_PARAM_OUT_OF_RANGE);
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
    int bytes = nBytes & 0xFF;
    int bits = nBits & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxStrobix_Read(handle=0x%08X, ReadSpeed=%d, nBytes=%d, nBits=%d, DataBuffer=0x%08X)", handle,
               ReadSpeed & 0xFFFF, nBytes & 0xFFFF, nBits & 0xFFFF, TraceAddress(DataBuffer))
        .Run([&](Frame &f) {
            if ((bytes == 0 && bits == 0) || bytes > 64 || bits > kMaxLooseBits) {
                return f.Refuse(ERR_PARAM_OUT_OF_RANGE);
            }
            f.Conn().PutByte(ReadSpeed).PutByte(bytes).PutByte(bits);
            return f.ReadReply(Cmd_Strobix_Read, false, [&]() -> int {
                if ((nBytes & 0xFFFF) >= 52) {
                    f.TraceError("ret", ERR_TOO_MUCH_DATA);
                    return ERR_TOO_MUCH_DATA;
                }
                if (!DataBuffer) {
                    f.TraceResult(0);  // nowhere to store: the reply is only consumed
                    return 0;
                }
                // The whole bytes, then one byte per loose bit.
                int result = FetchStrobixData(f, DataBuffer, bytes + bits);
                if (result >= 0) {
                    f.TraceResult(result);
                }
                return result;
            });
        });
}

QBX_API int QBX_CALL qbxStrobix_WriteAndRead(int handle, int nBits, const unsigned char *WriteData,
                                             unsigned char *ReadData, int WriteSpeed, int WriteACK) {
    nBits &= 0xFFFF;
    WriteSpeed &= 0xFF;
    WriteACK &= 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxStrobix_WriteAndRead(handle=0x%08X, nBits=%d, WriteData=0x%08X, ReadData=0x%08X, "
            "WriteSpeed=%d, WriteACK=%d)",
            handle, nBits, TraceAddress(WriteData), TraceAddress(ReadData), WriteSpeed, WriteACK)
        .Run([&](Frame &f) {
            if (nBits < 1 || nBits > 408 || !WriteData) {
                return f.Refuse(ERR_PARAM_OUT_OF_RANGE);
            }
            int dataBytes = (nBits + 7) / 8;
            f.Conn()
                .PutWord(nBits)
                .PutByte(WriteSpeed)
                .PutByte(WriteACK)
                .PutBytes(WriteData, static_cast<size_t>(dataBytes));
            return f.ReadReply(Cmd_Strobix_WriteAndRead, !ReadData, [&] {
                int result = FetchStrobixData(f, ReadData, dataBytes);
                if (result >= 0) {
                    f.Trace("Read data: %s", api::FormatHexBytes(ReadData, result));
                    f.TraceResult(result);
                }
                return result;
            });
        });
}

QBX_API int QBX_CALL qbxOneWire_SetMode(int handle, int nMode) {
    return OnAdapter(handle)
        .Enter("qbxOneWire_SetMode(handle=0x%08X, nMode=%d)", handle, nMode & 0xFFFF)
        .Run([&](Frame &f) {
            f.Conn().PutByte(nMode).PutByte(0);
            return f.Write(Cmd_OneWire_SetMode);
        });
}

QBX_API int QBX_CALL qbxOneWire_PulseSetup(int handle, int timeSetup, int timeLow, int timeHigh, int timeStore,
                                           int invert) {
    timeSetup &= 0xFFFF;
    timeLow &= 0xFFFF;
    timeHigh &= 0xFFFF;
    timeStore &= 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxOneWire_PulseSetup(handle=0x%08X, timeSetup=%d, timeLow=%d, timeHigh=%d, timeStore=%d, "
            "invert=%s)",
            handle, timeSetup, timeLow, timeHigh, timeStore, invert ? "TRUE" : "FALSE")
        .Run([&](Frame &f) {
            f.Conn().PutWord(timeSetup).PutWord(timeLow).PutWord(timeHigh).PutWord(timeStore).PutByte(invert);
            return f.Write(Cmd_OneWire_PulseSetup);
        });
}

QBX_API int QBX_CALL qbxOneWire_PulseWrite(int handle, int address, int pulses) {
    address &= 0xFF;
    pulses &= 0xFF;  // this form counts to 255; PulseWriteEx to 65535
    return OnAdapter(handle)
        .Enter("qbxOneWire_PulseWrite(handle=0x%08X, address=%d, pulses=%d)", handle, address, pulses)
        .Run([&](Frame &f) {
            f.Conn().PutByte(address).PutByte(0).PutWord(pulses);
            return f.Write(Cmd_OneWire_PulseWrite);
        });
}

QBX_API int QBX_CALL qbxOneWire_PulseWriteEx(int handle, int address, int pulses) {
    address &= 0xFF;
    pulses &= 0xFFFF;
    return OnAdapter(handle)
        .Enter("qbxOneWire_PulseWriteEx(handle=0x%08X, address=%d, pulses=%d)", handle, address, pulses)
        .Run([&](Frame &f) {
            f.Conn().PutByte(address).PutByte(1).PutWord(pulses);
            return f.Write(Cmd_OneWire_PulseWrite);
        });
}

QBX_API int QBX_CALL qbxOneWire_SetOutput(int handle, int state) {
    state &= 0xFF;
    return OnAdapter(handle).Enter("qbxOneWire_SetOutput(handle=0x%08X, state=%d)", handle, state).Run([&](Frame &f) {
        f.Conn().PutByte(state);
        return f.Write(Cmd_OneWire_SetState);
    });
}

}  // extern "C"
