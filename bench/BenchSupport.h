// What the benchmarks share: timing and call rates, CPU time, a private home
// folder for the logs, and the virtual adapter they open. Header-only, so
// that every bench/bench_*.cpp stays one program.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// The library-wide UART receive queue, emptied.
inline void DrainUart() {
    uint8_t scratch[1024];
    while (link::TakeUartData(scratch, sizeof scratch) > 0) {
    }
}

}  // namespace qbx::bench
