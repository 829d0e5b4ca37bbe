// UART receive throughput: a virtual adapter streams received bytes at the
// link's full rate (54-byte payload packets, one per 1 ms USB frame) while a
// client drains the library-wide receive queue with qbxUART_Read at a fixed
// period. Reports the bytes per second that reached the client and the bytes
// lost to a full queue.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench/BenchSupport.h"
#include "quobrix/quobrix.h"
#include "virtual/SpiUartTargets.h"
#include "virtual/VirtualAdapter.h"

using namespace std::chrono;
using qbx::bench::Clock;

namespace {

struct Outcome {
    long sent = 0;
    long received = 0;
    long mismatched = 0;
    double seconds = 0;
    int reads = 0;
};

Outcome Run(int handle, qbx::virt::VirtualAdapter &adapter, milliseconds period, milliseconds streamFor) {
    long packets = static_cast<long>(duration_cast<milliseconds>(streamFor).count());
    qbx::virt::Bytes bytes(static_cast<size_t>(packets) * 54);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }

    Outcome out;
    out.sent = static_cast<long>(bytes.size());
    Clock::time_point start = Clock::now();
    Clock::time_point lastPacket = qbx::virt::StreamUart(adapter, bytes);
    Clock::time_point lastByte = start;
    size_t next = 0;  // index in bytes the next received byte should match, while nothing was lost
    Clock::time_point tick = start;
    while (Clock::now() < lastPacket + milliseconds(100)) {
        tick += period;
        // The client's own cadence, not a wait for an event.
        std::this_thread::sleep_until(tick);
        int queued = qbxUART_GetRxCount(handle);
        while (queued > 0) {
            uint8_t buffer[255];
            int n = qbxUART_Read(handle, std::min(queued, 255), buffer);
            ++out.reads;
            if (n <= 0) {
                break;
            }
            for (int i = 0; i < n; ++i, ++next) {
                if (next >= bytes.size() || buffer[i] != bytes[next]) {
                    ++out.mismatched;
                }
            }
            out.received += n;
            queued -= n;
            lastByte = Clock::now();
        }
    }
    out.seconds = duration<double>(lastByte - start).count();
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
    qbx::bench::DrainUart();

    std::printf("UART receive through qbxUART_Read, stream of 54 bytes per 1 ms frame (54000 bytes/s offered)\n");
    std::printf("%-14s %10s %10s %12s %8s %8s\n", "read period", "sent", "received", "bytes/s", "lost", "reads");
    int status = 0;
    for (int periodMs : {10, 5, 15, 25}) {
        Outcome o = Run(handle, *adapter, milliseconds(periodMs), seconds(2));
        long lost = o.sent - o.received;
        std::printf("%11d ms %10ld %10ld %12.0f %8ld %8d%s\n", periodMs, o.sent, o.received,
                    o.seconds > 0 ? o.received / o.seconds : 0.0, lost, o.reads,
                    o.mismatched && lost == 0 ? "  (bytes out of order!)" : "");
        if (periodMs == 10 && (lost != 0 || o.mismatched != 0)) {
            status = 1;  // 540 bytes a period fit the 1024-byte queue: nothing may be lost
        }
        qbx::bench::DrainUart();
    }
    qbx::bench::CloseVirtual(handle);
    return status;
}
