// qbx power, qbx pwm and qbx count.
#include <cstdio>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

// Bits 1, 2 and 4 stand for the three rails and bit 8 for a fault: status 5 means 3v3 and adj on,
// 5v off, no fault. JSON always carries the fault member, while the text has a fault line only
// when the bit is set.
void PrintStatus(int status) {
    if (Globals().json) {
        PrintLine(JsonObject()
                      .Add("3v3", (status & 1) != 0)
                      .Add("5v", (status & 2) != 0)
                      .Add("adj", (status & 4) != 0)
                      .Add("fault", (status & 8) != 0)
                      .Str());
        return;
    }
    PrintLine(std::string("3v3: ") + ((status & 1) ? "on" : "off"));
    PrintLine(std::string("5v:  ") + ((status & 2) ? "on" : "off"));
    PrintLine(std::string("adj: ") + ((status & 4) ? "on" : "off"));
    if (status & 8) {
        PrintLine("fault");
    }
}

// qbxPower_Enable sets all three rails in one call, so the present state is read first and the
// rails that were not named are passed back as they are.
void Power(const std::string &action, const std::vector<std::string> &rails) {
    Adapter adapter;
    int h = adapter.Handle();
    int status = Check(qbxPower_ReadStatus(h), "reading the supplies");
    if (action != "status") {
        if (rails.empty()) {
            UsageError("name the rails: 3v3, 5v, adj or all");
        }
        int bits = 0;
        for (const auto &r : rails) {
            // The names add up bit by bit: 3v3 with adj gives 5, and all gives 7. An unknown name
            // adds 0 and is refused right after, before any supply is switched.
            bits |= r == "3v3" ? 1 : r == "5v" ? 2 : r == "adj" ? 4 : r == "all" ? 7 : 0;
            if (r != "3v3" && r != "5v" && r != "adj" && r != "all") {
                UsageError("rail '" + r + "': 3v3, 5v, adj or all");
            }
        }
        // From status 1, switching 5v on gives 3, and switching 3v3 off from there gives 2. A
        // fault bit in status may remain in now, but only the lowest three bits are handed on
        // below.
        int now = action == "on" ? (status | bits) : (status & ~bits);
        Check(qbxPower_Enable(h, now & 1, (now >> 1) & 1, (now >> 2) & 1), "switching the supplies");
        // Read again, so that the printed state is what the adapter reports after the change and
        // not what was asked for.
        status = Check(qbxPower_ReadStatus(h), "reading the supplies");
    }
    PrintStatus(status);
}

// An option left out stays 0 and is sent as 0; it does not mean that the adapter's present setting
// is kept.
struct PwmArgs {
    int which = 0, mode = 0, div = 0, comp0 = 0, comp1 = 0, outMode = 0, divEx = 0;
};

// The library's argument order differs from the struct's: the mode precedes the output number, and
// outMode stands between the two compare values. All are ints, so the compiler would not notice a
// swap.
void Pwm(const PwmArgs &a) {
    Adapter adapter;
    Check(qbxPWM_Control(adapter.Handle(), a.mode, a.which, a.div, a.comp0, a.outMode, a.comp1, a.divEx),
          "setting the PWM output");
    if (Globals().json) {
        PrintLine(JsonObject().Add("pwm", static_cast<long>(a.which)).Add("set", true).Str());
    }
}

struct CountArgs {
    int gateMs = 100;
    int divider = 1;
    int repeat = 1;
};

// Sets the counter up once and then takes the counts one after another. Text lines are printed as
// each count arrives, while JSON results are collected and printed as one array, even for a single
// count; an error midway therefore leaves no JSON array.
void Count(const CountArgs &a) {
    Adapter adapter;
    int h = adapter.Handle();
    Check(qbxFEC_Configure(h, 1, a.gateMs, a.divider), "setting up the counter");
    qbxFEC_PurgeBuffer(h);
    std::vector<std::string> items;
    for (int i = 0; i < a.repeat; ++i) {
        int count = qbxFEC_CountAndRead(h);
        // Tested before Check, because the user can cure this error with the command's own options
        // and should be told which.
        if (count == ERR_TOO_MUCH_DATA) {
            throw ToolError(kExitDevice, "the count overflowed: use a shorter --gate or a larger --divider");
        }
        Check(count, "counting");
        // Scales the count back to the input frequency: 5000 counts with divider 8 in 100 ms give
        // 5000 * 8 * 1000 / 100 = 400000 Hz. The cast comes first so that the product is computed
        // in double and cannot overflow an int.
        double hz = static_cast<double>(count) * a.divider * 1000.0 / a.gateMs;
        if (Globals().json) {
            items.push_back(JsonObject().Add("count", static_cast<long>(count)).Add("hz", hz).Str());
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "%d counts in %d ms: %.1f Hz", count, a.gateMs, hz);
            PrintLine(line);
        }
    }
    if (Globals().json) {
        PrintLine(JsonArray(items));
    }
}

}  // namespace

void AddPowerCommands(Command app) {
    auto power = app.add_subcommand("power", "Supply outputs: status, on, off (rails 3v3, 5v, adj, all)");
    power.require_subcommand(1);
    // The callbacks run after this function has returned, so each holds a shared pointer that
    // keeps the option values alive. For status no rails option exists and the list stays empty.
    auto rails = std::make_shared<std::vector<std::string>>();
    for (const char *action : {"status", "on", "off"}) {
        auto cmd = power.add_subcommand(action, std::string("Supplies: ") + action);
        if (std::string(action) != "status") {
            cmd.add_option("rails", *rails, "3v3, 5v, adj or all").required();
        }
        cmd.footer(std::string("Example: qbx power ") + action + (std::string(action) == "status" ? "" : " 3v3"));
        std::string name = action;
        cmd.callback([name, rails] { Power(name, *rails); });
    }

    auto p = std::make_shared<PwmArgs>();
    auto pwm = app.add_subcommand("pwm", "Configure a PWM output (timer codes of the adapter)");
    pwm.add_option("output", p->which, "PWM output number").required();
    pwm.add_option("--mode", p->mode, "Mode control code");
    pwm.add_option("--div", p->div, "Input divider code");
    pwm.add_option("--period", p->comp0, "Compare register 0: the period in timer ticks (0 to 65535)")
        .range(0, 65535);
    pwm.add_option("--duty", p->comp1, "Compare register 1: the high time in timer ticks (0 to 65535)")
        .range(0, 65535);
    pwm.add_option("--out-mode", p->outMode, "Output mode code");
    pwm.add_option("--div-ex", p->divEx, "Extended input divider code");
    pwm.footer("Example: qbx pwm 1 --mode 1 --period 1000 --duty 250 --out-mode 7");
    pwm.callback([p] { Pwm(*p); });

    auto c = std::make_shared<CountArgs>();
    auto count = app.add_subcommand("count", "Count input edges over a gate time (frequency counter)");
    // The lower limit of 1 also keeps Count from dividing by a gate time of 0.
    count.add_option("--gate", c->gateMs, "Gate time in ms, 1 to 255 (default 100)").range(1, 255);
    // The listed values are not enforced here; another one reaches qbxFEC_Configure, whose result
    // goes through Check.
    count.add_option("--divider", c->divider, "Input divider: 1-8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64");
    count.add_option("-n,--repeat", c->repeat, "Counts to take (default 1)").range(1, 1000000);
    count.footer("Example: qbx count --gate 100");
    count.callback([c] { Count(*c); });
}

}  // namespace qbx::tool
