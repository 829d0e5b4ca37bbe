// The virtual adapter's SPI master (a loopback slave unless a test installs
// another) and UART (written bytes echoed back on the receive line, paced at
// the line's baud rate).
#include "virtual/SpiUartTargets.h"

#include <algorithm>

#include "link/Commands.h"
#include "link/UartBaud.h"
#include "quobrix/quobrix.h"
#include "virtual/BusTime.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt {
namespace {

using namespace qbx::link;

constexpr size_t kSpiMaxReply = kMaxPayload - 1;  // behind the count byte
constexpr int kUartBitsPerByte = 10;              // start, 8 data, stop

// Until a control arrives settings is empty, and without a responder the slave loops the bytes
// back.
struct SpiState {
    Bytes settings;
    SpiResponder responder;
};

// Two limits pace the receive line separately: lineFree follows the baud rate, nextPacket the USB
// frames.
struct UartState {
    Bytes control;
    int baud = UartBaudRate(0);
    bool receiverOn = true;
    bool loopback = true;
    uint16_t mode = 0;
    Clock::time_point lineFree{};    // the receive line carries a byte until then
    Clock::time_point nextPacket{};  // one payload packet per frame
};

// Queues bytes for the host: each packet at the frame after its bytes are in,
// never two in one frame, at most 54 bytes each. doneAt(k) is when byte k has
// arrived.
template <class DoneAt>
Clock::time_point QueueUartPackets(VirtualAdapter &a, UartState &uart, const Bytes &bytes, DoneAt doneAt) {
    Clock::time_point due{};
    size_t i = 0;
    while (i < bytes.size()) {
        // The packet is timed by its first byte, then held back if an earlier packet has taken
        // that frame.
        due = std::max(a.NextFrame(doneAt(i)), uart.nextPacket);
        size_t j = i + 1;
        // Later bytes join if they are in by the time the packet leaves, so doneAt must not
        // decrease with k. A packet has at least one byte, which keeps the outer loop moving. At
        // 9600 baud a byte takes about 1.04 ms, so with 1 ms frames each travels alone.
        while (j < bytes.size() && j - i < kMaxPayload && doneAt(j) <= due) {
            ++j;
        }
        a.Emit(due, PacketPld, Cmd_UART_Read,
               Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(j)));
        // Kept in the state, not in a local, so that the packets of two separate writes do not
        // share a frame either.
        uart.nextPacket = a.NextFrame(due);
        i = j;
    }
    return due;
}

void Echo(VirtualAdapter &a, UartState &uart, const Bytes &bytes, Clock::time_point start) {
    if (bytes.empty() || uart.baud <= 0) {
        return;
    }
    // A write made while earlier bytes are still on the line queues behind them.
    start = std::max(start, uart.lineFree);
    // 9600 baud gives 1041666 ns per byte. The product is 10^10, hence the 64-bit constant, and
    // the check above keeps a zero rate out of the division.
    auto byteTime = std::chrono::nanoseconds(1'000'000'000LL * kUartBitsPerByte / uart.baud);
    auto doneAt = [&](size_t k) { return start + byteTime * static_cast<long>(k + 1); };
    QueueUartPackets(a, uart, bytes, doneAt);
    uart.lineFree = doneAt(bytes.size() - 1);
}

void Install(VirtualAdapter &adapter) {
    // Stored whatever its length; a control of fewer than 8 bytes leaves SPI_WriteAndRead on the
    // default divider.
    adapter.Handle(Cmd_SPI_Control, [](VirtualAdapter &a, const Request &request, Reply &) {
        a.State<SpiState>().settings = request.payload;
    });
    adapter.Handle(Cmd_SPI_WriteAndRead, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        // The count byte must be known to exist before it is used in the second check.
        if (!PayloadHolds(request, 1, reply) || !PayloadHolds(request, 1u + request.payload[0], reply)) {
            return;
        }
        Bytes out(request.payload.begin() + 1, request.payload.begin() + 1 + request.payload[0]);
        SpiState &spi = a.State<SpiState>();
        Bytes in = spi.responder ? spi.responder(out) : out;
        // Cut before the count byte is written, so that the count matches the bytes that follow
        // it.
        if (in.size() > kSpiMaxReply) {
            in.resize(kSpiMaxReply);
        }
        // DivHi and DivLo of the control; the adapter starts at 1 MHz.
        int divider = spi.settings.size() >= 8 ? spi.settings[6] << 8 | spi.settings[7] : 8;
        // The clock runs for the bytes shifted out, however many the responder returns.
        a.AddBusTime(reply, SpiTime(out.size(), SpiClockHz(divider)));
        reply.payload.push_back(static_cast<uint8_t>(in.size()));
        reply.payload.insert(reply.payload.end(), in.begin(), in.end());
    });

    adapter.Handle(Cmd_UART_Control, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 6, reply)) {
            return;
        }
        UartState &uart = a.State<UartState>();
        int code = request.payload[0];
        // Tested before the rate lookup, as this code is not a rate. The last baud rate is kept.
        if (code == kUartReceiverOff) {
            uart.receiverOn = false;
        } else if (UartBaudRate(code) > 0) {
            uart.baud = UartBaudRate(code);
            uart.receiverOn = true;
        } else {
            // Returns before control is stored, so a refused command changes nothing.
            reply.status = ERR_PARAM_OUT_OF_RANGE;
            return;
        }
        uart.control = request.payload;
    });
    adapter.Handle(Cmd_UART_Write, [](VirtualAdapter &a, const Request &request, Reply &) {
        UartState &uart = a.State<UartState>();
        if (uart.loopback && uart.receiverOn) {
            // Paced from the request's own time and not from the clock, so a late thread does not
            // shift the echo.
            Echo(a, uart, request.payload, request.time);
        }
    });
    adapter.Handle(Cmd_UART_SetMode, [](VirtualAdapter &a, const Request &request, Reply &reply) {
        if (!PayloadHolds(request, 2, reply)) {
            return;
        }
        a.State<UartState>().mode = static_cast<uint16_t>(request.payload[0] << 8 | request.payload[1]);
    });
}

}  // namespace

void InstallSpiUartTargets(VirtualAdapter &adapter) { Install(adapter); }

void SetSpiResponder(VirtualAdapter &adapter, SpiResponder responder) {
    adapter.WithLock([&](VirtualAdapter &a) { a.State<SpiState>().responder = std::move(responder); });
}

UartView Uart(VirtualAdapter &adapter) {
    return adapter.WithLock([](VirtualAdapter &a) {
        const UartState &uart = a.State<UartState>();
        UartView view;
        view.control = uart.control;
        view.baud = uart.baud;
        view.receiverOn = uart.receiverOn;
        view.loopback = uart.loopback;
        view.mode = uart.mode;
        return view;
    });
}

// Affects later writes only; echoes already emitted are still delivered.
void SetUartLoopback(VirtualAdapter &adapter, bool on) {
    adapter.WithLock([&](VirtualAdapter &a) { a.State<UartState>().loopback = on; });
}

Clock::time_point StreamUart(VirtualAdapter &adapter, const Bytes &bytes) {
    return adapter.WithLock([&](VirtualAdapter &a) {
        UartState &uart = a.State<UartState>();
        Clock::time_point now = Clock::now();
        if (!uart.receiverOn) {
            return now;
        }
        // Every byte counts as arrived now, so the frames alone set the pace: 120 bytes go out as
        // 54, 54 and 12. The baud rate and lineFree play no part.
        return QueueUartPackets(a, uart, bytes, [&](size_t) { return now; });
    });
}

}  // namespace qbx::virt
