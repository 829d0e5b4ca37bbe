// Device detection against the virtual backend: the time from an adapter's
// arrival on the bus to the client's callback, and what the detection thread
// costs while nothing happens.
//
//     bench_detection [seconds of idle measurement, default 5]
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Detection.h"
#include "bench/BenchSupport.h"
#include "link/HidBackends.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using bench::Clock;
using bench::Percentile;
using bench::Seconds;
using bench::ThreadUsage;

namespace {

std::mutex mutex;
std::condition_variable called;
int calls = 0;
Clock::time_point calledAt;

void QBX_CALL Callback(int, const char *) {
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    calledAt = now;
    ++calls;
    called.notify_all();
}

bool WaitCalls(int n) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= n; });
}

}  // namespace

int main(int argc, char **argv) {
    double idleSeconds = bench::SecondsArgument(argc, argv, 5.0);
    bench::TempHome home;
    qbxEnableDebugLogging(0);
    virt::VirtualBus::Instance().Reset("BENCH1:latency_us=0");
    auto adapter = virt::VirtualBus::Instance().Find("BENCH1");
    if (qbxEnableDeviceDetect(1, Callback) != 1) {
        std::fprintf(stderr, "qbxEnableDeviceDetect failed\n");
        return 1;
    }

    constexpr int kRounds = 300;
    std::vector<double> latencies;
    for (int i = 0; i < kRounds; ++i) {
        adapter->Unplug();
        if (!WaitCalls(2 * i + 1)) {
            std::fprintf(stderr, "no removal reported\n");
            return 1;
        }
        auto arrived = Clock::now();
        adapter->Replug();
        if (!WaitCalls(2 * i + 2)) {
            std::fprintf(stderr, "no arrival reported\n");
            return 1;
        }
        std::lock_guard lock(mutex);
        latencies.push_back(Seconds(calledAt - arrived) * 1e6);
    }
    std::printf("Arrival on the virtual bus to the client callback, %d arrivals, logging off\n", kRounds);
    std::printf("  median %.1f us, 99th percentile %.1f us, max %.1f us (target: below 5000 us)\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.99), Percentile(latencies, 1.0));

    // Let the last event's handling end and the thread go back to sleep.
    api::WaitDetectionIdle(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ThreadUsage before = bench::ThreadUsageOf("qbx-detect");
    ThreadUsage monitorBefore = bench::ThreadUsageOf("qbx-hotplug");
    double cpuBefore = bench::CpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    ThreadUsage after = bench::ThreadUsageOf("qbx-detect");
    ThreadUsage monitorAfter = bench::ThreadUsageOf("qbx-hotplug");
    double cpuAfter = bench::CpuSeconds(RUSAGE_SELF);
    std::printf("Detection on, nothing happening for %.1f s\n", idleSeconds);
    std::printf("  detection thread: %ld wake-ups, %.1f ms CPU; the process: %.2f ms CPU (target: 0 wake-ups)\n",
                after.wakeups - before.wakeups, after.cpuMs - before.cpuMs, (cpuAfter - cpuBefore) * 1000);
    std::printf("  hot-plug monitor thread (sources: %s): %ld wake-ups, %.1f ms CPU\n",
                link::LibraryHotPlugMonitor().Sources().c_str(), monitorAfter.wakeups - monitorBefore.wakeups,
                monitorAfter.cpuMs - monitorBefore.cpuMs);
    qbxEnableDeviceDetect(0, nullptr);
    return 0;
}
