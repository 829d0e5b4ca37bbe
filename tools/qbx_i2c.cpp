// qbx i2c detect|get|set|dump|transfer, after the arguments, modes and output
// formats of the i2c-tools. The adapter stands in for the bus number.
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// What one reply and one command can carry.
constexpr size_t kReadChunk = 48;         // register reads, a multiple of a dump row
// Set passes longer I2C block writes through Split with this limit, so a full 256-byte block takes
// more than one bus transfer.
constexpr size_t kBlockWriteChunk = 50;   // qbxI2C_MultiRegisterWrite
constexpr size_t kRawWriteMax = 51;       // qbxI2C_RawWrite
// One byte less than a raw write. Transfer holds a write to this limit when a read of the same
// address follows it, so 51 bytes pass alone but not before such a read.
constexpr size_t kCombinedWriteMax = 50;  // qbxI2C_BlockWriteBlockRead
// Bounds each read message of Transfer, whether it goes out alone or as the second half of a
// combined transfer.
constexpr size_t kReadMax = 54;           // one reply

// Settings shared by the subcommands. ApplyBus needs to tell "not given" from a real value, hence
// -1 for the speed and an empty string for the pull-ups.
struct BusOptions {
    int speedKHz = -1;  // not given
    std::string pullups;
};

// The options are bound to the caller's BusOptions by reference and filled in at parsing, so that
// object must outlive this call. The member lists keep other speeds and words from reaching
// ApplyBus.
void AddBusOptions(Command cmd, BusOptions &bus) {
    cmd.add_option("--speed", bus.speedKHz, "Bus clock in kHz: 10, 100, 400 or 1000")
        .members({"10", "100", "400", "1000"});
    cmd.add_option("--pullups", bus.pullups, "Pull-up resistors: on or off").members({"on", "off"});
}

// With neither option given, no control call is made and the adapter's settings stay untouched.
// One call carries both settings, so giving either option sends a value for the other too: speed
// code 0 when only --pullups is given, and pull-ups 1 when only --speed is.
void ApplyBus(int handle, const BusOptions &bus) {
    if (bus.speedKHz < 0 && bus.pullups.empty()) {
        return;
    }
    int code = bus.speedKHz >= 0 ? I2cSpeedCode(bus.speedKHz) : 0;
    Check(qbxI2C_Control(handle, code, 7, bus.pullups == "off" ? 0 : 1), "setting up the bus");
}

// Addresses are in 7-bit form, without the read/write bit. Detect relies on the upper bound, since
// it indexes a table of 128 cells with the result.
int ParseAddress(const std::string &text) { return static_cast<int>(ParseInt(text, 0x00, 0x7f, "address")); }

// The defaults are what a command uses when no mode is given: a byte access without PEC.
struct Mode {
    char kind = 'b';
    bool pec = false;
};

// Accepts one letter out of kinds, alone or followed by p: with "bwci", both "w" and "wp" match,
// while "0x50" and an empty string do not. Set and Dump use it to tell a trailing mode from a
// value or an address, so it must not raise an error itself.
bool IsMode(const std::string &text, const std::string &kinds) {
    return (text.size() == 1 || (text.size() == 2 && text[1] == 'p')) && kinds.find(text[0]) != std::string::npos;
}

// Each command passes the letters it supports, which lets the switch statements in Get and Set
// leave their last kind to the default label.
Mode ParseMode(const std::string &text, const std::string &kinds) {
    if (!IsMode(text, kinds)) {
        UsageError("mode '" + text + "': one of " + kinds + ", with p after it for PEC");
    }
    // IsMode has passed, so a second character can only be p.
    Mode m{text[0], text.size() == 2};
    if (m.pec && (m.kind == 'i' || m.kind == 'c')) {
        UsageError("PEC is not defined for I2C block and consecutive-byte transfers");
    }
    return m;
}

// The flag argument of the qbxSMBUS_ calls: 2 with PEC, 1 without.
int Flags(const Mode &m) { return m.pec ? 2 : 1; }

// Reads count consecutive registers in pieces of at most kReadChunk. Each piece names its own
// start register, so the piece at offset 48 of a read from 0x10 starts at 0x40. Any piece that
// comes back short fails the whole read, so the result holds count bytes that the device really
// sent.
std::vector<uint8_t> ReadRegisters(int h, int address, int first, size_t count) {
    std::vector<uint8_t> data(count);
    Split(count, kReadChunk, [&](size_t offset, size_t n) {
        int got = Check(qbxI2C_MultiRegisterRead(h, address, first + static_cast<int>(offset), static_cast<int>(n),
                                                 data.data() + offset),
                        "reading from " + Hex(address, 2));
        if (static_cast<size_t>(got) != n) {
            throw ToolError(kExitDevice, "short read from " + Hex(address, 2) + ": " + std::to_string(got) + " of " +
                                             std::to_string(n) + " bytes");
        }
    });
    return data;
}

// Returns the bytes of one SMBus block, 32 at most. With PEC the command goes out twice: for a
// 5-byte block the first read, without PEC, returns 5, and the second asks for 5 with PEC and
// supplies the result. A device whose state changes on reading therefore sees two reads.
std::vector<uint8_t> ReadSmbusBlock(int h, int address, int command, const Mode &m) {
    unsigned char data[64] = {};
    int length = 32;
    if (m.pec) {
        // With PEC the block's length must be given: learn it first.
        length = Check(qbxSMBUS_ReadBlock(h, address, command, 32, data, 1), "reading the block");
    }
    int n = Check(qbxSMBUS_ReadBlock(h, address, command, length, data, Flags(m)), "reading the block");
    return std::vector<uint8_t>(data, data + n);
}

// ---- detect ----
void Detect(std::vector<std::string> args, bool all, const BusOptions &bus) {
    // As i2cdetect: BUS [FIRST LAST]; or FIRST LAST without the bus.
    if ((args.size() == 1 || args.size() == 3) && IsBusNumber(args[0])) {
        // The bus must be set before the Adapter below is constructed. Two arguments are not
        // examined for a bus number, because they are FIRST and LAST.
        SetBus(args[0]);
        args.erase(args.begin());
    }
    // The default range leaves out 0x00 to 0x07 and 0x78 to 0x7f; -a includes them. FIRST or LAST
    // given by the user replaces either default.
    int first = all ? 0x00 : 0x08, last = all ? 0x7f : 0x77;
    if (!args.empty()) {
        first = ParseAddress(args[0]);
    }
    if (args.size() > 1) {
        last = ParseAddress(args[1]);
    }
    // Three arguments are still here when the first was not a bus number. FIRST may equal LAST,
    // which probes a single address.
    if (args.size() > 2 || first > last) {
        UsageError("give at most FIRST and LAST, FIRST not above LAST");
    }
    Adapter adapter;
    ApplyBus(adapter.Handle(), bus);
    std::vector<int> found;
    // One cell for each 7-bit address, two blanks wide, so that addresses outside the scanned
    // range stay empty in the grid and the columns still line up.
    std::vector<std::string> cells(128, "  ");
    for (int a = first; a <= last; ++a) {
        unsigned char byte = 0;
        // The probe is a real one-byte read whose data is thrown away. A NAK of either kind marks
        // the address as silent; any other error goes to Check and ends the scan, so an adapter
        // failure is not shown as an empty bus.
        int rc = qbxI2C_RawRead(adapter.Handle(), a, 1, &byte);
        if (rc == ERR_I2C_ADR_NAK || rc == ERR_I2C_DATA_NAK) {
            cells[a] = "--";
        } else {
            Check(rc, "probing " + Hex(a, 2));
            found.push_back(a);
            char text[4];
            std::snprintf(text, sizeof text, "%02x", a);
            cells[a] = text;
        }
    }
    // JSON lists only the addresses that answered, as decimal numbers: a device at 0x50 appears as
    // 80. Silent addresses are left out.
    if (Globals().json) {
        std::vector<std::string> items;
        for (int a : found) {
            items.push_back(std::to_string(a));
        }
        PrintLine(JsonObject().AddRaw("addresses", JsonArray(items)).Str());
        return;
    }
    PrintLine("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
    // Eight rows of sixteen. Each cell is two characters and a space, matching the three-character
    // step of the header line.
    for (int row = 0; row < 128; row += 16) {
        char label[8];
        std::snprintf(label, sizeof label, "%02x: ", row);
        std::string line = label;
        for (int a = row; a < row + 16; ++a) {
            line += cells[a] + " ";
        }
        PrintLine(line);
    }
}

// ---- get ----
// The bus number of i2cget and i2cset, before the address: "i2c-N", or a
// decimal number followed by an address in hex (as those tools are used).
void TakeBusArgument(std::vector<std::string> &args) {
    // A bare number counts as the bus only if the next argument starts with 0x: "1 0x50" selects
    // bus 1, while in "80 16" the 80 stays in place as the address. The i2c- form needs no such
    // hint.
    if (args.size() >= 2 && IsBusNumber(args[0]) &&
        (args[0].rfind("i2c-", 0) == 0 || args[1].rfind("0x", 0) == 0 || args[1].rfind("0X", 0) == 0)) {
        SetBus(args[0]);
        args.erase(args.begin());
    }
}

// Reads one value or one block and prints it. The number of arguments picks the transfer: an
// address alone receives a byte without naming a register, and more arguments name the register,
// the mode and the length.
void Get(std::vector<std::string> args, const BusOptions &bus) {
    TakeBusArgument(args);
    if (args.empty() || args.size() > 4) {
        UsageError("usage: qbx i2c get [BUS] ADDRESS [REGISTER [MODE [LENGTH]]]");
    }
    int address = ParseAddress(args[0]);
    Mode m = args.size() > 2 ? ParseMode(args[2], "bwcsi") : Mode{};
    Adapter adapter;
    int h = adapter.Handle();
    ApplyBus(h, bus);
    std::vector<uint8_t> block;
    // Stays -1 in the block modes. The output code below uses the sign to choose between value and
    // block, which works because Check lets no negative status through.
    long value = -1;
    int digits = 2;
    if (args.size() == 1) {
        value = Check(qbxSMBUS_ReceiveByte(h, address, 1), "reading " + Hex(address, 2));
    } else {
        int reg = static_cast<int>(ParseInt(args[1], 0, 255, "register"));
        // Only mode i takes its length from the command line; a block in mode s carries its own.
        if (args.size() == 4 && m.kind != 'i') {
            UsageError("LENGTH goes with mode i only");
        }
        switch (m.kind) {
        case 'b':
            value = Check(qbxSMBUS_ReadByte(h, address, reg, Flags(m)), "reading " + Hex(address, 2));
            break;
        case 'w':
            value = Check(qbxSMBUS_ReadWord(h, address, reg, Flags(m)), "reading " + Hex(address, 2));
            digits = 4;
            break;
        // Two separate transfers: the first sets the device's register pointer and the second
        // reads the byte it points to. Mode b does this with a single SMBus call.
        case 'c': {
            unsigned char r = static_cast<unsigned char>(reg), byte = 0;
            Check(qbxI2C_RawWrite(h, address, 1, &r), "writing to " + Hex(address, 2));
            Check(qbxI2C_RawRead(h, address, 1, &byte), "reading " + Hex(address, 2));
            value = byte;
            break;
        }
        case 's':
            block = ReadSmbusBlock(h, address, reg, m);
            break;
        // ParseMode accepted only b, w, c, s and i, so this is mode i. It reads 32 bytes unless
        // LENGTH says otherwise.
        default: {
            size_t length = args.size() == 4 ? static_cast<size_t>(ParseInt(args[3], 1, 256, "length")) : 32;
            block = ReadRegisters(h, address, reg, length);
        }
        }
    }
    if (Globals().json) {
        JsonObject o;
        o.Add("address", static_cast<long>(address));
        if (value >= 0) {
            o.Add("value", value);
        } else {
            o.Add("data", block);
        }
        PrintLine(o.Str());
    } else {
        PrintLine(value >= 0 ? Hex(static_cast<unsigned>(value), digits) : HexBytes(block));
    }
}

// ---- set ----
void Set(std::vector<std::string> args, const BusOptions &bus) {
    TakeBusArgument(args);
    Mode m;
    // A mode is looked for only when an address, a register and a value remain besides it. With
    // three arguments the last one is the value, even if it looks like a mode letter.
    if (args.size() >= 4 && IsMode(args.back(), "bwsi")) {
        m = ParseMode(args.back(), "bwsi");
        args.pop_back();
    }
    if (args.size() < 3) {
        UsageError("usage: qbx i2c set [BUS] ADDRESS REGISTER VALUE... [MODE]");
    }
    int address = ParseAddress(args[0]);
    int reg = static_cast<int>(ParseInt(args[1], 0, 255, "register"));
    std::vector<std::string> values(args.begin() + 2, args.end());
    // Modes b and w write a single value, and further down only the first one is used, so extra
    // values are refused here rather than dropped.
    if (values.size() > 1 && m.kind != 's' && m.kind != 'i') {
        UsageError("several values need mode s (SMBus block) or i (I2C block)");
    }
    std::vector<uint8_t> bytes;
    long word = 0;
    // A word is one number up to 0xffff and is parsed as such; the other modes take a list of
    // bytes.
    if (m.kind == 'w') {
        word = ParseInt(values[0], 0, 0xffff, "value");
    } else {
        bytes = ParseBytes(values);
    }
    if (m.kind == 's' && bytes.size() > 32) {
        UsageError("an SMBus block holds at most 32 bytes");
    }
    // Mode i writes to consecutive registers, which end at 0xff: 16 bytes from 0xf0 just fit, 17
    // do not. In mode s the register is a command code that does not advance, so the check does
    // not apply.
    if (m.kind == 'i' && reg + bytes.size() > 256) {
        UsageError("the block runs past register 0xff");
    }
    Adapter adapter;
    int h = adapter.Handle();
    ApplyBus(h, bus);
    ConfirmOrStop("Write to register " + Hex(reg, 2) + " of the device at " + Hex(address, 2) + " on adapter " +
                  adapter.Serial() + ".");
    std::string what = "writing to " + Hex(address, 2);
    switch (m.kind) {
    case 'b':
        Check(qbxSMBUS_WriteByte(h, address, reg, bytes[0], Flags(m)), what);
        break;
    case 'w':
        Check(qbxSMBUS_WriteWord(h, address, reg, static_cast<int>(word), Flags(m)), what);
        break;
    case 's': {
        // The buffer handed over starts with the byte count, and the size passed includes it: the
        // values 1 2 3 become 03 01 02 03 with size 4.
        std::vector<uint8_t> block{static_cast<uint8_t>(bytes.size())};
        block.insert(block.end(), bytes.begin(), bytes.end());
        Check(qbxSMBUS_WriteBlock(h, address, reg, static_cast<int>(block.size()), block.data(), Flags(m)), what);
        break;
    }
    default:
        // Each piece is addressed to its own start register: for a block at 0x10, the piece at
        // offset 50 goes to 0x42. A failure stops the loop, and the pieces already sent stay
        // written.
        Split(bytes.size(), kBlockWriteChunk, [&](size_t offset, size_t n) {
            Check(qbxI2C_MultiRegisterWrite(h, address, reg + static_cast<int>(offset), static_cast<int>(n),
                                            bytes.data() + offset),
                  what);
        });
    }
    // Without JSON a successful write prints nothing.
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("register", static_cast<long>(reg))
                      .Add("written", true)
                      .Str());
    }
}

// ---- dump ----
// A register that cannot be read: the device's refusal shows as XX in the
// table (-1); a failure of the adapter itself ends the dump.
int Unread(int status, const std::string &what) {
    if (status == ERR_I2C_ADR_NAK || status == ERR_I2C_DATA_NAK || status == ERR_DATA_CRC_FAILED) {
        return -1;
    }
    return Check(status, what);
}

// 0x00 and 0xff, the usual contents of empty memory, show as a dot and other unprintable values as
// a question mark, so 0x41 gives A and 0x07 gives ?.
std::string AsciiOf(int value) {
    if (value < 0) {
        return "X";
    }
    if (value == 0x00 || value == 0xff) {
        return ".";
    }
    if (value < 32 || value >= 127) {
        return "?";
    }
    return std::string(1, static_cast<char>(value));
}

void Dump(std::vector<std::string> args, const std::string &range, const BusOptions &bus) {
    // As i2cdump: BUS ADDRESS [MODE]; or ADDRESS [MODE] without the bus.
    if (args.size() == 3 || (args.size() == 2 && !IsMode(args[1], "bwci"))) {
        if (!IsBusNumber(args[0])) {
            UsageError("usage: qbx i2c dump [BUS] ADDRESS [MODE]: '" + args[0] + "' is not a bus number");
        }
        SetBus(args[0]);
        args.erase(args.begin());
    }
    if (args.empty() || args.size() > 2) {
        UsageError("usage: qbx i2c dump [BUS] ADDRESS [MODE]");
    }
    int address = ParseAddress(args[0]);
    Mode m = args.size() > 1 ? ParseMode(args[1], "bwci") : Mode{};
    int first = 0, last = 0xff;
    if (!range.empty()) {
        // Splits at the first dash: "0x00-0x3f" gives registers 0 to 63. An end that is left empty
        // goes to ParseInt as an empty string; it does not default to 0 or 0xff.
        size_t dash = range.find('-');
        if (dash == std::string::npos) {
            UsageError("-r FIRST-LAST, as in -r 0x00-0x3f");
        }
        first = static_cast<int>(ParseInt(range.substr(0, dash), 0, 255, "first register"));
        last = static_cast<int>(ParseInt(range.substr(dash + 1), 0, 255, "last register"));
        if (first > last) {
            UsageError("FIRST is above LAST");
        }
    }
    Adapter adapter;
    int h = adapter.Handle();
    ApplyBus(h, bus);
    // Indexed by register number, not by position in the range, with -1 for a register that gave
    // no value. All 256 entries exist whatever the range, so the loops below need no offset.
    std::vector<int> values(256, -1);
    // Both ends belong to the range, hence the 1: 0x00 to 0x3f makes 64 registers.
    size_t count = static_cast<size_t>(last - first + 1);
    std::string what = "reading " + Hex(address, 2);
    if (m.kind == 'w') {
        // Steps by one, not two: every register number gets its own word read, as the table has a
        // column for each.
        for (int r = first; r <= last; ++r) {
            int v = qbxSMBUS_ReadWord(h, address, r, Flags(m));
            values[r] = v >= 0 ? v : Unread(v, what);
        }
    } else if (m.kind == 'b') {
        for (int r = first; r <= last; ++r) {
            int v = qbxSMBUS_ReadByte(h, address, r, Flags(m));
            values[r] = v >= 0 ? v : Unread(v, what);
        }
    } else {
        // As i2cdump: a block read or the start address that fails ends the
        // dump (where the byte and word modes show XX).
        std::vector<uint8_t> data(count);
        // Mode c sends the start register once, and the raw reads that follow continue from
        // wherever the device's pointer stands. It depends on the device advancing that pointer by
        // itself, also from one piece to the next. Mode i names the register again for each piece.
        if (m.kind == 'c') {
            unsigned char r = static_cast<unsigned char>(first);
            Check(qbxI2C_RawWrite(h, address, 1, &r), "writing the start address to " + Hex(address, 2));
        }
        Split(count, kReadChunk, [&](size_t offset, size_t n) {
            int got = Check(m.kind == 'i' ? qbxI2C_MultiRegisterRead(h, address, first + static_cast<int>(offset),
                                                                     static_cast<int>(n), data.data() + offset)
                                          : qbxI2C_RawRead(h, address, static_cast<int>(n), data.data() + offset),
                            what);
            // The buffer starts out as zeros, so accepting a short read would show registers that
            // were not read as 00.
            if (static_cast<size_t>(got) != n) {
                throw ToolError(kExitDevice, "short read from " + Hex(address, 2));
            }
            // Moves the piece from its offset in the range to its register number: with first at
            // 0x20, the byte at offset 48 lands in entry 0x50.
            for (size_t i = 0; i < n; ++i) {
                values[first + offset + i] = data[offset + i];
            }
        });
    }
    if (Globals().json) {
        // JSON covers exactly first to last, without padding to whole rows. A register that could
        // not be read becomes null, which keeps each position equal to first plus its index.
        std::vector<std::string> items;
        for (int r = first; r <= last; ++r) {
            items.push_back(values[r] >= 0 ? std::to_string(values[r]) : "null");
        }
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("first", static_cast<long>(first))
                      .Add("width", static_cast<long>(m.kind == 'w' ? 2 : 1))
                      .AddRaw("values", JsonArray(items))
                      .Str());
        return;
    }
    char cell[16];
    if (m.kind == 'w') {
        PrintLine("     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f");
        // Rows start at a multiple of 8, so a range from 0x13 begins with row 0x10 and three blank
        // cells. Blank, XXXX and value cells are all five characters wide to keep the columns
        // straight.
        for (int row = first & ~7; row <= last; row += 8) {
            std::snprintf(cell, sizeof cell, "%02x: ", row);
            std::string line = cell;
            for (int r = row; r < row + 8; ++r) {
                if (r < first || r > last) {
                    line += "     ";
                } else if (values[r] < 0) {
                    line += "XXXX ";
                } else {
                    std::snprintf(cell, sizeof cell, "%04x ", values[r]);
                    line += cell;
                }
            }
            PrintLine(line);
        }
        return;
    }
    PrintLine("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    // Same alignment with rows of 16: a range starting at 0x13 prints row 0x10 with its first
    // three cells blank.
    for (int row = first & ~15; row <= last; row += 16) {
        std::snprintf(cell, sizeof cell, "%02x: ", row);
        std::string line = cell, ascii;
        for (int r = row; r < row + 16; ++r) {
            if (r < first || r > last) {
                line += "   ";
                // The text column gets a blank as well, so that each character stays under its
                // digit in the header.
                ascii += " ";
            } else if (values[r] < 0) {
                line += "XX ";
                ascii += "X";
            } else {
                std::snprintf(cell, sizeof cell, "%02x ", values[r]);
                line += cell;
                ascii += AsciiOf(values[r]);
            }
        }
        PrintLine(line + "   " + ascii);
    }
}

// ---- transfer ----
struct Message {
    bool read = false;
    int address = -1;
    size_t length = 0;
    std::vector<uint8_t> data;
};

// Walks the arguments with a single index: each message consumes its own argument and, for a
// write, as many data arguments as it needs, so the next message begins wherever the data ended.
std::vector<Message> ParseMessages(const std::vector<std::string> &args) {
    std::vector<Message> messages;
    // Kept across messages, so one without @ goes to the address of the message before it. Only
    // the first must name one.
    int address = -1;
    size_t i = 0;
    while (i < args.size()) {
        const std::string &message = args[i++];
        if (message.size() < 2 || (message[0] != 'r' && message[0] != 'w')) {
            UsageError("message '" + message + "': r or w, the length, and @ADDRESS, as in w2@0x50 or r4");
        }
        Message m;
        m.read = message[0] == 'r';
        size_t at = message.find('@');
        // Takes the digits between the letter and the @: in "w2@0x50" the @ is at index 2, so one
        // character from index 1 is used. Without an @ the rest of the text is the length.
        m.length =
            static_cast<size_t>(ParseInt(message.substr(1, at == std::string::npos ? std::string::npos : at - 1), 0,
                                         65535, "message length"));
        if (at != std::string::npos) {
            address = ParseAddress(message.substr(at + 1));
        }
        if (address < 0) {
            UsageError("the first message needs its address, as in w1@0x50");
        }
        m.address = address;
        // Data of a write: values, a value with '=' repeats it, '+' or '-'
        // counts up or down from it.
        int step = 0;
        bool repeating = false;
        int value = 0;
        while (!m.read && m.data.size() < m.length) {
            // After a suffixed value the rest of the message is generated and no more arguments
            // are consumed. "w4@0x50 0x10+ r2" sends 10 11 12 13 and then reads 2 bytes. The mask
            // wraps at a byte, so 0xff+ continues with 00 and 0x00- with ff.
            if (repeating) {
                value = (value + step) & 0xff;
                m.data.push_back(static_cast<uint8_t>(value));
                continue;
            }
            if (i >= args.size()) {
                UsageError("message '" + message + "' needs " + std::to_string(m.length) + " data bytes");
            }
            std::string item = args[i++];
            char last = item.empty() ? '\0' : item.back();
            // The suffix is cut off before parsing, and the value itself is sent first; the step
            // applies from the next byte on.
            if (last == '=' || last == '+' || last == '-') {
                item.pop_back();
                repeating = true;
                step = last == '+' ? 1 : last == '-' ? -1 : 0;
            }
            value = static_cast<int>(ParseInt(item, 0, 255, "data byte"));
            m.data.push_back(static_cast<uint8_t>(value));
        }
        messages.push_back(m);
    }
    if (messages.empty()) {
        UsageError("give at least one message, as in w1@0x50 0x00 r16");
    }
    return messages;
}

void Transfer(const std::vector<std::string> &args, const BusOptions &bus) {
    std::vector<Message> messages = ParseMessages(args);
    // Check every limit before anything goes on the bus.
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        // This must stay the same test as in the sending loop below. If the two differed, a write
        // could pass with the limit of one call and go out through the other.
        bool combined =
            !m.read && i + 1 < messages.size() && messages[i + 1].read && messages[i + 1].address == m.address;
        size_t max = m.read ? kReadMax : combined ? kCombinedWriteMax : kRawWriteMax;
        if (m.length > max) {
            UsageError(std::string(m.read ? "a read" : "a write") + " message carries at most " +
                       std::to_string(max) + " bytes through the adapter (" + std::to_string(m.length) + " asked)");
        }
    }
    Adapter adapter;
    int h = adapter.Handle();
    ApplyBus(h, bus);
    bool writes = false;
    for (const Message &m : messages) {
        writes = writes || !m.read;
    }
    // A transfer made only of reads does not ask for confirmation.
    if (writes) {
        ConfirmOrStop("Write to the bus of adapter " + adapter.Serial() + ".");
    }
    std::vector<std::vector<uint8_t>> reads;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        std::string what = std::string(m.read ? "reading " : "writing ") + Hex(m.address, 2);
        if (!m.read && i + 1 < messages.size() && messages[i + 1].read && messages[i + 1].address == m.address) {
            // Takes the read along with the write, so the loop goes on after the pair. In "w1@0x50
            // 0x00 r4 r4" the second read is sent as a separate raw read.
            const Message &r = messages[++i];
            std::vector<uint8_t> in(r.length);
            int got = Check(qbxI2C_BlockWriteBlockRead(h, m.address, static_cast<int>(m.length), m.data.data(),
                                                       static_cast<int>(r.length), in.data()),
                            what);
            // Keeps only the bytes that arrived. Unlike ReadRegisters, a short read is no error
            // here; the output is just shorter.
            in.resize(static_cast<size_t>(got));
            reads.push_back(in);
        } else if (m.read) {
            std::vector<uint8_t> in(m.length);
            // A read of length 0 causes no bus traffic but still adds an empty entry, so the
            // results match the read messages in number and order.
            int got = m.length ? Check(qbxI2C_RawRead(h, m.address, static_cast<int>(m.length), in.data()), what) : 0;
            in.resize(static_cast<size_t>(got));
            reads.push_back(in);
        } else {
            Check(qbxI2C_RawWrite(h, m.address, static_cast<int>(m.length), m.data.data()), what);
        }
    }
    if (Globals().json) {
        // One inner array for each read message, in the order given; writes leave no entry.
        std::vector<std::string> items;
        for (const auto &r : reads) {
            std::vector<std::string> bytes;
            for (uint8_t b : r) {
                bytes.push_back(std::to_string(b));
            }
            items.push_back(JsonArray(bytes));
        }
        PrintLine(JsonObject().AddRaw("reads", JsonArray(items)).Str());
        return;
    }
    for (const auto &r : reads) {
        PrintLine(HexBytes(r));
    }
}

}  // namespace

// Registers the subcommands. Parsing and callbacks run after this function has returned, so the
// option targets live in shared pointers and each callback holds copies of them. All subcommands
// share args and bus, which works because require_subcommand(1) asks for a single one.
void AddI2cCommands(Command app) {
    auto i2c = app.add_subcommand("i2c", "I2C bus: detect, get, set, dump, transfer (as the i2c-tools)");
    i2c.require_subcommand(1);
    auto bus = std::make_shared<BusOptions>();
    auto args = std::make_shared<std::vector<std::string>>();

    auto detect = i2c.add_subcommand("detect", "Scan the bus and print the grid of answering addresses");
    // Not marked required, unlike the arguments of the other subcommands: with none given, Detect
    // scans its default range.
    detect.add_option("range", *args,
                      "[BUS] [FIRST LAST]: the bus number as i2cdetect takes it (the adapter at that place of "
                      "qbx list; with one adapter, any), the addresses (default 0x08 to 0x77)");
    auto all = std::make_shared<bool>(false);
    detect.add_flag("-a", *all, "Scan every address, 0x00 to 0x7f");
    AddBusOptions(detect, *bus);
    detect.footer("Example: qbx i2c detect -y");
    detect.callback([=] { Detect(*args, *all, *bus); });

    auto get = i2c.add_subcommand("get",
                                  "Read a register (modes b byte, w word, c write-then-read byte, "
                                  "s SMBus block, i I2C block; p after the mode adds PEC)");
    get.add_option("args", *args,
                   "[BUS] ADDRESS [REGISTER [MODE [LENGTH]]] (BUS as i2cget takes it: i2c-N, or N before an address "
                   "in hex)")
        .required();
    AddBusOptions(get, *bus);
    get.footer("Example: qbx i2c get -y 0x0b 0x08 wp");
    get.callback([=] { Get(*args, *bus); });

    auto set = i2c.add_subcommand("set",
                                  "Write a register (modes b, w, s, i; p for PEC); asks on a terminal "
                                  "unless -y");
    set.add_option("args", *args, "[BUS] ADDRESS REGISTER VALUE... [MODE] (BUS as for get)").required();
    AddBusOptions(set, *bus);
    set.footer("Example: qbx i2c set -y 0x50 0x10 0xab");
    set.callback([=] { Set(*args, *bus); });

    auto dump = i2c.add_subcommand("dump",
                                   "Print a device's registers as a hex and ASCII table (modes b, w, c, "
                                   "i; p for PEC)");
    dump.add_option("args", *args, "[BUS] ADDRESS [MODE] (BUS as i2cdump takes it: the adapter at that place)")
        .required();
    // Stays empty without -r, which Dump takes as all 256 registers.
    auto range = std::make_shared<std::string>();
    dump.add_option("-r", *range, "Register range FIRST-LAST");
    AddBusOptions(dump, *bus);
    dump.footer("Example: qbx i2c dump -y 0x50 i");
    dump.callback([=] { Dump(*args, *range, *bus); });

    auto transfer = i2c.add_subcommand("transfer",
                                       "Combined transfers: w3@0x50 0x00 0x01 0x02 r2 (a write "
                                       "followed by a read of the same device uses a repeated start)");
    transfer.add_option("messages", *args, "MESSAGE [DATA...]...").required();
    AddBusOptions(transfer, *bus);
    transfer.footer("Example: qbx i2c transfer -y w1@0x50 0x00 r16");
    transfer.callback([=] { Transfer(*args, *bus); });
}

}  // namespace qbx::tool
