// qbxI2C_RegisterRead per second against a virtual adapter at the default
// timing model, at 100, 400 and 10 kHz, beside the bound the model cannot
// beat: the command's output report in one frame, the bus transaction
// (address, register, address again, the byte read: 4 bytes of 9 bit times,
// two starts and a stop), the reply in the first frame after it, the next
// command in the frame after that. Beside it the same read with a reply
// wait that polls every 10 ms.
//
//     bench_i2c [seconds per measurement, default 2]
#include <chrono>
#include <cmath>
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
    int handle = bench::OpenVirtual(bench::FramedAdapter("QBBENCH1", kFrameUs).c_str(), "QBBENCH1");
    if (handle <= 0 || qbxI2C_RegisterWrite(handle, kAddress, kRegister, kValue) != 0) {
        std::fprintf(stderr, "cannot open the virtual adapter or write its EEPROM: %d\n", handle);
        return 1;
    }
    auto connection = api::HandleTable::Instance().Connection(handle);
    if (!connection) {
        std::fprintf(stderr, "no connection behind handle %d\n", handle);
        return 1;
    }

    std::printf("qbxI2C_RegisterRead(0x%02X, 0x%02X), virtual adapter, %d us USB frames, %.1f s each\n", kAddress,
                kRegister, kFrameUs, seconds);
    bool sound = true;
    double at100 = 0;
    struct Speed {
        int code;
        int kHz;
    };
    for (Speed speed : {Speed{0, 100}, Speed{1, 400}, Speed{3, 10}}) {
        if (qbxI2C_Control(handle, speed.code, 7, 1) != 0) {
            std::fprintf(stderr, "cannot set the bus to %d kHz\n", speed.kHz);
            return 1;
        }
        const double busUs = std::ceil((4 * 9 + 3) * 1000.0 / speed.kHz);
        const double periodUs = (std::floor(busUs / kFrameUs) + 2) * kFrameUs;
        const double bound = 1e6 / periodUs;
        double exported = Rate(
            seconds, [&] { return qbxI2C_RegisterRead(handle, kAddress, kRegister) == kValue; }, kFailed);
        if (speed.kHz == 100) {
            at100 = exported;
        }
        char detail[64];
        std::snprintf(detail, sizeof detail, "(%.0f us on the bus, %.0f frames a read)", busUs, periodUs / kFrameUs);
        sound = bench::RateAgainstBound(std::to_string(speed.kHz) + " kHz", exported, bound, 0.9, detail) && sound;
    }
    qbxI2C_Control(handle, 0, 7, 1);
    double polling = Rate(
        seconds,
        [&] {
            std::lock_guard lock(connection->CallMutex());
            return PollingRegisterRead(*connection);
        },
        kFailed);
    std::printf("  10 ms polling reply wait at 100 kHz %8.1f/s: the export is %.2f times as fast (target >= 4): %s\n",
                polling, at100 / polling, at100 >= 4 * polling ? "met" : "NOT met");
    qbxClose(handle);
    return sound ? 0 : 1;
}
