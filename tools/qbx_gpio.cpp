// qbx gpio read|write|high|low|mode: the 13 pins by number.
#include <array>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

constexpr int kPins = kGpioPins;
using Pins = GpioPins;

int PinOf(const std::string &text) { return static_cast<int>(ParseInt(text, 1, kPins, "pin")); }

Pins ReadStates(int h) { return ReadGpioStates(h); }
void WriteStates(int h, const Pins &p) { WriteGpioStates(h, p); }

// "3=high", "3=1", "3=out".
std::pair<int, std::string> Assignment(const std::string &text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        UsageError("'" + text + "': PIN=VALUE, as 3=high");
    }
    return {PinOf(text.substr(0, eq)), text.substr(eq + 1)};
}

int Level(const std::string &text) {
    if (text == "1" || text == "high") {
        return 1;
    }
    if (text == "0" || text == "low") {
        return 0;
    }
    UsageError("level '" + text + "': high, low, 1 or 0");
}

void Read(const std::vector<std::string> &args) {
    std::vector<int> pins;
    for (const auto &a : args) {
        pins.push_back(PinOf(a));
    }
    if (pins.empty()) {
        for (int i = 1; i <= kPins; ++i) {
            pins.push_back(i);
        }
    }
    Adapter adapter;
    Pins states = ReadStates(adapter.Handle());
    if (Globals().json) {
        JsonObject o;
        for (int p : pins) {
            o.Add(std::to_string(p), static_cast<long>(states[p - 1]));
        }
        PrintLine(o.Str());
        return;
    }
    for (int p : pins) {
        PrintLine(std::to_string(p) + ": " + (states[p - 1] ? "high" : "low"));
    }
}

void Write(const std::vector<std::pair<int, int>> &levels) {
    if (levels.empty()) {
        UsageError("name the pins");
    }
    Adapter adapter;
    Pins states = ReadStates(adapter.Handle());  // the pins not named keep their level
    JsonObject written;
    for (auto [pin, level] : levels) {
        states[pin - 1] = level;
        written.Add(std::to_string(pin), static_cast<long>(level));
    }
    WriteStates(adapter.Handle(), states);
    if (Globals().json) {
        PrintLine(written.Str());
    }
}

void WriteArgs(const std::vector<std::string> &args) {
    std::vector<std::pair<int, int>> levels;
    for (const auto &a : args) {
        auto [pin, value] = Assignment(a);
        levels.emplace_back(pin, Level(value));
    }
    Write(levels);
}

void Mode(const std::vector<std::string> &args) {
    if (args.empty()) {
        UsageError("name the pins, as 3=out 4=in");
    }
    Pins functions{};  // pins not named are inputs
    for (const auto &a : args) {
        auto [pin, value] = Assignment(a);
        if (value == "in" || value == "input") {
            functions[pin - 1] = 0;
        } else if (value == "out" || value == "output") {
            functions[pin - 1] = 1;
        } else if (value == "pullup") {
            functions[pin - 1] = 2;
        } else if (value == "pulldown") {
            functions[pin - 1] = 3;
        } else {
            UsageError("function '" + value + "': in, out, pullup or pulldown");
        }
    }
    Adapter adapter;
    WriteGpioFunctions(adapter.Handle(), functions);
    if (Globals().json) {
        static const char *kNames[] = {"in", "out", "pullup", "pulldown"};
        JsonObject o;
        for (int p = 1; p <= kPins; ++p) {
            o.Add(std::to_string(p), kNames[functions[p - 1]]);
        }
        PrintLine(o.Str());
    }
}

}  // namespace

void AddGpioCommands(Command app) {
    auto gpio = app.add_subcommand("gpio", "GPIO pins 1 to 13: read, write, high, low, mode");
    gpio.require_subcommand(1);
    auto args = std::make_shared<std::vector<std::string>>();

    auto read = gpio.add_subcommand("read", "Print pin levels");
    read.add_option("pins", *args, "Pins (default all)");
    read.footer("Example: qbx gpio read 3 4");
    read.callback([args] { Read(*args); });

    auto write = gpio.add_subcommand("write", "Set output levels; other pins keep theirs");
    write.add_option("levels", *args, "PIN=high|low|1|0 ...").required();
    write.footer("Example: qbx gpio write 3=high 4=low");
    write.callback([args] { WriteArgs(*args); });

    for (int level : {1, 0}) {
        auto cmd = gpio.add_subcommand(level ? "high" : "low", level ? "Drive pins high" : "Drive pins low");
        cmd.add_option("pins", *args, "Pins").required();
        cmd.footer(level ? "Example: qbx gpio high 3" : "Example: qbx gpio low 3");
        cmd.callback([args, level] {
            std::vector<std::pair<int, int>> levels;
            for (const auto &a : *args) {
                levels.emplace_back(PinOf(a), level);
            }
            Write(levels);
        });
    }

    auto mode = gpio.add_subcommand("mode",
                                    "Set pin functions (in, out, pullup, pulldown); pins not named "
                                    "become inputs");
    mode.add_option("functions", *args, "PIN=in|out|pullup|pulldown ...").required();
    mode.footer("Example: qbx gpio mode 3=out 4=in");
    mode.callback([args] { Mode(*args); });
}

}  // namespace qbx::tool
