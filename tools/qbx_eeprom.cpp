// qbx eeprom write|verify: an I2C EEPROM programmed from a file, page by page,
// and read back to compare.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// Programs an I2C EEPROM from a file and compares its content with that file. Program does both
// jobs: it checks the arguments and the file, opens the adapter, writes in pieces when asked to,
// then reads the range back. After each piece it polls the device until it answers again, because
// the next transfer would otherwise be refused. Failures leave as exceptions, so the result is
// printed only when every step before it succeeded. Both subcommands share one set of arguments.
constexpr size_t kWriteMax = 51;  // bytes one qbxI2C_RawWrite carries, address bytes included
constexpr size_t kReadChunk = 48;
// A page write takes the device a few milliseconds, during which it does not
// acknowledge its address; beyond this it is taken as gone.
constexpr auto kWriteCycleLimit = std::chrono::milliseconds(100);

// Filled by the parser through references. The verify command has no option for pageSize or
// noVerify, so these keep their defaults there.
struct EepromArgs {
    std::vector<std::string> args;
    long offset = 0;
    int pageSize = 8;
    int addressWidth = 1;
    long size = 0;  // 0: all the address width reaches
    bool noVerify = false;
};

std::vector<uint8_t> ReadImage(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ToolError(kExitDevice, "cannot read " + path + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw ToolError(kExitDevice, "cannot read " + path + ": " + std::strerror(errno));
    }
    return bytes;
}

// The high byte goes first: 0x0140 becomes 01 40 with width 2. With width 1 only the low byte is
// sent.
std::vector<uint8_t> AddressBytes(long at, int width) {
    if (width == 2) {
        return {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
    }
    return {static_cast<uint8_t>(at)};
}

// Waits until the device acknowledges again after a page write (it answers
// its address once the write cycle is over).
void AwaitWriteCycle(int h, int address, long at, int width) {
    auto deadline = std::chrono::steady_clock::now() + kWriteCycleLimit;
    std::vector<uint8_t> pointer = AddressBytes(at, width);
    while (true) {
        // Only the memory address is sent and no data follows, so the poll stores nothing. The
        // address may be one past the end: after filling a 256-byte part it is 256, sent as 00.
        int rc = qbxI2C_RawWrite(h, address, static_cast<int>(pointer.size()), pointer.data());
        if (rc >= 0) {
            return;
        }
        // Only a missing acknowledge is worth another try, and only until the deadline. In other
        // cases Check throws, as rc is negative here, so the loop cannot go on.
        if (rc != ERR_I2C_ADR_NAK || std::chrono::steady_clock::now() > deadline) {
            Check(rc, "waiting for the write cycle at " + Hex(static_cast<unsigned>(at), width * 2));
        }
    }
}

std::vector<uint8_t> ReadBack(int h, int address, long offset, size_t count, int width) {
    // Sized up front, so that each piece can be read straight into its place.
    std::vector<uint8_t> data(count);
    Split(count, kReadChunk, [&](size_t from, size_t n) {
        std::vector<uint8_t> pointer = AddressBytes(offset + static_cast<long>(from), width);
        int got = Check(qbxI2C_BlockWriteBlockRead(h, address, static_cast<int>(pointer.size()), pointer.data(),
                                                   static_cast<int>(n), data.data() + from),
                        "reading back from " + Hex(static_cast<unsigned>(address), 2));
        // A short count is not negative and passes Check, but the rest of the piece would still
        // hold zeros and be compared as if read.
        if (static_cast<size_t>(got) != n) {
            throw ToolError(kExitDevice,
                            "short read back: " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
        }
    });
    return data;
}

// The first difference, or -1.
long FirstDifference(const std::vector<uint8_t> &want, const std::vector<uint8_t> &got) {
    // This form of mismatch does not look at the end of got, which must be at least as long as
    // want; ReadBack returns exactly the length asked for.
    auto [a, b] = std::mismatch(want.begin(), want.end(), got.begin());
    return a == want.end() ? -1 : static_cast<long>(a - want.begin());
}

void Program(const EepromArgs &a, bool write) {
    if (a.args.size() != 2) {
        UsageError(std::string("usage: qbx eeprom ") + (write ? "write" : "verify") + " ADDRESS FILE");
    }
    int address = static_cast<int>(ParseInt(a.args[0], 0x00, 0x7f, "address"));
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16.
    // Zero would pass that test, so the lower bound is needed too.
    if (a.pageSize < 1 || a.pageSize > 256 || (a.pageSize & (a.pageSize - 1)) != 0) {
        UsageError("--page-size " + std::to_string(a.pageSize) + ": a power of two, 1 to 256 bytes");
    }
    long capacity = a.size > 0 ? a.size : (a.addressWidth == 2 ? 65536L : 256L);
    std::vector<uint8_t> image = ReadImage(a.args[1]);
    if (image.empty()) {
        UsageError(a.args[1] + " is empty");
    }
    // The end may touch the capacity but not pass it: with 256 bytes and offset 250, a file of 6
    // bytes fits and one of 7 is refused.
    if (a.offset + static_cast<long>(image.size()) > capacity) {
        UsageError(std::to_string(image.size()) + " bytes from offset " + std::to_string(a.offset) +
                   " run past the end of the EEPROM (" + std::to_string(capacity) +
                   " bytes; --size, --address-width)");
    }
    // Opened only after the arguments and the file have passed, and closed on return or by an
    // exception.
    Adapter adapter;
    int h = adapter.Handle();
    long pages = 0;
    if (write) {
        ConfirmOrStop("Write " + std::to_string(image.size()) + " bytes to the EEPROM at " + Hex(address, 2) +
                      " on adapter " + adapter.Serial() + ".");
        Progress progress("writing", static_cast<long>(image.size()));
        size_t done = 0;
        while (done < image.size()) {
            long at = a.offset + static_cast<long>(done);
            // A write stays within its page, or the device wraps it onto
            // the page's start.
            size_t room = static_cast<size_t>(a.pageSize - at % a.pageSize);
            // The smallest limit wins. With 64-byte pages, width 2 and offset 0, the first write
            // carries 51 - 2 = 49 bytes and the second the 15 left in the page.
            size_t n = std::min({room, image.size() - done, kWriteMax - static_cast<size_t>(a.addressWidth)});
            std::vector<uint8_t> bytes = AddressBytes(at, a.addressWidth);
            bytes.insert(bytes.end(), image.begin() + static_cast<long>(done),
                         image.begin() + static_cast<long>(done + n));
            // Address and data travel in one transfer. A failure here ends the command, and the
            // pieces written before it stay in the EEPROM.
            Check(qbxI2C_RawWrite(h, address, static_cast<int>(bytes.size()), bytes.data()),
                  "writing at " + Hex(static_cast<unsigned>(at), a.addressWidth * 2));
            done += n;
            // Counts transfers, not pages: a page filled by two writes adds 2.
            ++pages;
            // Also needed after the last piece, since the read back follows at once.
            AwaitWriteCycle(h, address, a.offset + static_cast<long>(done), a.addressWidth);
            progress.Update(static_cast<long>(done));
        }
    }
    bool verified = false;
    // The verify command always compares; noVerify matters only after a write.
    if (!write || !a.noVerify) {
        std::vector<uint8_t> back = ReadBack(h, address, a.offset, image.size(), a.addressWidth);
        long at = FirstDifference(image, back);
        if (at >= 0) {
            size_t k = static_cast<size_t>(at);
            throw ToolError(kExitDevice, "verify failed at " + Hex(static_cast<unsigned>(a.offset + at), 4) +
                                             ": expected " + Hex(image[k], 2) + ", read " + Hex(back[k], 2));
        }
        verified = true;
    }
    if (Globals().json) {
        JsonObject o;
        o.Add("address", static_cast<long>(address))
            .Add("offset", a.offset)
            .Add("bytes", static_cast<long>(image.size()));
        if (write) {
            o.Add("writes", pages);
        }
        PrintLine(o.Add("verified", verified).Str());
        return;
    }
    std::string what = std::to_string(image.size()) + " bytes at " + Hex(static_cast<unsigned>(a.offset), 4) +
                       " of the EEPROM at " + Hex(address, 2);
    PrintLine(write ? "wrote " + what + " in " + std::to_string(pages) + " writes" + (verified ? ", verified" : "")
                    : "verified " + what);
}

}  // namespace

void AddEepromCommands(Command app) {
    auto eeprom = app.add_subcommand("eeprom", "I2C EEPROM: program from a file and verify");
    eeprom.require_subcommand(1);
    // The options refer to these fields and the callbacks run after this function has returned, so
    // each callback holds a share that keeps them alive.
    auto a = std::make_shared<EepromArgs>();
    // Adds the options both subcommands have. Each range call applies to the option added just
    // before it, so the order within a chain matters.
    auto common = [a](Command cmd) {
        cmd.add_option("args", a->args, "ADDRESS FILE (the file's bytes, as they are)").required();
        cmd.add_option("--offset", a->offset, "First EEPROM address to write (default 0)").range(0, 65535);
        cmd.add_option("--address-width", a->addressWidth,
                       "Bytes of the memory address: 1 (up to 2 Kbit parts) or 2 (larger ones)")
            .range(1, 2);
        cmd.add_option("--size", a->size, "EEPROM size in bytes (default: what the address width reaches)")
            .range(1, 65536);
    };
    auto write = eeprom.add_subcommand("write", "Write a file into an EEPROM page by page, then read it back");
    common(write);
    // No range is set here; Program refuses sizes that do not fit.
    write.add_option("--page-size", a->pageSize, "Page size in bytes, from the part's data sheet (default 8)");
    write.add_flag("--no-verify", a->noVerify, "Do not read the data back");
    write.footer(
        "Example: qbx eeprom write -y 0x50 config.bin --page-size 16\n"
        "         qbx eeprom write -y 0x51 image.bin --address-width 2 --page-size 64");
    write.callback([a] { Program(*a, true); });
    auto verify = eeprom.add_subcommand("verify", "Compare an EEPROM with a file");
    common(verify);
    verify.footer("Example: qbx eeprom verify 0x50 config.bin");
    verify.callback([a] { Program(*a, false); });
}

}  // namespace qbx::tool
