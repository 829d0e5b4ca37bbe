// ADC streaming throughput: qbxADC_Acquire on a virtual adapter at the
// default timing model, with a sample interval short enough that the link is
// the limit (one 54-byte Cmd_ADC_GetData packet, 27 samples, per 1 ms USB
// frame), while a client drains the library-wide queue with qbxADC_GetData at
// a fixed period. Reports the samples per second that reached the client, the
// samples lost to a full queue, samples that differ from the waveform, and the
// CPU time the process spends per second of streaming (getrusage): all of it,
// and the part outside the client's own thread (the library's receiver and
// callback threads).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "quobrix/quobrix.h"
#include "virtual/AnalogTargets.h"
#include "virtual/VirtualAdapter.h"

using namespace std::chrono;
using qbx::bench::Clock;
using qbx::bench::CpuSeconds;

namespace {

struct Outcome {
    long received = 0;
    long mismatched = 0;
    double seconds = 0;
    double processCpu = 0;
    double clientCpu = 0;
    int reads = 0;
};

// One acquisition, drained every period until its status says done.
Outcome Run(int handle, qbx::virt::VirtualAdapter &adapter, milliseconds period, int samples, int intervalUs) {
    static unsigned short buffer[2048];
    Outcome out;
    double process0 = CpuSeconds(RUSAGE_SELF);
    double client0 = CpuSeconds(RUSAGE_THREAD);
    Clock::time_point start = Clock::now();
    if (qbxADC_Acquire(handle, intervalUs, samples) != 0) {
        return out;
    }
    Clock::time_point tick = start;
    bool done = false;
    while (!done) {
        tick += period;
        // The client's own cadence, not a wait for an event.
        std::this_thread::sleep_until(tick);
        uint8_t status[9] = {};
        qbxADC_GetStatus(handle, status);
        done = status[3] != 0 || Clock::now() > start + seconds(10);
        for (;;) {
            int n = qbxADC_GetData(handle, 0, 2048, buffer);
            ++out.reads;
            if (n <= 0) {
                break;
            }
            for (int i = 0; i < n; ++i) {
                // Checked only while nothing was lost: a gap shifts the rest.
                if (buffer[i] !=
                    qbx::virt::analog::AdcSample(adapter, intervalUs, static_cast<int>(out.received + i))) {
                    ++out.mismatched;
                }
            }
            out.received += n;
        }
    }
    out.seconds = duration<double>(Clock::now() - start).count();
    out.processCpu = CpuSeconds(RUSAGE_SELF) - process0;
    out.clientCpu = CpuSeconds(RUSAGE_THREAD) - client0;
    return out;
}

}  // namespace

int main() {
    qbx::bench::TempHome home;
    std::shared_ptr<qbx::virt::VirtualAdapter> adapter;
    int handle = qbx::bench::OpenVirtual("QBBENCH1", adapter);
    if (handle <= 0) {
        return 1;
    }
    qbx::virt::analog::SetAdcWaveform(*adapter, 1000, 20000, 32768);

    constexpr int kSamples = 65535;  // the largest acquisition: about 2.4 s at the link's rate
    std::printf(
        "ADC streaming through qbxADC_Acquire/qbxADC_GetData, %d samples at 1 us, link-limited to one\n"
        "54-byte packet (27 samples) per 1 ms frame: 27000 samples/s offered\n",
        kSamples);
    std::printf("%-8s %-12s %9s %11s %7s %7s %6s %12s %12s\n", "logging", "read period", "received", "samples/s",
                "lost", "wrong", "reads", "cpu ms/s", "lib cpu ms/s");
    int status = 0;
    struct Setting {
        int logging;
        int periodMs;
    };
    for (Setting s : {Setting{1, 20}, Setting{0, 20}, Setting{1, 200}}) {
        qbxEnableDebugLogging(s.logging);
        Outcome o = Run(handle, *adapter, milliseconds(s.periodMs), kSamples, 1);
        long lost = kSamples - o.received;
        std::string wrong = lost == 0 ? std::to_string(o.mismatched) : "-";
        std::printf("%-8s %9d ms %9ld %11.0f %7ld %7s %6d %12.2f %12.2f\n", s.logging ? "on" : "off", s.periodMs,
                    o.received, o.seconds > 0 ? o.received / o.seconds : 0.0, lost, wrong.c_str(), o.reads,
                    o.seconds > 0 ? 1000 * o.processCpu / o.seconds : 0.0,
                    o.seconds > 0 ? 1000 * (o.processCpu - o.clientCpu) / o.seconds : 0.0);
        if (s.periodMs == 20 && (lost != 0 || o.mismatched != 0)) {
            status = 1;  // 540 samples (1080 bytes) a period fit the 4096-byte queue: nothing may be lost
        }
    }
    qbxEnableDebugLogging(1);
    qbx::bench::CloseVirtual(handle);
    return status;
}
