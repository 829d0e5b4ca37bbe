// qbx: the Quobrix adapter from the command line. A client of the public C
// interface like any other program.
#include <CLI/CLI.hpp>

#include <dlfcn.h>
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "qbx_common.h"
#include "qbx_output.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {

// The new subcommand is owned by its parent CLI::App; the returned Command is a light handle to it
// and may be copied.
Command Command::add_subcommand(const std::string &name, const std::string &help) {
    return Command(app_->add_subcommand(name, help));
}
// Remembers the new option in last_, which the modifiers called next in the chain apply to. CLI11
// writes through the reference during the parse, so the variable has to live until then.
Command &Command::add_option(const std::string &name, std::string &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
// With a vector the option can collect several values, which delimiter() can also split out of a
// single word.
Command &Command::add_option(const std::string &name, std::vector<std::string> &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, int &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, long &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, double &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_option(const std::string &name, std::vector<int> &into, const std::string &help) {
    last_ = app_->add_option(name, into, help);
    return *this;
}
Command &Command::add_flag(const std::string &name, bool &into, const std::string &help) {
    last_ = app_->add_flag(name, into, help);
    return *this;
}
// Applies to the option added last, so one has to be added first. Both ends are allowed values.
Command &Command::range(long low, long high) {
    last_->check(CLI::Range(low, high));
    return *this;
}
Command &Command::within(double low, double high, bool lowOpen) {
    // CLI11 takes an empty string from a check as accepted and any other text as the error
    // message. The limits are captured by value because the check runs during the parse, after
    // this call has returned.
    last_->check([low, high, lowOpen](const std::string &text) { return OutsideRange(text, low, high, lowOpen); });
    return *this;
}
Command &Command::members(const std::vector<std::string> &allowed) {
    last_->check(CLI::IsMember(allowed));
    return *this;
}
Command &Command::required() {
    last_->required();
    return *this;
}
// With ',' as the separator, the word 1,2,3 is taken as three values.
Command &Command::delimiter(char separator) {
    last_->delimiter(separator);
    return *this;
}
// Works on the command itself, like the two calls below, and not on the option added last.
Command &Command::footer(const std::string &text) {
    app_->footer(text);
    return *this;
}
// A positive count asks for exactly that many subcommands. It also sets the minimum that
// CommandMistake reads to tell whether a command is missing.
Command &Command::require_subcommand(int count) {
    app_->require_subcommand(count);
    return *this;
}
// The action runs inside app.parse(), so a ToolError it throws comes out of the parse and is
// caught in main.
Command &Command::callback(std::function<void()> action) {
    app_->callback(std::move(action));
    return *this;
}

}  // namespace qbx::tool

using namespace qbx::tool;

namespace {

// Counts the single-letter insertions, deletions and replacements that turn a into b, keeping one
// row of the table: after round i, row[j] is the distance from the first i letters of a to the
// first j of b. For "ic2" and "i2c" the rows are 0 1 2 3, 1 0 1 2, 2 1 1 1 and 3 2 1 2, so two
// swapped letters count as 2.
size_t Distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept before it is overwritten, because the next column needs the previous round's
            // value as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Looks in the command and then in its parents, because an option of the root such as --json may
// also follow a subcommand.
CLI::Option *FindOption(CLI::App *app, const std::string &name) {
    for (; app; app = app->get_parent()) {
        if (CLI::Option *option = app->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

// Puts each parent's name in front, giving for example "qbx i2c dump".
std::string Path(const CLI::App *app) {
    std::string path;
    for (; app; app = app->get_parent()) {
        path = app->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

// Where a command line leads: the command its words name, the first word
// that names no command where one was due, and whether the last word is an
// option that still waits for its value.
struct Walk {
    CLI::App *command;
    std::string unknown;
    bool valueDue = false;
};

// The filter makes CLI11 return the subcommands that are defined; without one it returns those met
// in the parse.
std::vector<CLI::App *> Commands(CLI::App *app) {
    return app->get_subcommands([](CLI::App *) { return true; });
}

// Follows the words without parsing values or running a command. For "-d QB000001 i2c dmp" it
// skips -d with its value, moves to i2c and stops with "dmp" as the unknown word.
Walk WalkCommands(CLI::App &root, const std::vector<std::string> &words) {
    Walk walk{&root, ""};
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // Cleared for each word, so that only an option in the last place can leave it set.
        walk.valueDue = false;
        if (word == "--") {
            break;
        }
        // A lone "-" is too short to be an option and is treated as an ordinary word.
        if (word.size() > 1 && word[0] == '-') {
            // The value is part of the word in --virtual=QB000001 and in -dQB000001, so the word
            // after it must not be skipped.
            bool attached = word.find('=') != std::string::npos || (word[1] != '-' && word.size() > 2);
            CLI::Option *option = FindOption(walk.command, word.substr(0, word.find('=')));
            // Flags expect no value, so the word after one is looked at as usual.
            if (option && !attached && option->get_items_expected_min() > 0) {
                walk.valueDue = i + 1 == words.size();
                ++i;  // its value
            }
            continue;
        }
        auto subs = Commands(walk.command);
        if (subs.empty()) {
            break;  // an argument of the command
        }
        auto named = std::find_if(subs.begin(), subs.end(), [&](CLI::App *s) { return s->get_name() == word; });
        if (named == subs.end()) {
            walk.unknown = word;
            break;
        }
        walk.command = *named;
    }
    return walk;
}

// After a failed parse: the word of the command line that names no command
// where one was due, with the nearest names, or a missing command. Empty when
// the failure is about something else.
std::string CommandMistake(CLI::App &root, int argc, char **argv) {
    // The first argument is the program's name and is left out.
    Walk walk = WalkCommands(root, std::vector<std::string>(argv + 1, argv + argc));
    CLI::App *current = walk.command;
    auto subs = Commands(current);
    if (!walk.unknown.empty()) {
        const std::string &word = walk.unknown;
        std::vector<std::string> near;
        for (CLI::App *s : subs) {
            const std::string &name = s->get_name();
            // Up to two mistakes are allowed, or a third of the name's length where that is more:
            // 2 for a name of six letters, 3 for nine. A beginning of two letters or more also
            // counts: "det" is three letters short of "detect" but still suggests it.
            if (Distance(word, name) <= std::max<size_t>(2, name.size() / 3) ||
                (word.size() >= 2 && name.rfind(word, 0) == 0)) {
                near.push_back("'" + name + "'");
            }
        }
        std::string message = "'" + word + "' is not a command of " + Path(current);
        if (!near.empty()) {
            message += "; did you mean ";
            for (size_t k = 0; k < near.size(); ++k) {
                // Joins the names as 'a', 'b' or 'c', with " or " before the last one and commas
                // before the others.
                message += (k ? (k + 1 == near.size() ? " or " : ", ") : "") + near[k];
            }
            message += "?";
        }
        return message + " (" + Path(current) + " --help lists them)";
    }
    // Under --version main lowers the root's minimum to 0, so a command line without a command is
    // not reported there.
    if (!subs.empty() && current->get_require_subcommand_min() > 0) {
        std::string names;
        for (CLI::App *s : subs) {
            names += (names.empty() ? "" : ", ") + s->get_name();
        }
        return Path(current) + " needs a command: " + names;
    }
    return "";
}

// For the shell's completion: the words that may follow (commands, or
// options when the word being completed starts with '-'); none where a value
// or a file is due, so that the shell offers file names.
void Complete(CLI::App &root, const std::vector<std::string> &words) {
    // The last word is the one being typed and may be empty. Only the words before it are walked,
    // since half a name would be taken for an unknown command.
    std::string current = words.empty() ? "" : words.back();
    Walk walk = WalkCommands(root, std::vector<std::string>(words.begin(), words.end() - (words.empty() ? 0 : 1)));
    if (walk.valueDue || !walk.unknown.empty()) {
        return;
    }
    std::vector<std::string> names;
    if (!current.empty() && current[0] == '-') {
        // The parents' options are offered too, as they are accepted after a subcommand.
        for (CLI::App *app = walk.command; app; app = app->get_parent()) {
            for (const CLI::Option *option : app->get_options()) {
                for (const std::string &n : option->get_lnames()) {
                    names.push_back("--" + n);
                }
                for (const std::string &n : option->get_snames()) {
                    names.push_back("-" + n);
                }
            }
        }
    } else {
        for (CLI::App *s : Commands(walk.command)) {
            names.push_back(s->get_name());
        }
    }
    std::vector<std::string> printed;
    for (const std::string &n : names) {
        // An empty word matches every name. An option such as --help exists at several levels and
        // is printed once.
        if (n.rfind(current, 0) == 0 && std::find(printed.begin(), printed.end(), n) == printed.end()) {
            printed.push_back(n);
            std::printf("%s\n", n.c_str());
        }
    }
}

// The version of the library this process runs, from its file name
// (libquobrix.so.MAJOR.MINOR.PATCH), else the one the tool was built with.
std::string LibraryVersion() {
    Dl_info info{};
    // The address of a library function leads to the file it was loaded from, whichever one the
    // loader chose.
    if (dladdr(reinterpret_cast<void *>(&qbxFindControllers), &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        // Follows symbolic links, since the name used for loading may be a link without the full
        // version.
        if (realpath(info.dli_fname, resolved)) {
            std::string name = resolved;
            size_t at = name.rfind(".so.");
            if (at != std::string::npos) {
                // Skips the four characters of ".so." and keeps the rest of the file name.
                return name.substr(at + 4);
            }
        }
    }
    return QBX_TOOL_VERSION;
}

void PrintVersion() {
    std::string library = LibraryVersion();
    std::vector<std::pair<std::string, std::string>> adapters;
    // The adapters are asked before the first line is printed, so an error thrown here leaves no
    // half-printed result.
    for (const std::string &serial : ListSerials()) {
        adapters.emplace_back(serial, FirmwareOf(serial));
    }
    if (Globals().json) {
        std::vector<std::string> items;
        for (const auto &[serial, firmware] : adapters) {
            items.push_back(JsonObject().Add("serial", serial).Add("firmware", firmware).Str());
        }
        PrintLine(JsonObject()
                      .Add("qbx", QBX_TOOL_VERSION)
                      .Add("library", library)
                      .Add("required_firmware", RequiredFirmware())
                      .AddRaw("adapters", JsonArray(items))
                      .Str());
        return;
    }
    PrintLine(std::string("qbx ") + QBX_TOOL_VERSION + ", library " + library + ", required firmware " +
              RequiredFirmware());
    for (const auto &[serial, firmware] : adapters) {
        // An empty firmware string is shown as unknown here, while the JSON form passes it on
        // empty.
        PrintLine(serial + ": firmware " + (firmware.empty() ? "unknown" : firmware));
    }
}

// Results already printed are flushed first, so they come out before the error. The message and
// the afterwords go to standard error, and under JSON also to standard output as one object.
// Returns the code it was given, so that callers can return it directly.
int Fail(int code, const std::string &message, bool json) {
    try {
        FlushStdout();
    } catch (const ToolError &) {
    }
    std::fprintf(stderr, "qbx: %s\n", message.c_str());
    std::vector<std::string> notes;
    for (const std::string &line : Afterwords()) {
        std::fprintf(stderr, "qbx: %s\n", line.c_str());
        notes.push_back(JsonString(line));
    }
    if (json) {
        try {
            PrintLine(JsonObject()
                          .Add("error", message)
                          .Add("exit_status", static_cast<long>(code))
                          .AddRaw("notes", JsonArray(notes))
                          .Str());
            FlushStdout();
        } catch (const ToolError &) {
        }
    }
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"qbx: I2C, SMBus, SPI, UART, GPIO, ADC and more through a Quobrix adapter.", "qbx"};
    app.footer(
        "Examples (no hardware needed with --virtual):\n"
        "  qbx --virtual QB000001 list\n"
        "  qbx --virtual QB000001 i2c detect\n"
        "  qbx --virtual QB000001 i2c dump 0x50\n"
        "Adapter choice: -d SERIAL, else QBX_DEVICE, else the only adapter present.\n"
        "Under --json, results and errors are JSON on standard output.\n"
        "Exit status: 0 success, 1 device, bus or output error, 2 wrong command line.");
    // These two are looked for before the parse, because the streams and the number of required
    // commands depend on them, and because a failed parse may stop before it sets g.json.
    bool wantsVersion = false, json = false;
    for (int i = 1; i < argc; ++i) {
        wantsVersion = wantsVersion || std::string(argv[i]) == "--version";
        json = json || std::string(argv[i]) == "--json";
    }
    PrepareStandardStreams(json);
    if (wantsVersion) {
        // Lets --version stand alone; otherwise exactly one command is required.
        app.require_subcommand(0, 1);
    } else {
        app.require_subcommand(1);
    }
    // Lets a subcommand pass options it does not know to its parent. It has to come before the
    // commands are added, because a CLI11 subcommand takes this setting from its parent when it is
    // created.
    app.fallthrough();
    GlobalOptions &g = Globals();
    app.add_option("-d,--device", g.device, "Serial number of the adapter (else QBX_DEVICE)");
    app.add_option("--virtual", g.virtualSpec,
                   "Virtual adapters for this run, as QBX_VIRTUAL takes them (e.g. QB000001,QB000002)");
    app.add_flag("--json", g.json, "Print results, and errors, as JSON");
    app.add_flag("-y,--yes", g.yes, "Do not ask before writing");
    app.add_flag("--log", g.log, "Keep the library's debug log on");
    bool version = false;
    app.add_flag("--version", version, "Print the versions of qbx, the library and the adapters' firmware");

    Command root(&app);
    for (auto add : {AddDeviceCommands, AddI2cCommands, AddSmbusCommands, AddSpiCommands, AddUartCommands,
                     AddGpioCommands, AddAnalogCommands, AddCaptureCommands, AddPowerCommands, AddRffeCommands,
                     AddWireCommands, AddMemoryCommands, AddFirmwareCommands, AddEepromCommands, AddSimCommands}) {
        add(root);
    }

    // Handled before the parse, which would reject a command line that is only half typed.
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        Complete(app, std::vector<std::string>(argv + 2, argv + argc));
        return kExitOk;
    }
    try {
        app.parse(argc, argv);
        // Without a filter this lists the commands that were parsed, so when --version comes with
        // a command, the command runs and no versions are printed.
        if (version && app.get_subcommands().empty()) {
            PrintVersion();
        }
        // Flushed inside the try block, so that output that cannot be written ends in an error
        // status.
        FlushStdout();
    } catch (const CLI::CallForHelp &e) {
        // The two help exceptions derive from ParseError, so their handlers have to come before
        // its own. CLI11 prints the help and gives the exit status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string mistake = CommandMistake(app, argc, argv);
        // A mistaken or missing command is explained with the names that would fit, in place of
        // the parser's own message.
        if (!mistake.empty()) {
            return Fail(kExitUsage, mistake, json);
        }
        if (json) {
            return Fail(kExitUsage, e.what(), json);
        }
        // Used for the message it prints; its return value is dropped so that the documented
        // status 2 for a wrong command line holds.
        app.exit(e);
        return kExitUsage;
    } catch (const ToolError &e) {
        // The early scan knows only the exact word --json; the parsed flag also covers forms such
        // as --json=true.
        return Fail(e.ExitCode(), e.what(), json || g.json);
    }
    return kExitOk;
}
