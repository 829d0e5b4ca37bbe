// SMBus exports: the SMBus bytes laid out on the host, the PEC added or
// checked here, the transfer made by the I2C exports as ordinary calls.
#include <algorithm>
#include <atomic>
#include <vector>

#include "api/Frame.h"
#include "api/Library.h"

using namespace qbx::link;

namespace qbx::api {
namespace {

constexpr int kPecFlag = 2;
// The I2C exports take their byte counts as one byte.
constexpr size_t kMaxI2cCount = 255;

bool PecOn(int flags) { return ((flags == 0 ? TheLibrary().smbusDefaultFlags.load() : flags) & kPecFlag) != 0; }

uint8_t WriteAddress(int address) { return static_cast<uint8_t>(address << 1); }
uint8_t ReadAddress(int address) { return static_cast<uint8_t>(address << 1 | 1); }

uint8_t Pec(const std::vector<uint8_t> &bytes) { return Crc8(bytes.data(), bytes.size()); }

// A write: the bytes (and the PEC over the write address and them) through
// qbxI2C_RawWrite.
int SmbusWrite(Frame &f, int handle, int address, bool pec, std::vector<uint8_t> bytes) {
    if (pec) {
        std::vector<uint8_t> covered{WriteAddress(address)};
        covered.insert(covered.end(), bytes.begin(), bytes.end());
        bytes.push_back(Pec(covered));
    }
    if (bytes.size() > kMaxI2cCount) {
        return f.Exit(ERR_TOO_MUCH_DATA);
    }
    int result = qbxI2C_RawWrite(handle, address, static_cast<int>(bytes.size()), bytes.data());
    if (result < 0) {
        f.TraceError("ret", result);
    }
    return f.Return(result);
}

// The value reads' ending: result is what the I2C read of n data bytes (and
// the PEC) into buffer returned; the PEC covers the bytes before the data
// and the data. Returns the data (low byte first) as a value.
int FinishValueRead(Frame &f, int result, const uint8_t *buffer, int n, bool pec, std::vector<uint8_t> covered) {
    int count = n + (pec ? 1 : 0);
    if (result > 0 && result < count) {
        result = ERR_DATA_READ_ERROR;
        f.TraceError("ret", result);
    }
    // A result of 0 (response mode 2) read nothing, so there is no PEC to
    // check: the 0 stands, for the receive byte too.
    if (result > 0 && pec) {
        covered.insert(covered.end(), buffer, buffer + n);
        if (Pec(covered) != buffer[n]) {
            result = ERR_DATA_CRC_FAILED;
            f.TraceError("ret", result);
        }
    }
    if (result > 0) {
        result = n == 1 ? buffer[0] : buffer[0] | buffer[1] << 8;
        f.TraceResult(result);
    }
    return f.Return(result);
}

// The end of a block read checked by PEC: n data bytes at block and their
// PEC behind them, covered holding what the PEC covers before the data. The
// data reach the caller even when the PEC is wrong.
int FinishPecBlock(Frame &f, std::vector<uint8_t> covered, const uint8_t *block, int n, unsigned char *data,
                   int room) {
    covered.insert(covered.end(), block, block + n);
    CopyPayload(data, room, block, n);
    int result = Pec(covered) == block[n] ? n : ERR_DATA_CRC_FAILED;
    f.TraceOutcome(result);
    return f.Return(result);
}

// ReadByte and ReadWord: the command code as a one-byte internal address,
// n data bytes and the PEC.
int SmbusReadValue(Frame &f, int handle, int address, int command, int n, bool pec) {
    uint8_t buffer[4] = {};
    int result = qbxI2C_InternalRead(handle, address, command, 1, n + (pec ? 1 : 0), buffer);
    return FinishValueRead(f, result, buffer, n, pec,
                           {WriteAddress(address), static_cast<uint8_t>(command), ReadAddress(address)});
}

}  // namespace
}  // namespace qbx::api

using namespace qbx::api;

extern "C" {

QBX_API int QBX_CALL qbxSMBUS_SendByte(int handle, int I2C_Address, int CommandCode, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSMBUS_SendByte(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Flags=0x%02X)", handle,
               address, command, Flags)
        .Run([&](Frame &f) { return SmbusWrite(f, handle, address, PecOn(Flags), {static_cast<uint8_t>(command)}); });
}

QBX_API int QBX_CALL qbxSMBUS_WriteByte(int handle, int I2C_Address, int CommandCode, int Data, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    int data = Data & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSMBUS_WriteByte(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Data=0x%02X, "
            "Flags=0x%02X)",
            handle, address, command, data, Flags)
        .Run([&](Frame &f) {
            return SmbusWrite(f, handle, address, PecOn(Flags),
                              {static_cast<uint8_t>(command), static_cast<uint8_t>(data)});
        });
}

QBX_API int QBX_CALL qbxSMBUS_WriteWord(int handle, int I2C_Address, int CommandCode, int Data, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    int data = Data & 0xFFFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSMBUS_WriteWord(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Data=0x%04X, "
            "Flags=0x%02X)",
            handle, address, command, data, Flags)
        .Run([&](Frame &f) {
            return SmbusWrite(f, handle, address, PecOn(Flags),
                              {static_cast<uint8_t>(command), static_cast<uint8_t>(data),
                               static_cast<uint8_t>(data >> 8)});
        });
}

QBX_API int QBX_CALL qbxSMBUS_WriteBlock(int handle, int I2C_Address, int CommandCode, int Length,
                                         const unsigned char *Data, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    int length = Length & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSMBUS_WriteBlock(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Length=%d, "
            "Data=0x%08X, Flags=0x%02X)",
            handle, address, command, length, TraceAddress(Data), Flags)
        .Run([&](Frame &f) {
            if (!Data && length > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            std::vector<uint8_t> bytes{static_cast<uint8_t>(command)};
            if (length > 0) {
                bytes.insert(bytes.end(), Data, Data + length);
            }
            return SmbusWrite(f, handle, address, PecOn(Flags), std::move(bytes));
        });
}

QBX_API int QBX_CALL qbxSMBUS_ReceiveByte(int handle, int I2C_Address, int Flags) {
    int address = I2C_Address & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSMBUS_ReceiveByte(handle=0x%08X, I2C_Address=0x%02X, Flags=0x%02X)", handle, address, Flags)
        .Run([&](Frame &f) {
            bool pec = PecOn(Flags);
            uint8_t buffer[2] = {};
            int result = qbxI2C_RawRead(handle, address, pec ? 2 : 1, buffer);
            return FinishValueRead(f, result, buffer, 1, pec, {ReadAddress(address)});
        });
}

QBX_API int QBX_CALL qbxSMBUS_ReadByte(int handle, int I2C_Address, int CommandCode, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSMBUS_ReadByte(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Flags=0x%02X)", handle,
               address, command, Flags)
        .Run([&](Frame &f) { return SmbusReadValue(f, handle, address, command, 1, PecOn(Flags)); });
}

QBX_API int QBX_CALL qbxSMBUS_ReadWord(int handle, int I2C_Address, int CommandCode, int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    return OnAdapter(handle)
        .Enter("qbxSMBUS_ReadWord(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Flags=0x%02X)", handle,
               address, command, Flags)
        .Run([&](Frame &f) { return SmbusReadValue(f, handle, address, command, 2, PecOn(Flags)); });
}

QBX_API int QBX_CALL qbxSMBUS_ReadBlock(int handle, int I2C_Address, int CommandCode, int Length, unsigned char *Data,
                                        int Flags) {
    int address = I2C_Address & 0xFF;
    int command = CommandCode & 0xFF;
    int length = Length & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSMBUS_ReadBlock(handle=0x%08X, I2C_Address=0x%02X, CommandCode=0x%02X, Length=%d, "
            "Data=0x%08X, Flags=0x%02X)",
            handle, address, command, length, TraceAddress(Data), Flags)
        .Run([&](Frame &f) {
            if (length > 53) {
                return f.Exit(ERR_TOO_MUCH_DATA);
            }
            if (!Data && length > 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            bool pec = PecOn(Flags);
            uint8_t buffer[56] = {};
            int result = qbxI2C_InternalRead(handle, address, command, 1, length + (pec ? 2 : 1), buffer);
            if (result <= 0) {
                return f.Return(result);
            }
            int k = buffer[0];
            if (!pec) {
                // The count is the device's word: store no more than was read and asked for.
                int stored = CopyPayload(Data, length, buffer + 1, std::min(k, result - 1));
                if (stored < k) {
                    f.Trace("Block count %d, %d bytes stored", k, stored);
                }
                f.TraceResult(stored);
                return f.Return(stored);
            }
            if (result != k + 2) {
                f.TraceError("ret", ERR_DATA_READ_ERROR);
                return f.Return(ERR_DATA_READ_ERROR);
            }
            // result is k + 2 of the length + 2 bytes asked for: all k fit.
            std::vector<uint8_t> covered{WriteAddress(address), static_cast<uint8_t>(command), ReadAddress(address),
                                         buffer[0]};
            return FinishPecBlock(f, std::move(covered), buffer + 1, k, Data, length);
        });
}

QBX_API int QBX_CALL qbxSMBUS_BlockWriteBlockRead(int handle, int I2C_Address, int CmdCode, int nWriteBytes,
                                                  const unsigned char *WriteData, int nReadBytes,
                                                  unsigned char *ReadData, int Flags) {
    int address = I2C_Address & 0xFFFF;
    int command = CmdCode & 0xFF;
    int nWrite = nWriteBytes & 0xFF;
    int nRead = nReadBytes & 0xFF;
    return OnAdapter(handle)
        .Enter(
            "qbxSMBUS_BlockWriteBlockRead(handle=0x%08X, I2C_Address=0x%04X, Byte CmdCode=0x%02X, "
            "nWriteBytes=%d, WriteData=0x%08X, nReadBytes=%d, ReadData=0x%08X, Flags=0x%02X)",
            handle, address, command, nWrite, TraceAddress(WriteData), nRead, TraceAddress(ReadData), Flags)
        .Run([&](Frame &f) {
            if ((!WriteData && nWrite > 0) || (!ReadData && nRead > 0)) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            std::vector<uint8_t> write{static_cast<uint8_t>(command), static_cast<uint8_t>(nWrite)};
            if (nWrite > 0) {
                write.insert(write.end(), WriteData, WriteData + nWrite);
            }
            if (write.size() > kMaxI2cCount) {
                return f.Exit(ERR_TOO_MUCH_DATA);
            }
            bool pec = PecOn(Flags);
            int count = nRead + (pec ? 1 : 0);
            uint8_t buffer[256] = {};
            int result = qbxI2C_BlockWriteBlockRead(handle, address, static_cast<int>(write.size()), write.data(),
                                                    count, buffer);
            if (result <= 0) {
                return f.Return(result);
            }
            if (!pec) {
                int stored = CopyPayload(ReadData, nRead, buffer, result);
                f.TraceResult(stored);
                return f.Return(stored);
            }
            if (result != count) {
                f.TraceError("ret", ERR_DATA_READ_ERROR);
                return f.Return(ERR_DATA_READ_ERROR);
            }
            std::vector<uint8_t> covered{WriteAddress(address)};
            covered.insert(covered.end(), write.begin(), write.end());
            covered.push_back(ReadAddress(address));
            covered.push_back(static_cast<uint8_t>(nRead));
            return FinishPecBlock(f, std::move(covered), buffer, nRead, ReadData, nRead);
        });
}

QBX_API int QBX_CALL qbxSMBUS_Control(int handle, int Flags) {
    return OnAdapter(handle).Enter("qbxSMBUS_Control(handle=0x%08X, Flags=0x%02X)", handle, Flags).Run([&](Frame &f) {
        int mode = Flags & 3;
        if (mode != 1 && mode != 2) {
            return f.Exit(ERR_PARAM_OUT_OF_RANGE);
        }
        TheLibrary().smbusDefaultFlags = Flags;
        f.TraceResult(0);
        return f.Return(0);
    });
}

QBX_API int QBX_CALL qbxSMBUS_GetEchoBuffer(int handle, int nBufferSize, unsigned char *EchoBuffer) {
    return InFrame()
        .Enter("qbxSMBUS_GetEchoBuffer(handle=0x%08X, nBufferSize=%d, EchoBuffer=0x%08X)", handle, nBufferSize,
               TraceAddress(EchoBuffer))
        .Run([&](Frame &f) { return f.Return(ERR_UNIMPLEMENTED_FUNCTION); });
}

}  // extern "C"
