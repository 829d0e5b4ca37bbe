// qbx rffe read|write.
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

constexpr size_t kReadChunk = 54;       // one reply
constexpr size_t kExtWriteChunk = 51;   // qbxRFFE_ExtRegisterWrite
constexpr size_t kLongWriteChunk = 50;  // qbxRFFE_ExtRegisterWriteLong

// Checks all arguments before the adapter is used. One register up to 0xff takes the plain read;
// anything else is read in blocks of at most kReadChunk, each stored at its own offset in data.
void Read(const std::vector<std::string> &args) {
    if (args.size() < 2 || args.size() > 3) {
        UsageError("usage: qbx rffe read SLAVE REGISTER [LENGTH]");
    }
    int slave = static_cast<int>(ParseInt(args[0], 0, 255, "slave address"));
    int reg = static_cast<int>(ParseInt(args[1], 0, 0xffff, "register"));
    size_t length = args.size() == 3 ? static_cast<size_t>(ParseInt(args[2], 1, 65536, "length")) : 1;
    // The range may end exactly at 0xffff: register 0xfffe with length 2 passes, with length 3 it
    // is refused.
    if (reg + length > 0x10000) {
        UsageError("the read runs past register 0xffff");
    }
    Adapter adapter;
    int h = adapter.Handle();
    std::vector<uint8_t> data(length);
    std::string what = "reading RFFE slave " + Hex(slave, 2);
    if (length == 1 && reg <= 0xff) {
        data[0] = static_cast<uint8_t>(Check(qbxRFFE_RegisterRead(h, slave, reg), what));
    } else {
        Split(length, kReadChunk, [&](size_t offset, size_t n) {
            int r = reg + static_cast<int>(offset);
            // Chosen anew for each block: 54 registers from 0x80 end at 0xb5 and take the extended
            // form, while 42 from 0xec would run past 0xff and take the long one.
            bool isLong = r + n > 0x100;
            int got =
                Check(isLong ? qbxRFFE_ExtRegisterReadLong(h, slave, r, static_cast<int>(n), data.data() + offset)
                             : qbxRFFE_ExtRegisterRead(h, slave, r, static_cast<int>(n), data.data() + offset),
                      what);
            // Without this test the bytes that did not arrive would be printed as registers
            // holding 0.
            if (static_cast<size_t>(got) != n) {
                throw ToolError(kExitDevice, "short read: " + std::to_string(got) + " of " + std::to_string(n));
            }
        });
    }
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("slave", static_cast<long>(slave))
                      .Add("register", static_cast<long>(reg))
                      .Add("data", data)
                      .Str());
    } else {
        PrintLine(HexBytes(data));
    }
}

// Needs at least one data byte. The bytes go to consecutive registers starting at REGISTER, and
// success is silent unless JSON is asked for.
void Write(const std::vector<std::string> &args) {
    if (args.size() < 3) {
        UsageError("usage: qbx rffe write SLAVE REGISTER BYTE...");
    }
    int slave = static_cast<int>(ParseInt(args[0], 0, 255, "slave address"));
    int reg = static_cast<int>(ParseInt(args[1], 0, 0xffff, "register"));
    std::vector<uint8_t> data = ParseBytes({args.begin() + 2, args.end()});
    if (reg + data.size() > 0x10000) {
        UsageError("the write runs past register 0xffff");
    }
    Adapter adapter;
    int h = adapter.Handle();
    // Has to stay ahead of the first write, so that nothing on the bus changes before the user has
    // agreed.
    ConfirmOrStop("Write to RFFE slave " + Hex(slave, 2) + ".");
    std::string what = "writing RFFE slave " + Hex(slave, 2);
    if (data.size() == 1 && reg <= 0xff) {
        Check(qbxRFFE_RegisterWrite(h, slave, reg, data[0]), what);
    } else {
        // Unlike in Read, the form is fixed once for the whole range, because the block size given
        // to Split depends on it. 16 bytes from 0xf0 end at 0xff and use the extended form; 20
        // bytes use the long form throughout, including for registers below 0x100.
        bool isLong = reg + data.size() > 0x100;
        Split(data.size(), isLong ? kLongWriteChunk : kExtWriteChunk, [&](size_t offset, size_t n) {
            int r = reg + static_cast<int>(offset);
            const unsigned char *p = data.data() + offset;
            // An error in a later block ends the command with the earlier blocks already written.
            Check(isLong ? qbxRFFE_ExtRegisterWriteLong(h, slave, r, static_cast<int>(n), p)
                         : qbxRFFE_ExtRegisterWrite(h, slave, r, static_cast<int>(n), p),
                  what);
        });
    }
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("slave", static_cast<long>(slave))
                      .Add("register", static_cast<long>(reg))
                      .Add("written", static_cast<long>(data.size()))
                      .Str());
    }
}

}  // namespace

void AddRffeCommands(Command app) {
    auto rffe = app.add_subcommand("rffe", "MIPI RFFE: read and write registers");
    rffe.require_subcommand(1);
    // Both subcommands fill this one list, and their callbacks share its ownership because they
    // run after this function has returned. The option takes any number of words, so Read and
    // Write check the count themselves.
    auto args = std::make_shared<std::vector<std::string>>();
    auto read = rffe.add_subcommand("read", "Read registers (extended and long forms as the range needs)");
    read.add_option("args", *args, "SLAVE REGISTER [LENGTH]").required();
    read.footer("Example: qbx rffe read 0x0f 0x1c 4");
    read.callback([args] { Read(*args); });
    auto write = rffe.add_subcommand("write", "Write registers");
    write.add_option("args", *args, "SLAVE REGISTER BYTE...").required();
    write.footer("Example: qbx rffe write -y 0x0f 0x1c 0x38");
    write.callback([args] { Write(*args); });
}

}  // namespace qbx::tool
