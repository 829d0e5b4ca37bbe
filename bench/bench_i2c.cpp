// qbxI2C_RegisterRead per second against a virtual adapter at the default
// timing model (one 1 ms USB frame each way), beside the modeled link limit
// (one command per round trip of two frames) and beside the same register
// read with a reply wait that polls every 10 ms.
//
//     bench_i2c [seconds per measurement, default 2]
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/Handles.h"
#include "bench/BenchSupport.h"
#include "link/ApiClass.h"
#include "link/Commands.h"
#include "quobrix/quobrix.h"

using namespace qbx;
using bench::Rate;

namespace {

constexpr int kFrameUs = 1000;
constexpr int kAddress = 0x50;
constexpr int kRegister = 0x10;
constexpr int kValue = 0xA5;
constexpr const char *kFailed = "a register read";

// The register read of a design that looks for its reply every 10 ms.
bool PollingRegisterRead(link::CQBX_ApiClass &c) {
    c.PutWord(kAddress).PutByte(kRegister).PutByte(1);
    if (c.SendCommand(link::Cmd_I2C_ReadWithAddress) != 0) {
        return false;
    }
    uint8_t reply[9];
    for (int step = 0; step < 10; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int n = 0;
        if (c.WaitResponse(reply, 8, &n, link::Cmd_I2C_ReadWithAddress, -1) >= 0) {
            return n > 1 && reply[1] == kValue;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = bench::SecondsArgument(argc, argv, 2.0);
    bench::TempHome home;
    char adapters[64];
    std::snprintf(adapters, sizeof adapters, "QBBENCH1:latency_us=%d", kFrameUs);
    int handle = bench::OpenVirtual(adapters, "QBBENCH1");
    if (handle <= 0 || qbxI2C_RegisterWrite(handle, kAddress, kRegister, kValue) != 0) {
        std::fprintf(stderr, "cannot open the virtual adapter or write its EEPROM: %d\n", handle);
        return 1;
    }
    auto connection = api::HandleTable::Instance().Connection(handle);
    if (!connection) {
        std::fprintf(stderr, "no connection behind handle %d\n", handle);
        return 1;
    }

    const double limit = 1e6 / (2.0 * kFrameUs);
    double exported = Rate(
        seconds, [&] { return qbxI2C_RegisterRead(handle, kAddress, kRegister) == kValue; }, kFailed);
    double polling = Rate(
        seconds,
        [&] {
            std::lock_guard lock(connection->CallMutex());
            return PollingRegisterRead(*connection);
        },
        kFailed);
    bool met = exported >= 0.9 * limit && exported >= 4 * polling;

    std::printf("qbxI2C_RegisterRead(0x%02X, 0x%02X), virtual adapter, %d us USB frames, %.1f s each\n", kAddress,
                kRegister, kFrameUs, seconds);
    std::printf("  qbxI2C_RegisterRead         %8.1f/s\n", exported);
    std::printf("  modeled link limit          %8.1f/s  (2 frames a command)  ratio %.3f\n", limit, exported / limit);
    std::printf("  10 ms polling reply wait    %8.1f/s                        ratio %.2f\n", polling,
                exported / polling);
    std::printf("  target (>= 0.9 of the limit, >= 4 times polling): %s\n", met ? "met" : "NOT met");
    qbxClose(handle);
    return 0;
}
