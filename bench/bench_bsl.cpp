// Download of the built-in firmware image into the virtual adapter's
// bootstrap loader over USB at the default timing model (one 1 ms USB frame
// each way), with and without the fast write, beside the modeled link limit:
// one 48-byte block a report and one report per frame each way, so a fast
// write takes one frame a block and a write with status two (the write, then
// its reply).
//
//     bench_bsl [downloads per measurement, default 3]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "firmware/BuiltInImages.h"
#include "firmware/TextImage.h"
#include "quobrix/quobrix.h"

using namespace qbx;

namespace {

constexpr int kFrameUs = 1000;

std::vector<char> FirmwareCopy() {
    size_t size = 0;
    auto image = firmware::JoinFirmwareImage(size);
    return std::vector<char>(image.get(), image.get() + size);
}

int Blocks() {
    std::vector<char> copy = FirmwareCopy();
    firmware::TextCursor cursor(copy.data());
    int blocks = 0;
    while (!cursor.AtEnd()) {
        blocks += cursor.Next(48).count > 0 ? 1 : 0;
    }
    return blocks;
}

// Seconds per download, the mean of runs.
double Download(int fast, int runs) {
    double total = 0;
    for (int run = 0; run < runs; ++run) {
        if (!fast && BSL_massErase() != 0) {
            std::fprintf(stderr, "mass erase failed\n");
            std::exit(1);
        }
        std::vector<char> copy = FirmwareCopy();
        auto start = bench::Clock::now();
        int result = BSL_RX_TXT(copy.data(), fast);
        total += bench::Seconds(bench::Clock::now() - start);
        if (result != 0) {
            std::fprintf(stderr, "download refused at 0x%X\n", result);
            std::exit(1);
        }
    }
    return total / runs;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 3;
    bench::TempHome home;
    char adapters[64];
    std::snprintf(adapters, sizeof adapters, "QBBSL001:bsl:latency_us=%d", kFrameUs);
    std::string error;
    if (!virt::VirtualBus::Instance().Reset(adapters, &error)) {
        std::fprintf(stderr, "virtual adapter: %s\n", error.c_str());
        return 1;
    }
    if (BSL_setFamily(3) || BSL_setCom(2) || BSL_initialize_BSL("") || BSL_RX_Password(BSL_getDefaultPass())) {
        std::fprintf(stderr, "cannot reach the virtual loader\n");
        return 1;
    }
    int blocks = Blocks();
    double withStatus = Download(0, runs);
    double fast = Download(1, runs);
    double fastLimit = blocks * kFrameUs / 1e6;
    double statusLimit = 2 * blocks * kFrameUs / 1e6;
    std::printf(
        "built-in firmware (34178 bytes, %d blocks of at most 48), virtual loader, %d us USB frames, "
        "mean of %d downloads\n",
        blocks, kFrameUs, runs);
    std::printf("  write with status   %7.3f s   modeled limit %7.3f s (2 frames a block)   ratio %.3f\n", withStatus,
                statusLimit, statusLimit / withStatus);
    std::printf("  fast write          %7.3f s   modeled limit %7.3f s (1 frame a block)    ratio %.3f\n", fast,
                fastLimit, fastLimit / fast);
    // The virtual device takes an output report as soon as it is written
    // (only its input reports wait for a frame), so the fast write, which
    // waits for nothing, is bounded by the host alone.
    std::printf("  (the virtual device does not pace output reports: the fast write is bounded by the host)\n");
    bool met = statusLimit / withStatus >= 0.9 && fastLimit / fast >= 0.9;
    std::printf("  target (>= 0.9 of the limit for both): %s\n", met ? "met" : "NOT met");
    BSL_close_BSL();
    return 0;
}
