// What the benchmarks share: timing and call rates, CPU time, thread usage,
// percentiles, a private home folder for the logs, and the virtual adapter they open. Header-only, so
// that every bench/bench_*.cpp stays one program.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/AsyncBuffers.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The seconds per measurement: the first argument when it is positive.
inline double SecondsArgument(int argc, char **argv, double fallback) {
    double seconds = argc > 1 ? std::atof(argv[1]) : fallback;
    return seconds > 0 ? seconds : fallback;
}

// Runs one() until `seconds` have passed; returns calls per second. A call
// that fails ends the program with "<what> failed".
template <class One>
double Rate(double seconds, One one, const char *what = "a call") {
    auto start = Clock::now();
    long calls = 0;
    while (Seconds(Clock::now() - start) < seconds) {
        if (!one()) {
            std::fprintf(stderr, "%s failed\n", what);
            std::exit(1);
        }
        ++calls;
    }
    return static_cast<double>(calls) / Seconds(Clock::now() - start);
}

// User and system CPU time of the process (RUSAGE_SELF) or of the calling
// thread (RUSAGE_THREAD), in seconds.
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// HOME, XDG_CONFIG_HOME and XDG_DOCUMENTS_DIR in a new temporary folder,
// removed with the object, and no questions asked (QBX_ASSUME=no).
class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/qbx-bench-XXXXXX";
        if (const char *home = mkdtemp(pattern)) {
            path_ = home;
            setenv("HOME", home, 1);
            setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
            setenv("XDG_DOCUMENTS_DIR", (path_ + "/Documents").c_str(), 1);
        }
        setenv("QBX_ASSUME", "no", 1);
    }
    ~TempHome() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

private:
    std::string path_;
};

// The virtual bus reset to these adapters, and serial opened with the firmware check
// off: the handle, or 0 after a message on standard error.
inline int OpenVirtual(const char *adapters, const char *serial) {
    std::string error;
    if (!virt::VirtualBus::Instance().Reset(adapters, &error)) {
        std::fprintf(stderr, "virtual adapter: %s\n", error.c_str());
        return 0;
    }
    qbxSuppressFirmwareCheck(1);
    int handle = qbxOpen(serial);
    if (handle <= 0) {
        std::fprintf(stderr, "qbxOpen failed: %d\n", handle);
        return 0;
    }
    return handle;
}

// The virtual bus holding only the adapter serial, opened as OpenVirtual
// does; adapter is set to it when the open succeeds.
inline int OpenVirtual(const char *serial, std::shared_ptr<virt::VirtualAdapter> &adapter) {
    int handle = OpenVirtual(serial, serial);
    adapter = handle > 0 ? virt::VirtualBus::Instance().Find(serial) : nullptr;
    return handle;
}

// Closes handle and empties the virtual bus.
inline void CloseVirtual(int handle) {
    qbxClose(handle);
    virt::VirtualBus::Instance().Reset("");
}

// The library-wide UART receive queue, emptied.
inline void DrainUart() {
    uint8_t scratch[1024];
    while (link::TakeUartData(scratch, sizeof scratch) > 0) {
    }
}

// Wakeups and CPU time of a thread.
struct ThreadUsage {
    long wakeups = 0;  // voluntary context switches
    double cpuMs = 0;
};

// The threads named name, from /proc (summed when several share it).
inline ThreadUsage ThreadUsageOf(const char *name) {
    ThreadUsage usage;
    long ticks = sysconf(_SC_CLK_TCK);
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                usage.wakeups += std::atol(line.c_str() + 24);
            }
        }
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = close + 2; i < text.size(); ++i) {
            if (text[i] == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(text[i]);
            }
        }
        if (fields.size() > 12) {  // utime and stime are fields 14 and 15
            usage.cpuMs +=
                (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 / static_cast<double>(ticks);
        }
    }
    return usage;
}

// A figure set against the bound the timing model cannot beat: ratio is the
// bound's time over the measured time (or the measured rate over the
// bound's), 1 at the bound. Prints the verdict for target; a ratio above 1 by
// more than timing noise is a fault of the model, not a success, and makes
// the result false.
inline constexpr double kBoundNoise = 1.03;
inline bool CheckBound(const char *what, double ratio, double target) {
    if (ratio > kBoundNoise) {
        std::printf("  %s: ratio %.3f beats the physical bound: FAULT of the timing model\n", what, ratio);
        return false;
    }
    std::printf("  %s: ratio %.3f, target >= %.2f: %s\n", what, ratio, target, ratio >= target ? "met" : "NOT met");
    return true;
}

// One row of a table of settings measured against their bounds: the line
// "  LABEL: RATE/s   bound BOUND/s DETAIL", then CheckBound's verdict on
// rate / bound under LABEL.
inline bool RateAgainstBound(const std::string &label, double rate, double bound, double target,
                             const std::string &detail = "") {
    std::printf("  %s: %8.1f/s   bound %8.1f/s%s%s\n", label.c_str(), rate, bound, detail.empty() ? "" : " ",
                detail.c_str());
    return CheckBound(label.c_str(), rate / bound, target);
}

// The QBX_VIRTUAL entry of the adapter serial with USB frames of frameUs
// (the full timing model) and further options ("queue=4"), if any.
inline std::string FramedAdapter(const char *serial, int frameUs, const char *options = "") {
    std::string entry = std::string(serial) + ":latency_us=" + std::to_string(frameUs);
    return *options ? entry + ":" + options : entry;
}

// The value at fraction p (0 to 1) of the sorted values; v must not be empty.
inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace qbx::bench
