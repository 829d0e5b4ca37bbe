// Download of the built-in firmware image into the virtual adapter's RAM
// loader over USB at the default timing model, with and without the fast
// write, beside the bound the model cannot beat: one 48-byte block a report,
// one output report a frame and one input report a frame, and the flash
// programming of each block (24 words) before the loader takes the next
// report or answers. A fast write takes max(one frame, the programming) a
// block; a write with status the report's frame, then its reply in the frame
// after the programming: two frames a block while programming a block takes
// less than one.
//
//     bench_bsl [downloads per measurement, default 3]
#include <algorithm>
#include <chrono>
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

// The loader in ROM takes only what starts the RAM loader: download it,
// start it, connect to it again.
bool StartRamLoader(virt::VirtualAdapter &adapter) {
    if (BSL_setFamily(3) || BSL_setCom(2) || BSL_initialize_BSL("") || BSL_RX_Password(BSL_getDefaultPass())) {
        return false;
    }
    std::string text = firmware::RamLoaderImage();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    BSL_RX_TXT(copy.data(), 1);
    BSL_LoadPC(firmware::kRamLoaderStart);
    BSL_close_BSL();
    return adapter.WaitPlugged(true, virt::Clock::now() + std::chrono::seconds(5)) && BSL_initialize_BSL("") == 0 &&
           BSL_RX_Password(BSL_getDefaultPass()) == 0;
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
    auto adapter = virt::VirtualBus::Instance().Find("QBBSL001");
    if (!StartRamLoader(*adapter)) {
        std::fprintf(stderr, "cannot reach the virtual RAM loader\n");
        return 1;
    }
    const virt::AdapterOptions options = adapter->Options();
    const double programBlockS = 24 * options.programWordUs / 1e6;
    const double frameS = kFrameUs / 1e6;
    int blocks = Blocks();
    double withStatus = Download(0, runs);
    double fast = Download(1, runs);
    double fastBound = blocks * std::max(frameS, programBlockS);
    double statusBound = blocks * (frameS + std::max(frameS, programBlockS));
    std::printf(
        "built-in firmware (34178 bytes, %d blocks of at most 48), virtual RAM loader, %d us USB frames, "
        "%d us programming a word, mean of %d downloads\n",
        blocks, kFrameUs, options.programWordUs, runs);
    std::printf("  write with status   %7.3f s   bound %7.3f s (the report's frame, then the reply's)\n", withStatus,
                statusBound);
    std::printf("  fast write          %7.3f s   bound %7.3f s (one frame a block)   %.0f bytes/s\n", fast, fastBound,
                34178 / fast);
    bool sound = bench::CheckBound("write with status", statusBound / withStatus, 0.9);
    sound = bench::CheckBound("fast write", fastBound / fast, 0.9) && sound;
    BSL_close_BSL();
    return sound ? 0 : 1;
}
