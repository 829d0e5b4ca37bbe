// Exported calls per second through the real hidraw backend (an emulated
// node on a fake bus, the virtual adapter's firmware model behind it) beside
// the virtual backend, both at the default timing model of one 1 ms USB
// frame each way; and the wake-ups of an idle open hidraw connection.
//
//     bench_hidraw [seconds per measurement, default 2]
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "quobrix/quobrix.h"
#include "support/ThreadWakeups.h"
#include "support/UmockdevBus.h"

using namespace qbx;
using bench::Rate;

namespace {

constexpr int kFrameUs = 1000;

double RegisterReads(int handle, double seconds) {
    if (qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0xA5) != 0) {
        std::fprintf(stderr, "register write failed\n");
        std::exit(1);
    }
    return Rate(
        seconds, [handle] { return qbxI2C_RegisterRead(handle, 0x50, 0x10) == 0xA5; }, "a register read");
}

}  // namespace

int main(int argc, char **argv) {
    test::RunUnderUmockdev(argc, argv);
    double seconds = bench::SecondsArgument(argc, argv, 2.0);
    bench::TempHome home;
    qbxEnableDebugLogging(0);

    std::string entry = "BENCHV:latency_us=" + std::to_string(kFrameUs);
    int virtualHandle = bench::OpenVirtual(entry.c_str(), "BENCHV");
    if (virtualHandle <= 0) {
        return 1;
    }
    double onVirtual = RegisterReads(virtualHandle, seconds);
    qbxClose(virtualHandle);
    virt::VirtualBus::Instance().Reset("");

    test::UmockdevBus bus;
    if (!bus.Plug("BENCHH:latency_us=" + std::to_string(kFrameUs))) {
        return 1;
    }
    int hidrawHandle = qbxOpen("BENCHH");
    if (hidrawHandle <= 0) {
        std::fprintf(stderr, "qbxOpen on hidraw failed: %d\n", hidrawHandle);
        return 1;
    }
    double onHidraw = RegisterReads(hidrawHandle, seconds);

    std::printf("qbxI2C_RegisterRead, %d us frames, debug logging off\n", kFrameUs);
    std::printf("  virtual backend            %8.1f/s\n", onVirtual);
    std::printf("  hidraw backend             %8.1f/s  %.3f of the virtual rate\n", onHidraw, onHidraw / onVirtual);

    long before = test::OtherThreadWakeups();
    auto start = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long wakeups = test::OtherThreadWakeups() - before;
    std::printf("  idle open hidraw connection: %ld wake-ups of the other threads in %.1f s\n", wakeups,
                bench::Seconds(bench::Clock::now() - start));
    qbxClose(hidrawHandle);
    return 0;
}
