// Command round trips against the virtual adapter at its default timing
// model (one 1 ms USB frame each way), beside the modeled link limit and a
// reply wait that polls every 10 ms; the exported call rate on one and on two
// adapters; and the idle cost of an open connection.
//
//     bench_roundtrip [seconds per measurement, default 1]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "link/ApiClass.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "tests/support/ThreadWakeups.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using bench::Clock;
using bench::Rate;
using bench::Seconds;

namespace {

constexpr int kFrameUs = 1000;

bool EventWait(link::CQBX_ApiClass &c) {
    uint8_t buffer[65];
    c.PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    return c.SendCommand(link::Cmd_FirmwareVersion_Read) == 0 && c.WaitResponse(buffer, 64, nullptr, -1, 0) == 5;
}

// The reply wait of a design that looks at the reply slot every 10 ms.
bool PollingWait(link::CQBX_ApiClass &c) {
    uint8_t buffer[65];
    c.PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    if (c.SendCommand(link::Cmd_FirmwareVersion_Read) != 0) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (c.WaitResponse(buffer, 64, nullptr, link::Cmd_FirmwareVersion_Read, -1) == 5) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Usage {
    double cpuSeconds;
    long wakeups;  // voluntary context switches of the library's threads
};

Usage Now() { return {bench::CpuSeconds(RUSAGE_SELF), test::OtherThreadWakeups()}; }

}  // namespace

int main(int argc, char **argv) {
    double seconds = bench::SecondsArgument(argc, argv, 1.0);
    char adapters[128];
    std::snprintf(adapters, sizeof adapters, "BENCH1:latency_us=%d,BENCH2:latency_us=%d", kFrameUs, kFrameUs);
    virt::VirtualBus::Instance().Reset(adapters);
    const double limit = 1e6 / (2.0 * kFrameUs);

    std::printf("Round trips of Cmd_FirmwareVersion_Read, %d us frames (link limit %.0f/s)\n", kFrameUs, limit);
    {
        auto c = std::make_shared<link::CQBX_ApiClass>(0);
        if (c->Open("BENCH1") != 0) {
            std::fprintf(stderr, "cannot open the virtual adapter\n");
            return 1;
        }
        c->SetTimeout(20);
        double event = Rate(seconds, [&] { return EventWait(*c); });
        double polling = Rate(seconds, [&] { return PollingWait(*c); });
        std::printf("  SendCommand+WaitResponse   %8.1f/s  %.3f of the link limit\n", event, event / limit);
        std::printf("  10 ms polling wait         %8.1f/s  event wait is %.1f times faster\n", polling,
                    event / polling);

        Usage before = Now();
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Usage after = Now();
        double idle = Seconds(Clock::now() - start);
        std::printf("  idle open connection       %.2f ms CPU and %ld wake-ups of its threads in %.1f s\n",
                    (after.cpuSeconds - before.cpuSeconds) * 1000, after.wakeups - before.wakeups, idle);
        c->Close();
    }

    qbxEnableDebugLogging(0);
    qbxSuppressFirmwareCheck(1);
    int h1 = qbxOpen("BENCH1");
    int h2 = qbxOpen("BENCH2");
    if (h1 <= 0 || h2 <= 0) {
        std::fprintf(stderr, "qbxOpen failed: %d %d\n", h1, h2);
        return 1;
    }
    const char request[5] = {0x0A, 0, 0, 0, 0};
    auto exported = [&](int h) { return [h, &request] { return qbxSendRawData(h, request, 5) == 0; }; };
    double one = Rate(seconds, exported(h1));
    std::printf("Exported qbxSendRawData (firmware version request), debug logging off\n");
    std::printf("  one adapter                %8.1f/s  %.3f of the link limit\n", one, one / limit);
    double a = 0;
    double b = 0;
    std::thread ta([&] { a = Rate(seconds, exported(h1)); });
    std::thread tb([&] { b = Rate(seconds, exported(h2)); });
    ta.join();
    tb.join();
    std::printf("  two adapters, two threads  %8.1f/s  %.2f times one adapter\n", a + b, (a + b) / one);
    qbxClose(h1);
    qbxClose(h2);
    return 0;
}
