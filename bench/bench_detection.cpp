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
#include "platform/HotPlugMonitor.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using bench::Clock;
using bench::Seconds;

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

struct ThreadUsage {
    long wakeups = 0;  // voluntary context switches
    double cpuMs = 0;
};

// The thread named name, from /proc.
ThreadUsage UsageOf(const char *name) {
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
            usage.cpuMs += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 /
                           static_cast<double>(ticks);
        }
    }
    return usage;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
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
    ThreadUsage before = UsageOf("qbx-detect");
    ThreadUsage monitorBefore = UsageOf("qbx-hotplug");
    double cpuBefore = bench::CpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    ThreadUsage after = UsageOf("qbx-detect");
    ThreadUsage monitorAfter = UsageOf("qbx-hotplug");
    double cpuAfter = bench::CpuSeconds(RUSAGE_SELF);
    std::printf("Detection on, nothing happening for %.1f s\n", idleSeconds);
    std::printf("  detection thread: %ld wake-ups, %.1f ms CPU; the process: %.2f ms CPU (target: 0 wake-ups)\n",
                after.wakeups - before.wakeups, after.cpuMs - before.cpuMs, (cpuAfter - cpuBefore) * 1000);
    std::printf("  hot-plug monitor thread (sources: %s): %ld wake-ups, %.1f ms CPU\n",
                platform::HotPlugMonitor::Instance().Sources().c_str(), monitorAfter.wakeups - monitorBefore.wakeups,
                monitorAfter.cpuMs - monitorBefore.cpuMs);
    qbxEnableDeviceDetect(0, nullptr);
    return 0;
}
