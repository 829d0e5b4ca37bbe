/*
 * Puts a BslLoader behind USB reports as one of the virtual adapter's firmwares. Each output
 * report is unpacked into a command frame, and each reply goes back in an input report timed by
 * the flash work done. A restart or a RAM loader start re-enumerates the device, and OnStart then
 * resets the loader to match. MakeBootstrapLoader builds the object from the adapter's options.
 */
#include "virtual/BslUsbFirmware.h"

#include <algorithm>

#include "virtual/VirtualAdapter.h"

namespace qbx::virt {
namespace {

constexpr uint8_t kReportId = 0x3F;
constexpr size_t kReportLength = 64;
// Keep the list of received reports bounded in long runs (benchmarks).
constexpr size_t kReportsKept = 4096;

}  // namespace

BslUsbFirmware::BslUsbFirmware(std::optional<FirmwareVersion> programmed, BslFlashTiming flash, bool fullRom)
    : loader_(3) {
    // Three bytes of a report are taken by its id, the length and the reply's kind, which leaves
    // 61 for data.
    loader_.SetMaxReplyData(static_cast<int>(kReportLength - 3));
    loader_.SetFlashTiming(flash);
    loader_.SetRomOnlyLoads(!fullRom);
    if (programmed) {
        const uint8_t record[] = {
            'Q', 'B', 'X', 'V', (*programmed)[0], (*programmed)[1], (*programmed)[2], (*programmed)[3], 0x01, 0x03};
        for (size_t i = 0; i < sizeof record; ++i) {
            loader_.Poke(BslMemoryMap::kVersionRecord + static_cast<int>(i), record[i]);
        }
        // Fills the vectors low byte first: 0x4410 for reset, 0x4420 for the others. This also
        // sets the password, which is the 32 bytes from 0xFFE0, and marks the image as bootable.
        // Without a programmed version all of it stays 0xFF.
        for (int address = 0xFFD2; address < 0x10000; address += 2) {
            loader_.Poke(address, address == BslMemoryMap::kResetVector ? 0x10 : 0x20);
            loader_.Poke(address + 1, 0x44);
        }
    }
    loader_.SetEvents({[this] {
                           // Remembered until OnStart, which must keep RAM for this start but
                           // clear it for any other.
                           ramLoaderStarting_ = true;
                           if (device_) {
                               device_->Reenumerate(Firmware::Loader, restartDelay_);
                           }
                       },
                       [this](bool inLoader, std::array<uint8_t, 4> version) {
                           if (!device_) {
                               return;
                           }
                           if (inLoader) {
                               device_->Reenumerate(Firmware::Loader, restartDelay_);
                           } else {
                               // Booting the application takes the longer of the two delays.
                               device_->Reenumerate(Firmware::Application, std::max(restartDelay_, applicationDelay_),
                                                    version);
                           }
                       }});
}

void BslUsbFirmware::OnStart(Device &, const std::optional<FirmwareVersion> &) {
    queue_.Clear();
    // The flag is used once, so a later start without a jump to the RAM loader begins from ROM.
    loader_.Reset(ramLoaderStarting_);
    ramLoaderStarting_ = false;
}

void BslUsbFirmware::OnOutputReport(Device &device, const uint8_t *report, size_t length, Clock::time_point at) {
    // Once the list is full, new reports are no longer recorded but are still carried out.
    if (reports_.size() < kReportsKept) {
        reports_.emplace_back(report, report + length);
    }
    // The size test comes first, so length - 2 cannot wrap around. Bytes after the stated count
    // are padding and ignored.
    if (length < 2 || report[0] != kReportId || report[1] > length - 2) {
        return;  // not a loader frame
    }
    BslBytes frame(report + 2, report + 2 + report[1]);
    // Set only while the command runs, because the event handlers are called from inside it and
    // need the device.
    device_ = &device;
    std::vector<BslBytes> replies = loader_.Command(frame);
    device_ = nullptr;
    // Taken even when there is no reply, so the flash time of a fast write is counted too.
    Clock::time_point due = queue_.Take(at, loader_.LastWork());
    for (const BslBytes &reply : replies) {
        BslReplyFault fault = loader_.TakeReplyFault();
        if (fault == BslReplyFault::Drop) {
            continue;
        }
        Bytes input(kReportLength, 0);
        input[0] = kReportId;
        input[1] = static_cast<uint8_t>(reply.size());
        std::copy(reply.begin(), reply.end(), input.begin() + 2);
        // Byte 3 is the one after the kind, so a success message 0x00 turns into 0x01.
        if (fault == BslReplyFault::Corrupt && reply.size() > 1) {
            input[3] ^= 0x01;  // a message code, or the first data byte
        }
        // Each reply starts from the previous one's time, which keeps a split read in order.
        due = device.NextFrame(due);
        device.SendReport(due, std::move(input));
    }
}

std::unique_ptr<FirmwareBehaviour> MakeBootstrapLoader(const AdapterOptions &options) {
    std::optional<FirmwareVersion> programmed;
    // An adapter that starts in its loader gets blank flash: no version record and an erased reset
    // vector.
    if (!options.loader) {
        programmed =
            FirmwareVersion{options.firmware[0], options.firmware[1], options.firmware[2], options.firmware[3]};
    }
    BslFlashTiming flash;
    if (options.FlashTimeOn()) {
        flash.segmentErase = std::chrono::microseconds(options.segmentEraseUs);
        flash.massErase = std::chrono::microseconds(options.massEraseUs);
        flash.programWord = std::chrono::microseconds(options.programWordUs);
    }
    auto loader = std::make_unique<BslUsbFirmware>(programmed, flash, options.fullRomLoader);
    loader->SetApplicationRestartDelay(std::chrono::milliseconds(options.reenumerateMs));
    return loader;
}

}  // namespace qbx::virt
