// qbxI2C_RegisterRead reads reads times with the debug log off, against a
// virtual adapter that answers at once (latency_us=0): the program that
// bench/call_cost.py runs under callgrind twice, with two counts, to find
// the library's instructions per read (the virtual adapter's taken out).
//
//     bench_call_cost [reads, default 2000] [log: the debug log on]
#include <cstdio>
#include <cstdlib>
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
    bench::TempHome home;
    int handle = bench::OpenVirtual("QBCOST1:latency_us=0", "QBCOST1");
    if (handle <= 0) {
        return 1;
    }
    bool logging = argc > 2 && std::string(argv[2]) == "log";
    qbxEnableDebugLogging(logging ? 1 : 0);
    if (qbxI2C_RegisterWrite(handle, 0x50, 0x10, 0xA5) != 0) {
        std::fprintf(stderr, "the register write failed\n");
        return 1;
    }
    int wrong = Reads(handle, reads);
    std::printf("reads %d\n", reads);
    bench::CloseVirtual(handle);
    if (wrong) {
        std::fprintf(stderr, "%d reads gave another value\n", wrong);
        return 1;
    }
    return 0;
}
