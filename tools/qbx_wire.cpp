// qbx onewire and qbx strobix: raw transfers on the single-wire buses.
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

struct WireArgs {
    std::vector<std::string> args;
    std::vector<int> bits;
    int speed = 0;
    int ack = 0;
    bool invert = false;
};

int Arg(const WireArgs &a, size_t i, long low, long high, const std::string &what) {
    return static_cast<int>(ParseInt(a.args.at(i), low, high, what));
}

void Need(const WireArgs &a, size_t low, size_t high, const std::string &usage) {
    if (a.args.size() < low || a.args.size() > high) {
        UsageError("usage: qbx " + usage);
    }
}

void Done(const std::string &what) {
    if (Globals().json) {
        PrintLine(JsonObject().Add("done", what).Str());
    }
}

void PrintData(const std::vector<uint8_t> &data) {
    if (Globals().json) {
        PrintLine(JsonObject().Add("data", data).Str());
    } else {
        PrintLine(HexBytes(data));
    }
}

void OneWire(const std::string &op, const WireArgs &a) {
    Adapter adapter;
    int h = adapter.Handle();
    if (op == "mode") {
        Need(a, 1, 1, "onewire mode CODE");
        Check(qbxOneWire_SetMode(h, Arg(a, 0, 0, 255, "mode")), "setting the OneWire mode");
    } else if (op == "setup") {
        Need(a, 4, 4, "onewire setup SETUP LOW HIGH STORE [--invert]");
        Check(qbxOneWire_PulseSetup(h, Arg(a, 0, 0, 65535, "setup time"), Arg(a, 1, 0, 65535, "low time"),
                                    Arg(a, 2, 0, 65535, "high time"), Arg(a, 3, 0, 65535, "store time"),
                                    a.invert ? 1 : 0),
              "setting the pulse timing");
    } else if (op == "pulse") {
        Need(a, 2, 2, "onewire pulse ADDRESS COUNT");
        int address = Arg(a, 0, 0, 255, "address");
        int pulses = Arg(a, 1, 0, 65535, "pulse count");
        ConfirmOrStop("Send " + std::to_string(pulses) + " pulses to address " + std::to_string(address) + ".");
        Check(pulses <= 255 ? qbxOneWire_PulseWrite(h, address, pulses) : qbxOneWire_PulseWriteEx(h, address, pulses),
              "sending pulses");
    } else {
        Need(a, 1, 1, "onewire output 0|1");
        Check(qbxOneWire_SetOutput(h, Arg(a, 0, 0, 1, "state")), "setting the output");
    }
    Done(op);
}

void Strobix(const std::string &op, const WireArgs &a) {
    Adapter adapter;
    int h = adapter.Handle();
    if (op == "control") {
        Need(a, 2, 2, "strobix control UPPER LOWER");
        Check(qbxStrobix_Control(h, Arg(a, 0, 0, 255, "upper threshold"), Arg(a, 1, 0, 255, "lower threshold")),
              "setting the thresholds");
        Done(op);
    } else if (op == "write") {
        std::vector<uint8_t> bytes = ParseBytes(a.args);
        std::vector<uint8_t> bits;
        for (int b : a.bits) {
            bits.push_back(b ? 1 : 0);
        }
        if (bits.size() > 8 || bytes.size() + bits.size() + 5 > 54) {
            UsageError("a Strobix write carries at most 8 loose bits and 49 bytes and bits together");
        }
        ConfirmOrStop("Write to the Strobix bus.");
        Check(qbxStrobix_Write(h, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()),
                               bits.empty() ? nullptr : bits.data(), static_cast<int>(bits.size()), a.speed, a.ack),
              "writing on Strobix");
        Done(op);
    } else if (op == "read") {
        Need(a, 1, 2, "strobix read BYTES [BITS]");
        int nBytes = Arg(a, 0, 0, 51, "byte count");
        int nBits = a.args.size() > 1 ? Arg(a, 1, 0, 8, "bit count") : 0;
        if (nBytes + nBits == 0) {
            UsageError("read at least one byte or bit");
        }
        std::vector<uint8_t> data(static_cast<size_t>(nBytes + nBits));
        int got = Check(qbxStrobix_Read(h, a.speed, nBytes, nBits, data.data()), "reading Strobix");
        data.resize(static_cast<size_t>(got));
        PrintData(data);
    } else {
        Need(a, 2, 52, "strobix xfer BITS BYTE...");
        int nBits = Arg(a, 0, 1, 400, "bit count");
        std::vector<uint8_t> bytes = ParseBytes({a.args.begin() + 1, a.args.end()});
        if (bytes.size() != static_cast<size_t>((nBits + 7) / 8)) {
            UsageError(std::to_string(nBits) + " bits take " + std::to_string((nBits + 7) / 8) + " bytes");
        }
        ConfirmOrStop("Write to the Strobix bus.");
        std::vector<uint8_t> in(bytes.size());
        int got =
            Check(qbxStrobix_WriteAndRead(h, nBits, bytes.data(), in.data(), a.speed, a.ack), "Strobix transfer");
        in.resize(static_cast<size_t>(got));
        PrintData(in);
    }
}

}  // namespace

void AddWireCommands(Command app) {
    auto a = std::make_shared<WireArgs>();
    auto onewire = app.add_subcommand("onewire", "OneWire pulse trains: mode, setup, pulse, output");
    onewire.require_subcommand(1);
    struct Entry {
        const char *name, *help, *usage, *example;
    };
    const Entry ow[] = {{"mode", "Set the mode code", "CODE", "qbx onewire mode 1"},
                        {"setup", "Pulse timing in the adapter's time unit", "SETUP LOW HIGH STORE",
                         "qbx onewire setup 10 20 20 100"},
                        {"pulse", "Send COUNT pulses (up to 65535) to ADDRESS", "ADDRESS COUNT",
                         "qbx onewire pulse -y 1 300"},
                        {"output", "Set the line statically", "0|1", "qbx onewire output 1"}};
    for (const Entry &e : ow) {
        auto cmd = onewire.add_subcommand(e.name, e.help);
        cmd.add_option("args", a->args, e.usage).required();
        if (std::string(e.name) == "setup") {
            cmd.add_flag("--invert", a->invert, "Invert the output");
        }
        cmd.footer(std::string("Example: ") + e.example);
        std::string op = e.name;
        cmd.callback([op, a] { OneWire(op, *a); });
    }

    auto strobix = app.add_subcommand("strobix", "Strobix single-wire bus: control, write, read, xfer");
    strobix.require_subcommand(1);
    const Entry sx[] = {{"control", "Set the upper and lower thresholds", "UPPER LOWER",
                         "qbx strobix control 200 50"},
                        {"write", "Write whole bytes and loose bits (--bits 1,0,1)", "BYTE...",
                         "qbx strobix write -y 0xa5 0x01 --bits 1,0"},
                        {"read", "Read whole bytes and loose bits", "BYTES [BITS]", "qbx strobix read 3 2"},
                        {"xfer", "Send BITS bits and print the answer", "BITS BYTE...",
                         "qbx strobix xfer -y 12 0xab 0x0c"}};
    for (const Entry &e : sx) {
        auto cmd = strobix.add_subcommand(e.name, e.help);
        cmd.add_option("args", a->args, e.usage);
        if (std::string(e.name) == "write") {
            cmd.add_option("--bits", a->bits, "Loose bits after the bytes").delimiter(',');
        }
        if (std::string(e.name) != "control") {
            cmd.add_option("--speed", a->speed, "Speed code of the adapter").range(0, 255);
        }
        if (std::string(e.name) == "write" || std::string(e.name) == "xfer") {
            cmd.add_option("--ack", a->ack, "Acknowledge code of the adapter").range(0, 255);
        }
        cmd.footer(std::string("Example: ") + e.example);
        std::string op = e.name;
        cmd.callback([op, a] { Strobix(op, *a); });
    }
}

}  // namespace qbx::tool
