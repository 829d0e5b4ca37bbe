// The cost of the debug log and the packet log on one traced export
// (qbxSendRawData of a firmware-version request, with its reply), with the
// virtual adapter answering at once (latency_us=0) and at the default timing
// model (latency_us=1000, about 2 ms a command): debug logging on (the
// default) and off, and packet logging on as well.
//
//     bench_logging [seconds per measurement, default 1]
//
// The logs are written into a temporary home folder, removed at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/Trace.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const char kRequest[5] = {10, 0, 0, 0, 0};

// Microseconds per call over about `seconds`.
double PerCall(int handle, double seconds) {
    auto start = Clock::now();
    long calls = 0;
    while (Seconds(Clock::now() - start) < seconds) {
        if (qbxSendRawData(handle, kRequest, 5) != 0) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
        ++calls;
    }
    return Seconds(Clock::now() - start) * 1e6 / static_cast<double>(calls);
}

enum class Mode { Off, DebugLog, DebugAndPacketLog };

void Select(Mode mode) {
    qbxEnableDebugLogging(mode == Mode::Off ? 0 : 1);
    qbxEnablePacketLogging(mode == Mode::DebugAndPacketLog ? 1 : 0);
}

// The modes measured in turns, so that drift of the machine hits each alike;
// the median of the rounds.
std::vector<double> Measure(int handle, const std::vector<Mode> &modes, double seconds) {
    constexpr int kRounds = 5;
    std::vector<std::vector<double>> samples(modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        Select(modes[i]);
        PerCall(handle, 0.05);  // warm-up
    }
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < modes.size(); ++i) {
            Select(modes[i]);
            samples[i].push_back(PerCall(handle, seconds / kRounds));
        }
    }
    std::vector<double> medians;
    for (std::vector<double> &s : samples) {
        std::sort(s.begin(), s.end());
        medians.push_back(s[s.size() / 2]);
    }
    return medians;
}

void Report(const char *title, const std::vector<double> &us) {
    std::printf("%s\n", title);
    std::printf("  debug log off              %9.1f us/call\n", us[0]);
    std::printf("  debug log on (default)     %9.1f us/call  (%+.1f%%)\n", us[1], 100 * (us[1] / us[0] - 1));
    std::printf("  debug and packet log on    %9.1f us/call  (%+.1f%%)\n", us[2], 100 * (us[2] / us[0] - 1));
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (seconds <= 0) {
        seconds = 1.0;
    }
    char pattern[] = "/tmp/qbx-bench-XXXXXX";
    const char *home = mkdtemp(pattern);
    if (!home) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (std::string(home) + "/Documents").c_str(), 1);

    std::string error;
    if (!virt::VirtualBus::Instance().Reset("QBBENCH1:latency_us=0", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto adapter = virt::VirtualBus::Instance().Find("QBBENCH1");
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen("QBBENCH1");
    if (handle <= 0) {
        std::fprintf(stderr, "qbxOpen failed: %d\n", handle);
        return 1;
    }
    const std::vector<Mode> modes = {Mode::Off, Mode::DebugLog, Mode::DebugAndPacketLog};

    std::printf("qbxSendRawData (firmware-version request and its reply), median of 5 rounds\n\n");
    Report("latency_us=0 (the adapter answers at once):", Measure(handle, modes, seconds));
    adapter->SetLatencyUs(1000);
    std::printf("\n");
    Report("latency_us=1000 (default timing model, about 2 ms a command):", Measure(handle, modes, seconds));

    // The reply trace of every command goes to the system debugger output,
    // whatever the log switches say.
    auto start = Clock::now();
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) {
        diag::SystemDebugOut("Response: %s", "54 5F 04 02 00 01 00 0A 02 06 03 00 ");
    }
    std::printf("\nsystem debugger output (%s): %.2f us/line\n",
                getenv("QBX_DEBUG_OUTPUT") ? getenv("QBX_DEBUG_OUTPUT") : "syslog",
                Seconds(Clock::now() - start) * 1e6 / kLines);

    qbxClose(handle);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
