// The frame limits of the virtual adapter's timing model, which nothing above
// it can beat: one output report and one input report a 1 ms frame.
//  - Requests kept in flight on a host session of the device itself (no
//    library): replies per second against 1000/s, for 1 to 4 requests of
//    distinct command codes in flight.
//  - An ADC stream at the link's full rate beside a thread of register reads
//    through the library: the input reports per second of both (stream
//    packets and replies) against 1000/s.
//
//     bench_frames [seconds per measurement, default 1]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "link/Commands.h"
#include "link/Packet.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;

namespace {

constexpr int kFrameUs = 1000;
constexpr double kReportsPerSecond = 1e6 / kFrameUs;

// Replies per second with inFlight requests kept outstanding.
double InFlight(virt::VirtualAdapter &adapter, int inFlight, double seconds) {
    const uint8_t codes[] = {link::Cmd_FirmwareVersion_Read, link::Cmd_Status_GetControllerType,
                             link::Cmd_GetErrorList, link::Cmd_FirmwareVersion_Read};
    auto session = std::make_shared<virt::HostSession>(
        std::static_pointer_cast<virt::UsbDevice>(virt::VirtualBus::Instance().Find(adapter.SerialNumber())));
    std::mutex mutex;
    std::condition_variable answered;
    long replies = 0;
    session->Pump([&](const virt::Bytes &) {
        std::lock_guard lock(mutex);
        ++replies;
        answered.notify_all();
    });
    long sent = 0;
    auto start = bench::Clock::now();
    auto end = start + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(seconds));
    while (bench::Clock::now() < end) {
        {
            std::unique_lock lock(mutex);
            answered.wait(lock, [&] { return sent - replies < inFlight; });
        }
        // Distinct codes among those in flight, as replies are matched by code.
        virt::Bytes report = virt::ApplicationFirmware::MakeReport(link::PacketCmd, codes[sent % inFlight], {},
                                                                   static_cast<uint8_t>(sent), 0);
        if (session->Write(report.data(), report.size(), 1000) <= 0) {
            std::fprintf(stderr, "a write failed\n");
            std::exit(1);
        }
        ++sent;
    }
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(1), [&] { return replies == sent; });
    double rate = static_cast<double>(replies) / bench::Seconds(bench::Clock::now() - start);
    lock.unlock();
    session.reset();
    return rate;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = bench::SecondsArgument(argc, argv, 1.0);
    bench::TempHome home;
    const std::string adapters = bench::FramedAdapter("QBFRAME1", kFrameUs, "queue=4");
    std::string error;
    if (!virt::VirtualBus::Instance().Reset(adapters, &error)) {
        std::fprintf(stderr, "virtual adapter: %s\n", error.c_str());
        return 1;
    }
    auto adapter = virt::VirtualBus::Instance().Find("QBFRAME1");
    bool sound = true;
    std::printf("requests in flight on a host session, %d us frames, queue of 4, %.1f s each:\n", kFrameUs, seconds);
    for (int inFlight : {1, 2, 4}) {
        double rate = InFlight(*adapter, inFlight, seconds);
        // One in flight waits for each reply: two frames a request.
        double bound = inFlight == 1 ? kReportsPerSecond / 2 : kReportsPerSecond;
        sound =
            bench::RateAgainstBound(std::to_string(inFlight) + " in flight", rate, bound, 0.9, "(replies)") && sound;
    }

    int handle = bench::OpenVirtual(adapters.c_str(), "QBFRAME1");
    if (handle <= 0) {
        std::fprintf(stderr, "cannot open the virtual adapter\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {  // register reads for as long as the stream runs
        while (!stop) {
            if (qbxI2C_RegisterRead(handle, 0x50, 0x00) >= 0) {
                ++reads;
            }
        }
    });
    // The largest acquisition at 1 us (about 2.4 s at the link's rate): the
    // adapter has a stream packet for every frame, and replies to send too.
    // Its input reports are counted over a second in the middle.
    constexpr int kSamples = 65535;
    auto device = virt::VirtualBus::Instance().Find("QBFRAME1");
    if (qbxADC_Acquire(handle, 1, kSamples) != 0) {
        std::fprintf(stderr, "qbxADC_Acquire failed\n");
        return 1;
    }
    static unsigned short samples[4096];
    auto drainFor = [&](double s) {
        auto until = bench::Clock::now() +
                     std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(s));
        while (bench::Clock::now() < until) {
            if (qbxADC_GetData(handle, 0, 4096, samples) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the client's own cadence
            }
        }
    };
    drainFor(0.2);
    uint64_t sent0 = device->InputReportsSent();
    long reads0 = reads;
    auto start = bench::Clock::now();
    drainFor(1.0);
    double elapsed = bench::Seconds(bench::Clock::now() - start);
    double sent = static_cast<double>(device->InputReportsSent() - sent0);
    long readsDone = reads - reads0;
    stop = true;
    reader.join();
    bench::CloseVirtual(handle);
    double perSecond = sent / elapsed;
    std::printf("ADC stream beside %ld register reads in %.3f s:\n", readsDone, elapsed);
    std::printf("  input reports the adapter sent %7.1f/s   bound %6.0f/s (one a frame)\n", perSecond,
                kReportsPerSecond);
    sound = bench::CheckBound("input reports of stream and replies", perSecond / kReportsPerSecond, 0.0) && sound;
    return sound ? 0 : 1;
}
