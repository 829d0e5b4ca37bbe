// qbx sim: the shared simulator, whose virtual adapters every process of the
// user sees. The simulator is a program of its own (quobrix-sim, beside qbx or
// in the install's libexec folder); these commands hand their arguments to
// it, and it prints and ends as they would.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qbx_common.h"
#include "qbx_output.h"

namespace qbx::tool {
namespace {

// Asks the kernel for the running program's path, so the result does not depend on PATH or the
// current folder, and a symbolic link leads to the real program's folder. Returns it without a
// trailing slash, /usr/bin for /usr/bin/qbx, or an empty string when the link cannot be read.
std::string FolderOfThisProgram() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    // readlink does not end the text with a null character, so the string is built from the
    // returned length.
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

std::string SimulatorProgram() {
    std::string folder = FolderOfThisProgram();
    // Each place starts with a slash because the folder has none at its end. From /usr/bin the
    // second one leads to /usr/libexec/quobrix/quobrix-sim. The order matters: a simulator beside
    // qbx wins over an installed one.
    for (const char *place : {"/quobrix-sim", "/../libexec/quobrix/quobrix-sim", "/../lib/quobrix/quobrix-sim"}) {
        std::string candidate = folder + place;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw ToolError(kExitDevice, "the simulator program quobrix-sim is not installed beside qbx (" + folder + ")");
}

// Replaces this process with the simulator, so on success nothing after the execv call runs and
// the exit status the shell sees is the simulator's. It comes back from execv only on failure, and
// then throws.
[[noreturn]] void RunSimulator(const std::vector<std::string> &arguments) {
    std::string program = SimulatorProgram();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("quobrix-sim"));
    for (const std::string &argument : arguments) {
        // The array only points into the strings of arguments, which therefore have to stay
        // unchanged until execv. The const_cast is there for execv's signature; the call does not
        // modify the strings.
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Text still in the standard output buffer belongs to this process's memory and would be lost
    // when execv replaces it.
    FlushStdout();
    ::execv(program.c_str(), argv.data());
    throw ToolError(kExitDevice, "cannot run " + program + ": " + std::strerror(errno));
}

}  // namespace

void AddSimCommands(Command app) {
    auto sim = app.add_subcommand("sim",
                                  "The shared simulator: virtual adapters that every process sees, until "
                                  "stopped (start, status, plug, unplug, restart, fault, stop)");
    sim.require_subcommand(1);
    sim.footer(
        "The socket is QBX_SIM, else quobrix/sim.sock in XDG_RUNTIME_DIR; its log lies beside it.\n"
        "Example: qbx sim start QB000001,QB000002:fw=2.5.0.0 && qbx i2c set -y 0x50 0 7 && qbx i2c get -y 0x50 0");

    struct Start {
        std::vector<std::string> entries;
        std::string group, socket;
    };
    // Shared with the callback, which runs only after this function and its local variables are
    // gone.
    auto start = std::make_shared<Start>();
    auto starting = sim.add_subcommand("start", "Start the simulator in the background (a running one is kept)");
    starting.add_option("entries", start->entries,
                        "Adapters as QBX_VIRTUAL takes them (SERIAL[:key=value...], default QB000001)");
    starting.add_option("--group", start->group, "Let this group's members use it too (socket mode 0660)");
    starting.add_option("--socket", start->socket, "Serve on this socket instead (what QBX_SIM names)");
    starting.callback([start] {
        // Builds the simulator's own command line. An option that was not given is left out
        // instead of passed as an empty string, and the adapters come last: group lab with one
        // adapter becomes start --group lab QB000001.
        std::vector<std::string> arguments = {"start"};
        if (!start->group.empty()) {
            arguments.insert(arguments.end(), {"--group", start->group});
        }
        if (!start->socket.empty()) {
            arguments.insert(arguments.end(), {"--socket", start->socket});
        }
        arguments.insert(arguments.end(), start->entries.begin(), start->entries.end());
        RunSimulator(arguments);
    });

    sim.add_subcommand("status", "Show the simulator and its adapters (plugged, firmware, holder)").callback([] {
        RunSimulator({"status"});
    });
    sim.add_subcommand("stop", "Stop the simulator (its adapters leave every process)").callback([] {
        RunSimulator({"stop"});
    });

    // One string serves all three verbs, since each run reads it only in the callback of the verb
    // that was given.
    auto serial = std::make_shared<std::string>();
    for (const char *verb : {"plug", "unplug", "restart"}) {
        std::string help = std::string(verb) == "plug"     ? "Plug an adapter back in"
                           : std::string(verb) == "unplug" ? "Unplug an adapter (every process sees it leave)"
                                                           : "Restart an adapter (it leaves and comes back)";
        auto command = sim.add_subcommand(verb, help);
        command.add_option("serial", *serial, "Serial number of the simulated adapter").required();
        // The verb is also the word the simulator expects, so unplug QB000001 is handed on as
        // these same two words. A verb added to the loop needs its own help text above, or it gets
        // the one for restart.
        std::string name = verb;
        command.callback([serial, name] { RunSimulator({name, *serial}); });
    }

    auto fault = std::make_shared<std::vector<std::string>>();
    auto faulting = sim.add_subcommand("fault", "Make an adapter misbehave, as the virtual adapter's fault hooks do");
    faulting.add_option("args", *fault, "SERIAL KIND [COUNT [ARG]]").required();
    faulting.footer(
        "Kinds: drop, delay, duplicate, bad-pec, bad-marker, oversize, short-report, wrong-report-id\n"
        "  [COUNT replies, default 1; for delay ARG is the delay in ms, default 100];\n"
        "read-errors, drop-input, refuse-output, unplug-at-output COUNT; stall, unstall, clear;\n"
        "error COMMAND STATUS (every later COMMAND answered with that status).\n"
        "Example: qbx sim fault QB000001 drop 2");
    faulting.callback([fault] {
        // Only the number of words is checked here: QB000001 drop 2 has three and passes. The
        // kind, the count and the argument go on as typed, for the simulator to judge.
        if (fault->size() < 2 || fault->size() > 4) {
            UsageError("qbx sim fault takes SERIAL KIND [COUNT [ARG]]");
        }
        std::vector<std::string> arguments = {"fault"};
        arguments.insert(arguments.end(), fault->begin(), fault->end());
        RunSimulator(arguments);
    });
}

}  // namespace qbx::tool
