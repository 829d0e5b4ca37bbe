// One adapter shared by two threads at the virtual adapter's default timing
// model (1 ms USB frames):
//   - register reads alone, then beside a thread polling qbxUART_Read on an
//     idle line: the rate kept (goal >= 0.9 of alone) and the slowest read
//     (goal under 10 ms);
//   - a thread draining a full-rate stream every 10 ms (the UART's, then the
//     ADC's, 54 bytes per frame) beside register reads: the bytes lost (goal 0);
//   - two threads of different command codes (register reads and firmware
//     version reads) against one thread of register reads (goal >= 1.8x),
//     set against the link's 1000 reports a second each way.
//
//     bench_sharing [seconds per measurement, default 2]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"
#include "virtual/SpiUartTargets.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;
using bench::Clock;
using bench::Seconds;

namespace {

constexpr int kAddress = 0x50;
constexpr int kRegister = 0x10;
constexpr int kValue = 0xA5;

struct Reads {
    double rate = 0;
    double slowestMs = 0;
    long failed = 0;
};

// Register reads for `seconds` on this thread.
Reads RegisterReads(int handle, double seconds) {
    Reads out;
    long calls = 0;
    auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
        auto t = Clock::now();
        out.failed += qbxI2C_RegisterRead(handle, kAddress, kRegister) != kValue;
        out.slowestMs = std::max(out.slowestMs, Seconds(Clock::now() - t) * 1000);
        ++calls;
    }
    out.rate = static_cast<double>(calls) / Seconds(Clock::now() - start);
    return out;
}

// Runs body(stop) on a second thread while first() runs on this one.
template <class First, class Second>
auto Beside(First first, Second second) {
    std::atomic<bool> stop{false};
    std::thread other([&] { second(stop); });
    auto result = first();
    stop = true;
    other.join();
    return result;
}

// A stream of 54-byte packets, one a frame for `ms` milliseconds, drained by
// drain() every 10 ms beside register reads; the bytes lost.
template <class Start, class Drain>
long DrainBesideReads(int handle, int ms, Start start, Drain drain) {
    return Beside(
        [&] {
            long sent = static_cast<long>(ms) * 54;
            Clock::time_point last = start(ms);
            long received = 0;
            Clock::time_point tick = Clock::now();
            Clock::time_point lastByte = tick;
            // Replies take input frames too, so the stream may end later than
            // planned: drained until it is all in or 200 ms bring nothing.
            while (received < sent &&
                   (Clock::now() < last || Clock::now() < lastByte + std::chrono::milliseconds(200))) {
                tick += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(tick);  // the client's own cadence
                long got = drain();
                if (got > 0) {
                    lastByte = Clock::now();
                }
                received += got;
            }
            return sent - received;
        },
        [&](std::atomic<bool> &stop) {
            while (!stop) {
                qbxI2C_RegisterRead(handle, kAddress, kRegister);
            }
        });
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = bench::SecondsArgument(argc, argv, 2.0);
    bench::TempHome home;
    std::shared_ptr<virt::VirtualAdapter> adapter;
    int handle = bench::OpenVirtual("QBBENCH1", adapter);
    if (handle <= 0) {
        return 1;
    }
    qbxEnableDebugLogging(0);
    if (qbxI2C_RegisterWrite(handle, kAddress, kRegister, kValue) != 0) {
        std::fprintf(stderr, "the register write failed\n");
        return 1;
    }
    bool met = true;

    std::printf("Register reads beside a thread polling qbxUART_Read on an idle line (1 ms frames)\n");
    Reads alone = RegisterReads(handle, seconds);
    Reads beside = Beside([&] { return RegisterReads(handle, seconds); },
                          [&](std::atomic<bool> &stop) {
                              unsigned char data[64];
                              while (!stop) {
                                  qbxUART_Read(handle, sizeof data, data);
                              }
                          });
    std::printf("  alone  %7.1f reads/s, slowest %.2f ms\n", alone.rate, alone.slowestMs);
    std::printf("  beside %7.1f reads/s, slowest %.2f ms: %.3f of alone (goal >= 0.9), slowest %s 10 ms\n",
                beside.rate, beside.slowestMs, beside.rate / alone.rate,
                beside.slowestMs < 10 ? "under" : "NOT under");
    met = met && beside.rate >= 0.9 * alone.rate && beside.slowestMs < 10 && alone.failed + beside.failed == 0;

    std::printf("\nA stream of 54 bytes a frame drained every 10 ms beside register reads\n");
    int ms = static_cast<int>(seconds * 1000);
    bench::DrainUart();
    long uartLost = DrainBesideReads(
        handle, ms,
        [&](int n) {
            virt::Bytes bytes(static_cast<size_t>(n) * 54, 0x5A);
            return virt::StreamUart(*adapter, bytes);
        },
        [&] {
            long got = 0;
            unsigned char data[255];
            for (int n; (n = qbxUART_GetRxCount(handle)) > 0;) {
                int r = qbxUART_Read(handle, std::min(n, 255), data);
                if (r <= 0) {
                    break;
                }
                got += r;
            }
            return got;
        });
    long adcLost = DrainBesideReads(
        handle, ms,
        [&](int n) {
            virt::Bytes packet(54, 0x33);
            for (int i = 0; i < n; ++i) {
                adapter->SendPayload(link::Cmd_ADC_GetData, packet, std::chrono::microseconds(1000 * i));
            }
            return Clock::now() + std::chrono::milliseconds(n);
        },
        [&] {
            long got = 0;
            static unsigned short samples[2048];
            for (int n; (n = qbxADC_GetData(handle, 0, 2048, samples)) > 0;) {
                got += 2L * n;
            }
            return got;
        });
    std::printf("  UART: %ld of %ld bytes lost (goal 0)\n", uartLost, static_cast<long>(ms) * 54);
    std::printf("  ADC:  %ld of %ld bytes lost (goal 0)\n", adcLost, static_cast<long>(ms) * 54);
    met = met && uartLost == 0 && adcLost == 0;

    std::printf("\nTwo threads of different command codes against one thread (1 ms frames)\n");
    Reads one = RegisterReads(handle, seconds);
    std::atomic<long> versions{0};
    Reads two = Beside([&] { return RegisterReads(handle, seconds); },
                       [&](std::atomic<bool> &stop) {
                           char version[32];
                           while (!stop) {
                               if (qbxFirmwareVersion_Read(handle, version, sizeof version) > 0) {
                                   ++versions;
                               }
                           }
                       });
    double together = two.rate + static_cast<double>(versions) / seconds;
    std::printf("  one thread  %7.1f calls/s\n", one.rate);
    std::printf("  two threads %7.1f calls/s (%.1f + %.1f): %.2fx one thread (goal >= 1.8x)\n", together, two.rate,
                static_cast<double>(versions) / seconds, together / one.rate);
    met = bench::CheckBound("two threads against the link's 1000 reports/s", together / 1000.0, 0.9) && met;
    met = met && together >= 1.8 * one.rate;

    bench::CloseVirtual(handle);
    std::printf("\n%s\n", met ? "all goals met" : "a goal was NOT met");
    return met ? 0 : 1;
}
