// qbx mem read|write: the adapter microcontroller's memory, bytes or words.
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

struct MemArgs {
    std::vector<std::string> args;
    bool words = false;
};

void Read(const MemArgs &a) {
    if (a.args.empty() || a.args.size() > 2) {
        UsageError("usage: qbx mem read ADDRESS [COUNT] [--word]");
    }
    // Bytes per item. Addresses, the range check, the row length and the JSON width all derive
    // from it.
    int step = a.words ? 2 : 1;
    int address = static_cast<int>(ParseInt(a.args[0], 0, 0xffff, "address"));
    long count = a.args.size() > 1 ? ParseInt(a.args[1], 1, 0x10000, "count") : 1;
    // The end may equal 0x10000: from 0xfff0, 16 bytes or 8 words fit, and one more of either is
    // refused.
    if (address + count * step > 0x10000 || (a.words && address % 2)) {
        UsageError("the range must lie in 0x0000 to 0xffff (words at even addresses)");
    }
    Adapter adapter;
    std::vector<std::string> items;
    std::string line;
    for (long i = 0; i < count; ++i) {
        int at = address + static_cast<int>(i) * step;
        int v = Check(a.words ? qbxKORA16_WordRead(adapter.Handle(), at) : qbxKORA16_ByteRead(adapter.Handle(), at),
                      "reading " + Hex(static_cast<unsigned>(at), 4));
        items.push_back(std::to_string(v));
        if (!Globals().json) {
            // A new row starts after 16 bytes, which is 16 items or, with --word, 8. Rows count
            // from the start address and are not aligned: a read from 0x0205 labels its rows
            // 0x0205, 0x0215 and so on.
            if (i % (16 / step) == 0) {
                // Only before the first row is there nothing to print yet.
                if (!line.empty()) {
                    PrintLine(line);
                }
                line = Hex(static_cast<unsigned>(at), 4) + ":";
            }
            char cell[8];
            std::snprintf(cell, sizeof cell, a.words ? " %04x" : " %02x", v);
            line += cell;
        }
    }
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("width", static_cast<long>(step))
                      .AddRaw("values", JsonArray(items))
                      .Str());
    } else {
        // The loop prints a row only when the next one starts, so the last row, full or not, is
        // printed here. The count is at least 1, so there is always one.
        PrintLine(line);
    }
}

void Write(const MemArgs &a) {
    if (a.args.size() < 2) {
        UsageError("usage: qbx mem write ADDRESS VALUE... [--word]");
    }
    int step = a.words ? 2 : 1;
    int address = static_cast<int>(ParseInt(a.args[0], 0, 0xffff, "address"));
    // All values are parsed before the adapter is opened, so a bad value at the end of the list
    // stops the command before the first write.
    std::vector<int> values;
    for (size_t i = 1; i < a.args.size(); ++i) {
        values.push_back(static_cast<int>(ParseInt(a.args[i], 0, a.words ? 0xffff : 0xff, "value")));
    }
    if (address + static_cast<long>(values.size()) * step > 0x10000 || (a.words && address % 2)) {
        UsageError("the range must lie in 0x0000 to 0xffff (words at even addresses)");
    }
    Adapter adapter;
    ConfirmOrStop("Write to the adapter's memory at " + Hex(static_cast<unsigned>(address), 4) + ".");
    // Items are written one at a time in rising address order. If one fails, those before it
    // remain in memory, and the error names the address that failed.
    for (size_t i = 0; i < values.size(); ++i) {
        int at = address + static_cast<int>(i) * step;
        Check(a.words ? qbxKORA16_WordWrite(adapter.Handle(), at, values[i])
                      : qbxKORA16_ByteWrite(adapter.Handle(), at, values[i]),
              "writing " + Hex(static_cast<unsigned>(at), 4));
    }
    if (Globals().json) {
        // "written" counts values, not bytes: two words give 2.
        PrintLine(JsonObject()
                      .Add("address", static_cast<long>(address))
                      .Add("written", static_cast<long>(values.size()))
                      .Str());
    }
}

}  // namespace

void AddMemoryCommands(Command app) {
    auto mem = app.add_subcommand("mem", "The adapter microcontroller's memory (KORA16): read, write");
    mem.require_subcommand(1);
    // Holds the arguments of both subcommands. The callbacks copy the pointer, which keeps the
    // option targets alive after this function returns.
    auto a = std::make_shared<MemArgs>();
    auto read = mem.add_subcommand("read", "Read bytes (or 16-bit words with --word)");
    read.add_option("args", a->args, "ADDRESS [COUNT]").required();
    read.add_flag("--word", a->words, "16-bit words");
    read.footer("Example: qbx mem read 0x0200 16");
    read.callback([a] { Read(*a); });
    auto write = mem.add_subcommand("write", "Write bytes (or 16-bit words with --word)");
    write.add_option("args", a->args, "ADDRESS VALUE...").required();
    write.add_flag("--word", a->words, "16-bit words");
    write.footer("Example: qbx mem write -y 0x0200 0x1234 --word");
    write.callback([a] { Write(*a); });
}

}  // namespace qbx::tool
