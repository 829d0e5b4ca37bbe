// qbx spi xfer: shift bytes out, print the bytes shifted in.
#include <memory>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {
namespace {

constexpr size_t kSpiChunk = 53;     // bytes one qbxSPI_WriteAndRead shifts
constexpr int kSpiSourceKHz = 8000;  // the clock the divider divides

struct SpiArgs {
    std::vector<std::string> bytes;
    int mode = 0;
    bool lsbFirst = false;
    int speedKHz = 1000;
    bool csPerByte = false;
    bool csActiveHigh = false;
    int csPin = 0;  // a GPIO pin as chip select; 0: the adapter's own
};

void Xfer(const SpiArgs &a) {
    std::vector<uint8_t> data = ParseBytes(a.bytes);
    if (data.empty()) {
        UsageError("give the bytes to shift out");
    }
    if (a.speedKHz < 1 || a.speedKHz > kSpiSourceKHz) {
        UsageError("--speed: 1 to 8000 kHz");
    }
    int divider = (kSpiSourceKHz + a.speedKHz - 1) / a.speedKHz;
    Adapter adapter;
    int h = adapter.Handle();
    Check(qbxSPI_Control(h, a.mode & 1, a.mode >> 1, a.lsbFirst ? 1 : 0, 0, a.csPerByte ? 1 : 0,
                         a.csActiveHigh ? 1 : 0, divider >> 8, divider & 0xff),
          "setting up SPI");
    // Longer transfers go in pieces, and the adapter's chip select rises
    // between them; a chip select on a GPIO pin stays active across all.
    GpioPins levels{};
    int active = a.csActiveHigh ? 1 : 0;
    if (a.csPin > 0) {
        levels = ReadGpioStates(h);
        levels[a.csPin - 1] = 1 - active;  // inactive before it drives
        WriteGpioStates(h, levels);
        GpioPins functions{};
        functions[a.csPin - 1] = 1;
        WriteGpioFunctions(h, functions);
        levels[a.csPin - 1] = active;
        WriteGpioStates(h, levels);
    }
    std::vector<uint8_t> in = data;
    Split(in.size(), kSpiChunk, [&](size_t offset, size_t n) {
        int got = Check(qbxSPI_WriteAndRead(h, static_cast<int>(n), in.data() + offset), "SPI transfer");
        if (static_cast<size_t>(got) != n) {
            throw ToolError(kExitDevice,
                            "the adapter shifted " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
        }
    });
    if (a.csPin > 0) {
        levels[a.csPin - 1] = 1 - active;
        WriteGpioStates(h, levels);
    }
    if (Globals().json) {
        PrintLine(JsonObject().Add("sent", data).Add("received", in).Str());
    } else {
        PrintLine(HexBytes(in));
    }
}

}  // namespace

void AddSpiCommands(Command app) {
    auto spi = app.add_subcommand("spi", "SPI master");
    spi.require_subcommand(1);
    auto a = std::make_shared<SpiArgs>();
    auto xfer = spi.add_subcommand("xfer",
                                   "Shift bytes out and print the bytes shifted in. The adapter shifts at most 53 "
                                   "bytes at a time: a longer transfer goes in pieces, and the adapter's chip select "
                                   "rises between them (a flash read would break there); --cs-pin holds a GPIO pin "
                                   "active across the whole transfer instead");
    xfer.add_option("bytes", a->bytes, "Bytes to send (0x9f 0 0, or 9f:00:00)").required();
    xfer.add_option("--mode", a->mode, "SPI mode 0 to 3 (clock polarity and phase)").range(0, 3);
    xfer.add_flag("--lsb-first", a->lsbFirst, "Least significant bit first");
    xfer.add_option("--speed", a->speedKHz, "Clock in kHz (8000 divided by a whole number; default 1000)");
    xfer.add_flag("--cs-per-byte", a->csPerByte, "Pulse chip select for every byte");
    xfer.add_flag("--cs-active-high", a->csActiveHigh, "Chip select is active high");
    xfer.add_option("--cs-pin", a->csPin,
                    "GPIO pin 1 to 13 as chip select, active from the first byte to the last (the pin becomes an "
                    "output, the other pins inputs)")
        .range(1, kGpioPins);
    xfer.footer(
        "Examples: qbx spi xfer 0x9f 0 0 0 --mode 0 --speed 1000\n"
        "          qbx spi xfer 0x03 0 0 0 $(printf '0 %.0s' $(seq 256)) --cs-pin 5   (reads 256 bytes of a flash)");
    xfer.callback([a] { Xfer(*a); });
}

}  // namespace qbx::tool
