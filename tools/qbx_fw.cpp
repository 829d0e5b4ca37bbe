// qbx fw and qbx monitor.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

int eventPipe[2] = {-1, -1};

// On the library's detection thread: hand the event to the main thread.
void QBX_CALL OnDevice(int connected, const char *serial) {
    char record[64] = {};
    record[0] = connected ? '+' : '-';
    std::strncat(record + 1, serial ? serial : "", sizeof record - 3);
    std::strcat(record, "\n");
    ssize_t ignored = ::write(eventPipe[1], record, std::strlen(record));
    (void)ignored;
}

std::string Now() {
    std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return text;
}

void Print(const std::string &event, const std::string &serial) {
    if (Globals().json) {
        PrintLine(JsonObject().Add("time", Now()).Add("event", event).Add("serial", serial).Str());
    } else {
        PrintLine(Now() + " " + event + " " + (serial.empty() ? "(loader)" : serial));
    }
    std::fflush(stdout);
}

void Monitor(double duration) {
    std::vector<std::string> present = ListSerials();
    for (const auto &s : present) {
        Print("present", s);
    }
    if (::pipe(eventPipe) != 0) {
        throw ToolError(kExitDevice, std::string("pipe: ") + std::strerror(errno));
    }
    InstallInterruptHandler();
    if (qbxEnableDeviceDetect(1, OnDevice) != 1) {
        throw ToolError(kExitDevice, "cannot watch for adapters on this system");
    }
    if (!Globals().json) {
        std::fprintf(stderr, "watching for adapters (Ctrl-C stops)\n");
    }
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    std::string pending;
    while (!Interrupted()) {
        int timeout = -1;
        if (duration > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            timeout = static_cast<int>(left);
        }
        pollfd fd{eventPipe[0], POLLIN, 0};
        int ready = ::poll(&fd, 1, timeout);  // a signal ends the wait (EINTR)
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = ::read(eventPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            std::string record = pending.substr(0, eol);
            Print(record[0] == '+' ? "arrived" : "removed", record.substr(1));
        }
    }
    qbxEnableDeviceDetect(0, nullptr);
}

}  // namespace

void AddFirmwareCommands(Command app) {
    auto fw = app.add_subcommand("fw", "Firmware: status, update, recover, read, bsl");
    static std::vector<std::string> ignored;
    fw.add_option("args", ignored, "status | update [FILE] | recover | read ADDR LEN -o FILE | bsl ...");
    fw.callback([] { throw ToolError(kExitDevice, "qbx fw is not available in this build yet"); });

    auto duration = std::make_shared<double>(0);
    auto monitor = app.add_subcommand("monitor", "Print adapter arrivals and removals as they happen");
    monitor.add_option("--duration", *duration, "Stop after this many seconds");
    monitor.footer("Example: qbx monitor (Ctrl-C stops)");
    monitor.callback([duration] { Monitor(*duration); });
}

}  // namespace qbx::tool
