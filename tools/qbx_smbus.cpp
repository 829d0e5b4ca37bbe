// qbx smbus: the SMBus transactions, each with --pec.
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// The words after the subcommand stay unparsed in args: the address first, then the command code
// or the byte to send, then the data. Only block-process-call uses length.
struct SmbusArgs {
    std::vector<std::string> args;
    bool pec = false;
    int length = 0;
};

// The library's flag value: 2 asks for PEC, 1 is a transaction without it.
int Flags(const SmbusArgs &a) { return a.pec ? 2 : 1; }

// Must run before Address and CommandCode, which index args without a check of their own. The
// option is not marked as required, so even an empty list arrives here and gets the usage line.
void Need(const SmbusArgs &a, size_t low, size_t high, const std::string &usage) {
    if (a.args.size() < low || a.args.size() > high) {
        UsageError("usage: qbx smbus " + usage);
    }
}

// The 7-bit address, without the read/write bit: 0x0b, not 0x16.
int Address(const SmbusArgs &a) { return static_cast<int>(ParseInt(a.args[0], 0, 0x7f, "address")); }
int CommandCode(const SmbusArgs &a) { return static_cast<int>(ParseInt(a.args[1], 0, 255, "command code")); }

// A negative command means that the transaction has no command code, as in Receive, and the JSON
// then leaves that member out. digits sets the width of the hex text: 2 for a byte, 4 for a word.
void PrintValue(int address, int command, long value, int digits) {
    if (Globals().json) {
        JsonObject o;
        o.Add("address", static_cast<long>(address));
        if (command >= 0) {
            o.Add("command", static_cast<long>(command));
        }
        PrintLine(o.Add("value", value).Str());
    } else {
        PrintLine(Hex(static_cast<unsigned>(value), digits));
    }
}

void PrintData(int address, int command, const std::vector<uint8_t> &data) {
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("command", static_cast<long>(command))
                      .Add("data", data)
                      .Str());
    } else {
        PrintLine(HexBytes(data));
    }
}

// The write commands end here; in text mode success prints nothing.
void Written(int address) {
    if (Globals().json) {
        PrintLine(JsonObject().Add("address", static_cast<long>(address)).Add("written", true).Str());
    }
}

std::string Of(int address) { return "the device at " + Hex(address, 2); }

// Sends the address alone and looks at whether it is acknowledged. A refused address is a result
// here, so it is printed first, and the error thrown after it still makes the command fail, which
// lets a script test for a device.
void Quick(const SmbusArgs &a) {
    Need(a, 1, 1, "quick ADDRESS");
    int address = Address(a);
    Adapter adapter;
    // No byte is sent, as the length is 0; the variable only gives the call a valid pointer.
    unsigned char none = 0;
    int rc = qbxI2C_RawWrite(adapter.Handle(), address, 0, &none);
    // Handled ahead of Check, which would report the missing acknowledgement as an error before
    // the result could be printed.
    if (rc == ERR_I2C_ADR_NAK) {
        if (Globals().json) {
            PrintLine(JsonObject().Add("address", static_cast<long>(address)).Add("present", false).Str());
        } else {
            PrintLine("no answer");
        }
        throw ToolError(kExitDevice, "no device at " + Hex(address, 2));
    }
    Check(rc, "quick command to " + Of(address));
    if (Globals().json) {
        PrintLine(JsonObject().Add("address", static_cast<long>(address)).Add("present", true).Str());
    } else {
        PrintLine("acknowledged");
    }
}

void Send(const SmbusArgs &a) {
    Need(a, 2, 2, "send ADDRESS BYTE");
    // The byte stands where other transactions have the command code and has the same range, 0 to
    // 255, so the same parser serves.
    int address = Address(a), byte = CommandCode(a);
    Adapter adapter;
    ConfirmOrStop("Send " + Hex(byte, 2) + " to " + Of(address) + ".");
    Check(qbxSMBUS_SendByte(adapter.Handle(), address, byte, Flags(a)), "sending to " + Of(address));
    Written(address);
}

void Receive(const SmbusArgs &a) {
    Need(a, 1, 1, "receive ADDRESS");
    int address = Address(a);
    Adapter adapter;
    PrintValue(address, -1,
               Check(qbxSMBUS_ReceiveByte(adapter.Handle(), address, Flags(a)), "reading " + Of(address)), 2);
}

void ReadByte(const SmbusArgs &a) {
    Need(a, 2, 2, "read-byte ADDRESS COMMAND");
    int address = Address(a), command = CommandCode(a);
    Adapter adapter;
    PrintValue(address, command,
               Check(qbxSMBUS_ReadByte(adapter.Handle(), address, command, Flags(a)), "reading " + Of(address)), 2);
}

void ReadWord(const SmbusArgs &a) {
    Need(a, 2, 2, "read-word ADDRESS COMMAND");
    int address = Address(a), command = CommandCode(a);
    Adapter adapter;
    PrintValue(address, command,
               Check(qbxSMBUS_ReadWord(adapter.Handle(), address, command, Flags(a)), "reading " + Of(address)), 4);
}

// A byte or a word written to a command code: its usage, width in hex digits
// and the export that writes it.
void WriteValue(const SmbusArgs &a, const char *usage, int digits, int(QBX_CALL *write)(int, int, int, int, int)) {
    Need(a, 3, 3, usage);
    int address = Address(a), command = CommandCode(a);
    // Each hex digit holds four bits, so the limit is 255 for 2 digits and 65535 for 4.
    int value = static_cast<int>(ParseInt(a.args[2], 0, (1 << (4 * digits)) - 1, "value"));
    Adapter adapter;
    ConfirmOrStop("Write " + Hex(value, digits) + " to command " + Hex(command, 2) + " of " + Of(address) + ".");
    Check(write(adapter.Handle(), address, command, value, Flags(a)), "writing to " + Of(address));
    Written(address);
}

void WriteByte(const SmbusArgs &a) { WriteValue(a, "write-byte ADDRESS COMMAND VALUE", 2, qbxSMBUS_WriteByte); }

void WriteWord(const SmbusArgs &a) { WriteValue(a, "write-word ADDRESS COMMAND VALUE", 4, qbxSMBUS_WriteWord); }

// Without PEC one read asks for up to 32 bytes and the returned count says how many came. With PEC
// the block is read twice, so the device sees the command twice; the data of the second, checked
// read is what gets printed.
void ReadBlock(const SmbusArgs &a) {
    Need(a, 2, 2, "read-block ADDRESS COMMAND");
    int address = Address(a), command = CommandCode(a);
    Adapter adapter;
    unsigned char data[64] = {};
    int length = 32;
    std::string what = "reading the block of " + Of(address);
    if (a.pec) {
        // With PEC the library must be told the block's length: learn it first.
        length = Check(qbxSMBUS_ReadBlock(adapter.Handle(), address, command, 32, data, 1), what);
    }
    int n = Check(qbxSMBUS_ReadBlock(adapter.Handle(), address, command, length, data, Flags(a)), what);
    PrintData(address, command, std::vector<uint8_t>(data, data + n));
}

void WriteBlock(const SmbusArgs &a) {
    // The limits count words: the address, the command code and 1 to 32 data words.
    Need(a, 3, 2 + 32, "write-block ADDRESS COMMAND BYTE... (at most 32)");
    int address = Address(a), command = CommandCode(a);
    std::vector<uint8_t> bytes = ParseBytes({a.args.begin() + 2, a.args.end()});
    // Counted again after parsing, because Need saw words and not bytes.
    if (bytes.size() > 32) {
        UsageError("an SMBus block holds at most 32 bytes");
    }
    // The count byte goes in front of the data and is included in the length passed on: 1 2 3 is
    // sent as 3 1 2 3 with length 4.
    std::vector<uint8_t> block{static_cast<uint8_t>(bytes.size())};
    block.insert(block.end(), bytes.begin(), bytes.end());
    Adapter adapter;
    ConfirmOrStop("Write a block of " + std::to_string(bytes.size()) + " bytes to " + Of(address) + ".");
    Check(qbxSMBUS_WriteBlock(adapter.Handle(), address, command, static_cast<int>(block.size()), block.data(),
                              Flags(a)),
          "writing to " + Of(address));
    Written(address);
}

// Built from a raw I2C write followed by a read, so the PEC is requested and compared here and
// Flags plays no part.
void ProcessCall(const SmbusArgs &a) {
    Need(a, 3, 3, "process-call ADDRESS COMMAND WORD");
    int address = Address(a), command = CommandCode(a);
    int word = static_cast<int>(ParseInt(a.args[2], 0, 0xffff, "word"));
    // SMBus sends the low byte of a word first: command 0x08 with word 0x1234 goes out as 08 34
    // 12.
    std::vector<uint8_t> out{static_cast<uint8_t>(command), static_cast<uint8_t>(word & 0xff),
                             static_cast<uint8_t>(word >> 8)};
    Adapter adapter;
    ConfirmOrStop("Process call to " + Of(address) + ".");
    unsigned char in[4] = {};
    // With PEC the device sends one more byte after the word.
    int want = a.pec ? 3 : 2;
    int got = Check(qbxI2C_BlockWriteBlockRead(adapter.Handle(), address, 3, out.data(), want, in),
                    "process call to " + Of(address));
    if (got < want) {
        throw ToolError(kExitDevice, "short reply from " + Of(address));
    }
    if (a.pec) {
        // The whole transaction: both address bytes, what went out, the word.
        std::vector<uint8_t> all{static_cast<uint8_t>(address << 1),     out[0], out[1], out[2],
                                 static_cast<uint8_t>(address << 1 | 1), in[0],  in[1]};
        // The PEC covers the address bytes as they appear on the bus, 0x16 and 0x17 for address
        // 0x0b. A mismatch goes through Check with the library's own CRC code, so it is reported
        // like a failure found by the library.
        if (Pec(all) != in[2]) {
            Check(ERR_DATA_CRC_FAILED, "process call to " + Of(address));
        }
    }
    // The reply is low byte first as well: 34 12 is printed as 0x1234.
    PrintValue(address, command, in[0] | in[1] << 8, 4);
}

// The data to write may be empty, but the reply length has to be given: length starts at 0, which
// the range test refuses. All limits are tested before the user is asked to confirm.
void BlockProcessCall(const SmbusArgs &a) {
    Need(a, 2, 2 + 32, "block-process-call ADDRESS COMMAND [BYTE...] --length N");
    int address = Address(a), command = CommandCode(a);
    std::vector<uint8_t> bytes = ParseBytes({a.args.begin() + 2, a.args.end()});
    if (bytes.size() > 48) {
        UsageError("a block process call writes at most 48 bytes");
    }
    if (a.length < 1 || a.length > 32) {
        UsageError("--length: the bytes to read back, 1 to 32");
    }
    Adapter adapter;
    ConfirmOrStop("Block process call to " + Of(address) + ".");
    std::vector<uint8_t> in(64);
    int got = Check(qbxSMBUS_BlockWriteBlockRead(adapter.Handle(), address, command, static_cast<int>(bytes.size()),
                                                 bytes.data(), a.length, in.data(), Flags(a)),
                    "block process call to " + Of(address));
    // Cuts the buffer to the bytes received, so that its unused zeros are not printed as data.
    in.resize(static_cast<size_t>(got));
    PrintData(address, command, in);
}

}  // namespace

void AddSmbusCommands(Command app) {
    auto smbus = app.add_subcommand("smbus", "SMBus transactions (add --pec for packet error checking)");
    smbus.require_subcommand(1);
    // All subcommands fill this one object, and each callback holds a share of it because it runs
    // after this function has returned.
    auto a = std::make_shared<SmbusArgs>();
    struct Entry {
        const char *name, *help, *example;
        void (*run)(const SmbusArgs &);
    };
    // Each row becomes a subcommand in the loop below, so a new transaction needs only its
    // function and a row here. The examples for writing commands carry -y.
    const Entry entries[] = {
        {"quick", "Quick command: is a device there?", "qbx smbus quick 0x0b", Quick},
        {"send", "Send byte", "qbx smbus send -y 0x0b 0x30", Send},
        {"receive", "Receive byte", "qbx smbus receive 0x0b", Receive},
        {"read-byte", "Read byte of a command code", "qbx smbus read-byte 0x0b 0x30 --pec", ReadByte},
        {"write-byte", "Write byte to a command code", "qbx smbus write-byte -y 0x0b 0x30 0x5a --pec", WriteByte},
        {"read-word", "Read word of a command code", "qbx smbus read-word 0x0b 0x08 --pec", ReadWord},
        {"write-word", "Write word to a command code", "qbx smbus write-word -y 0x0b 0x08 0x1234 --pec", WriteWord},
        {"read-block", "Block read", "qbx smbus read-block 0x0b 0x20 --pec", ReadBlock},
        {"write-block", "Block write (the count byte is added)", "qbx smbus write-block -y 0x0b 0x20 1 2 3",
         WriteBlock},
        {"process-call", "Process call: write a word, read a word", "qbx smbus process-call -y 0x0b 0x08 0x1234",
         ProcessCall},
        {"block-process-call", "Block write-block read process call",
         "qbx smbus block-process-call -y 0x0b 0x20 1 2 --length 2", BlockProcessCall},
    };
    for (const Entry &e : entries) {
        auto cmd = smbus.add_subcommand(e.name, e.help);
        // Not marked as required, so that a call with too few words reaches the function's own
        // usage line.
        cmd.add_option("args", a->args, "ADDRESS [COMMAND [VALUE...]]");
        cmd.add_flag("--pec", a->pec, "Packet error checking");
        if (e.run == BlockProcessCall) {
            cmd.add_option("--length", a->length, "Bytes to read back");
        }
        cmd.footer(std::string("Example: ") + e.example);
        // Copied out of the table, because entries is a local array that no longer exists when the
        // callback runs.
        auto run = e.run;
        cmd.callback([a, run] { run(*a); });
    }
}

}  // namespace qbx::tool
