#include "firmware/UpdateSequence.h"

#include <cstdio>

#include "diag/Trace.h"
#include "firmware/BuiltInImages.h"
#include "firmware/ImageText.h"
#include "firmware/UpdateState.h"
#include "platform/Files.h"

namespace qbx::firmware {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Larger than any image of the adapter's flash written as text.
constexpr size_t kMaxImageFileBytes = 4u << 20;

bool Fail(UpdateRun &run, int position, const char *message) {
    run.reporter.ReportProgress(position, message);
    return false;
}

// Erases at address; false when refused.
bool Erase(LoaderEngine &engine, uint32_t address) {
    int status = engine.EraseSegment(address);
    if (status != 0) {
        QBX_TRACE("Segment erase at 0x%04X refused (status %d)", address, status);
        return false;
    }
    return true;
}

}  // namespace

bool ConnectLoader(UpdateRun &run) {
    LoaderEngine &engine = run.engine;
    int index = run.reporter.LoaderIndex();
    if (index < 0) {
        QBX_TRACE("The loader of the adapter cannot be told apart from another loader on the bus");
        run.reporter.ReportProgress(0,
                                    "The adapter's loader cannot be told apart from another one: nothing was "
                                    "changed.\r\n");
        return false;
    }
    engine.SetFamily(3);
    engine.SetCom(2);
    char parameters[64];
    std::snprintf(parameters, sizeof parameters, kLoaderParameters, index);
    int status = engine.Initialize(parameters);
    // 3: the engine still holds the device from before the restart.
    return status != 1;
}

namespace {

// One of the waits for the RAM loader: the loader's return may end it, but
// not before the settle time (or the whole wait, when that is shorter).
// A wait set shorter than that ends as soon as the loader is back.
void RamLoaderWait(UpdateReporter &reporter, int milliseconds) {
    if (milliseconds < kRamLoaderSettleMs) {
        reporter.Wait(milliseconds, true);
        return;
    }
    reporter.Wait(kRamLoaderSettleMs, false);
    if (milliseconds > kRamLoaderSettleMs) {
        reporter.Wait(milliseconds - kRamLoaderSettleMs, true);
    }
}

}  // namespace

int StartRamLoader(UpdateRun &run) {
    LoaderEngine &engine = run.engine;
    UpdateReporter &reporter = run.reporter;
    if (!ConnectLoader(run)) {
        return Fail(run, 0, "USB device was unplugged!\r\n");
    }
    ImageSegment first = FirstBlock(ReadImageText(kPasswordText).image, 32);
    ImageSegment second = engine.DefaultPassword();

    reporter.ReportProgress(5, "");
    if (engine.Password(first) != 0) {
        run.massErased = true;
        reporter.ReportProgress(5, "Mass erase occured!\r\n");
        reporter.Wait(BslWaitMs(), false);
        if (engine.Password(second) != 0) {
            return Fail(run, 10, "Password FAILED!\r\n");
        }
    }
    reporter.ReportProgress(10, "Password Sent Successfully\r\n");

    MemoryImage ramLoader = engine.RamLoader();
    char sending[64];
    std::snprintf(sending, sizeof sending, "Sending RAM BSL v%s", engine.RamLoaderVersion().c_str());
    reporter.ReportProgress(20, sending);
    engine.WriteImage(ramLoader, true);
    engine.LoadPC(static_cast<uint32_t>(kRamLoaderStart));
    reporter.ReportProgress(30, sending);
    engine.Close();

    // The RAM loader takes over the device: it drops off the bus and comes
    // back with the same ids. The three waits are its time to do so; its
    // return ends one only after the settle time, as a loader seen back may
    // not take commands at once.
    int wait = BslWaitMs();
    reporter.ReportProgress(35, "");
    RamLoaderWait(reporter, wait);
    reporter.ReportProgress(40, "");
    RamLoaderWait(reporter, wait);
    reporter.ReportProgress(45, "");
    RamLoaderWait(reporter, wait);
    // However short the waits were set, the RAM loader must be back.
    reporter.WaitForLoader(Limits().ramLoaderMs);
    run.start = SteadyClock::now();

    if (!ConnectLoader(run)) {
        return Fail(run, 0, "USB device was unplugged!\r\n");
    }
    if (engine.Password(run.massErased ? second : first) != 0) {
        return Fail(run, 50, "Password FAILED after sending RAM BSL!\r\n");
    }
    if (engine.EraseSegment(kVectorSegment) != 0) {
        return Fail(run, 50, "Failed to erase reset vector\r\n");
    }
    return 1;
}

int EraseImageSegments(LoaderEngine &engine, const MemoryImage &image) {
    if (image.segments.empty()) {
        return 0;
    }
    uint32_t running = image.segments.front().address;
    if (!Erase(engine, running)) {
        return 1;
    }
    for (size_t run = 0; run < image.segments.size(); ++run) {
        const ImageSegment &segment = image.segments[run];
        if (run > 0) {
            // Just past the previous run, then the start of this one.
            if (!Erase(engine, running)) {
                return 1;
            }
            running = segment.address;
            if (!Erase(engine, running)) {
                return 1;
            }
        }
        uint32_t counted = 0;
        uint32_t lineStart = 0;
        for (uint32_t lineEnd : segment.lineEnds) {
            running += lineEnd - lineStart;
            counted += lineEnd - lineStart;
            lineStart = lineEnd;
            if (counted >= static_cast<uint32_t>(kEraseStep)) {
                counted = 0;
                // The next segment.
                if (!Erase(engine, running)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}

int VerifyImage(LoaderEngine &engine, const MemoryImage &image) {
    for (const ImageSpan &block : image.Blocks(kVerifyBlockLimit)) {
        uint16_t device = 0;
        int status = engine.CrcCheck(block.address, static_cast<int>(block.bytes.size()), &device);
        if (status != 0) {
            QBX_TRACE("CRC check of 0x%04X, %d bytes failed (status %d)", block.address,
                      static_cast<int>(block.bytes.size()), status);
            return -1;
        }
        uint16_t host = Crc16(block.bytes.data(), block.bytes.size());
        if (device != host) {
            QBX_TRACE("CRC of 0x%04X, %d bytes: device 0x%04X, image 0x%04X", block.address,
                      static_cast<int>(block.bytes.size()), device, host);
            return 1;
        }
    }
    return 0;
}

int RestartApplication(UpdateRun &run) {
    run.reporter.ReportProgress(90, "Resetting Device...\r\nStarting application\r\n");
    const MemoryImage restart = ReadImageText(kRestartText).image;
    if (run.engine.WriteImage(restart, true) == 0) {
        run.engine.WriteImage(restart, true);
    }
    return 1;
}

int RunFirmwareUpdate(UpdateRun &run, const MemoryImage &image) {
    UpdateReporter &reporter = run.reporter;
    LoaderEngine &engine = run.engine;
    reporter.ReportProgress(-1, "");
    if (!StartRamLoader(run)) {
        engine.Close();
        reporter.ReportProgress(50, "Unsuccessful in starting the BSL. Restarting. \r\n");
        if (!StartRamLoader(run)) {
            return 0;
        }
    }

    // The image goes in with its reset vector still erased, and is verified
    // so; only then the reset vector is written and verified. An update cut
    // short anywhere leaves an adapter that starts in its loader.
    const MemoryImage master = WithoutResetVector(image);
    const MemoryImage resetVector = ResetVectorOf(image);

    if (!run.massErased) {
        reporter.ReportProgress(55, "Erasing memory segments \r\n");
        if (EraseImageSegments(engine, master) != 0) {
            return Fail(run, 57, "Erasing memory segments Failed \r\n");
        }
    }
    reporter.ReportProgress(60, "Sending Quobrix code\r\n");
    engine.WriteImage(master, true);
    reporter.ReportProgress(65, "Firmware Sent\r\n");
    if (VerifyImage(engine, master) != 0) {
        return Fail(run, 75, "Memory verification error\r\n");
    }
    reporter.ReportProgress(75, "Memory successfully verified\r\n");

    run.end = SteadyClock::now();
    run.elapsedMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(run.end - run.start).count());
    char total[64];
    std::snprintf(total, sizeof total, "Total programming time is %dms ", run.elapsedMs);
    reporter.ReportProgress(75, total);

    reporter.ReportProgress(80, "Sending reset vectors\r\n");
    engine.WriteImage(resetVector, true);
    reporter.ReportProgress(85, "Reset vector sent\r\n");
    if (VerifyImage(engine, resetVector) != 0) {
        return Fail(run, 90, "Interrupt reset verification error\r\n");
    }
    reporter.ReportProgress(90, "Interrupt reset successfully verified\r\n");
    RestartApplication(run);
    reporter.ReportProgress(100, "Done!");
    return 1;
}

std::string LoadFirmwareFile(const std::string &path, MemoryImage &image) {
    image = MemoryImage{};
    std::string file;
    // Read only: a link to a regular file (packaging may link the files of
    // the folder) is followed; a FIFO or a device is refused without a wait.
    if (!platform::ReadWholeFile(path, file, kMaxImageFileBytes)) {
        return "The firmware file " + path + (platform::PathExists(path) ? " cannot be read." : " cannot be opened.");
    }
    // Text mode: CR LF line ends read as LF.
    std::string text;
    text.reserve(file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') {
            continue;
        }
        text.push_back(file[i]);
    }
    ImageRead read = ReadImageText(text);
    std::string why = CheckFirmwareImage(read);
    if (!why.empty()) {
        return "The firmware file " + path + " cannot be used: " + why + ".";
    }
    image = std::move(read.image);
    return "";
}

}  // namespace qbx::firmware
