// The hot-plug monitor against the virtual backend: the time from an
// adapter leaving or joining the bus to the device-change record a client
// registered with BSL_RegisterUSBDeviceNotification reads from its
// descriptor, beside the bare cost of a record through a pipe on this
// machine; and what the monitor's thread costs while nothing happens.
//
//     bench_hotplug [seconds of idle measurement, default 5]
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/HidBackends.h"
#include "platform/Notify.h"
#include "quobrix/quobrix.h"
#include "tests/support/NotificationRecords.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using bench::Clock;
using bench::Percentile;
using bench::Seconds;
using test::ReadRecord;
using test::Record;

namespace {

void Report(const char *what, const std::vector<double> &us) {
    std::printf("  %-40s median %7.1f us, 99th percentile %7.1f us, max %7.1f us\n", what, Percentile(us, 0.5),
                Percentile(us, 0.99), Percentile(us, 1.0));
}

}  // namespace

int main(int argc, char **argv) {
    double idleSeconds = bench::SecondsArgument(argc, argv, 5.0);
    bench::TempHome home;
    qbxEnableDebugLogging(0);
    virt::VirtualBus::Instance().Reset("BENCH1:latency_us=0");
    auto adapter = virt::VirtualBus::Instance().Find("BENCH1");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || BSL_RegisterUSBDeviceNotification(fds[1]) != 0) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }

    // Interleaved with the rounds, the floor of any such path: a thread
    // woken through an eventfd writes the record, the client wakes in poll
    // and reads it. Both see the same load on a shared machine.
    constexpr int kRounds = 1000;
    std::vector<double> removal, arrival, bare;
    int wake = eventfd(0, EFD_CLOEXEC);
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            uint64_t n = 0;
            if (read(wake, &n, sizeof n) != sizeof n) {
                return;
            }
            platform::PostNotification(fds[1], 0x0219, 0x8000, 0);
        }
    });
    Record record{};
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        adapter->Unplug();
        if (!ReadRecord(fds[0], record) || record.wParam != 0x8004) {
            std::fprintf(stderr, "no removal record\n");
            return 1;
        }
        removal.push_back(Seconds(Clock::now() - start) * 1e6);
        start = Clock::now();
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
        if (!ReadRecord(fds[0], record)) {
            std::fprintf(stderr, "no bare record\n");
            return 1;
        }
        bare.push_back(Seconds(Clock::now() - start) * 1e6);
        start = Clock::now();
        adapter->Replug();
        if (!ReadRecord(fds[0], record) || record.wParam != 0x8000) {
            std::fprintf(stderr, "no arrival record\n");
            return 1;
        }
        arrival.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    writer.join();
    close(wake);
    BSL_UnRegisterUSBDeviceNotification();

    std::printf(
        "Virtual adapter leaving or joining the bus to the record read from the client's pipe, %d each\n"
        "(monitor sources: %s)\n",
        kRounds, link::LibraryHotPlugMonitor().Sources().c_str());
    Report("removal -> record", removal);
    Report("arrival -> record", arrival);
    Report("floor: eventfd -> thread -> pipe -> poll", bare);
    std::printf("  arrival median / floor median: %.2f\n", Percentile(arrival, 0.5) / Percentile(bare, 0.5));

    // The monitor keeps running once started; while nothing happens it
    // sleeps in poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long before = bench::ThreadUsageOf("qbx-hotplug").wakeups;
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    long after = bench::ThreadUsageOf("qbx-hotplug").wakeups;
    std::printf(
        "Monitor running, nothing happening for %.1f s: %ld wake-ups of its thread\n"
        "  (target 0 with a udev monitor; the fallback polls the hidraw list every QBX_HOTPLUG_POLL_MS)\n",
        idleSeconds, after - before);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
