// qbxI2C_RegisterRead reads reads times with the debug log off, against a
// virtual adapter that answers at once (latency_us=0): the program that
// bench/call_cost.py runs under callgrind twice, with two counts, to find
// the library's instructions per read (the virtual adapter's taken out).
// Run on its own it also prints the wall time per read, and the process's
// processor time per read (all threads, the kernel's part included), which a
// busy machine disturbs less.
//
//     bench_call_cost [reads, default 2000] [log: the debug log on | off]
//                     [latency_us, default 0: 1000 for the 1 ms USB frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/BenchSupport.h"
#include "quobrix/quobrix.h"

using namespace qbx;

namespace {

int Reads(int handle, int reads) {
    int wrong = 0;
    for (int i = 0; i < reads; ++i) {
        wrong += qbxI2C_RegisterRead(handle, 0x50, 0x10) != 0xA5;
    }
    return wrong;
}

}  // namespace

int main(int argc, char **argv) {
    int reads = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (reads <= 0) {
        reads = 2000;
    }
    int latencyUs = argc > 3 ? std::atoi(argv[3]) : 0;
    bench::TempHome home;
    std::string adapter = "QBCOST1:latency_us=" + std::to_string(latencyUs < 0 ? 0 : latencyUs);
    int handle = bench::OpenVirtual(adapter.c_str(), "QBCOST1");
    if (handle <= 0) {
        return 1;
    }
    bool logging = argc > 2 && std::string(argv[2]) == "log";
    qbxEnableDebugLogging(logging ? 1 : 0);
    if (qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0xA5) != 0) {
        std::fprintf(stderr, "the register write failed\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    std::clock_t processorStart = std::clock();
    int wrong = Reads(handle, reads);
    double processor = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("reads %d, debug log %s, latency_us=%d: %.2f us per read, %.2f us of processor time\n", reads,
                logging ? "on" : "off", latencyUs, seconds * 1e6 / reads, processor * 1e6 / reads);
    bench::CloseVirtual(handle);
    if (wrong) {
        std::fprintf(stderr, "%d reads gave another value\n", wrong);
        return 1;
    }
    return 0;
}
