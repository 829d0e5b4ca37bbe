// The update of an adapter that sits in its bootstrap loader: password, RAM
// loader, erase, write and verify of the firmware image, the reset vector
// last, restart. Runs on the thread of the dialog that shows its progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "firmware/ImageSegment.h"
#include "firmware/LoaderEngine.h"

namespace qbx::firmware {

// What a run needs from the dialog that shows it.
class UpdateReporter {
public:
    virtual ~UpdateReporter() = default;
    // Position -1 empties the message list; otherwise a non-empty message is
    // appended. The bar moves to the position; pending input is handled.
    virtual void ReportProgress(int position, const std::string &message) = 0;
    // One of the sequence's waits for the loader (milliseconds). With
    // loaderReturn the wait ends early once the loader, having dropped off
    // the bus, is back; returns whether it was seen back.
    virtual bool Wait(int milliseconds, bool loaderReturn) = 0;
    // Waits until the loader is on the bus, at most milliseconds; false when
    // it is not.
    virtual bool WaitForLoader(int milliseconds) = 0;
    // The index (among the loaders listed) of the loader this adapter
    // became; -1 when it cannot be told apart from another one.
    virtual int LoaderIndex() { return 0; }
};

// The loader's identity and the texts of the sequence.
constexpr uint16_t kLoaderVendorId = 0x2047;
constexpr uint16_t kLoaderProductId = 0x0200;
// The loader's parameters, with the index of the device to open.
constexpr const char *kLoaderParameters = "PID=0x200,VID=0x2047,DEVICEINDEX=%d";
// The Part of each RAM-loader wait that the loader's return cannot shorten
// (a shorter configured wait is taken as it is).
constexpr int kRamLoaderSettleMs = 2000;
constexpr const char *kPasswordText =
    "@FFE0 \r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
    "\r\nq";
constexpr const char *kRestartText = "@0120\r\nA5 02 \r\nq";
constexpr uint32_t kVectorSegment = 0xFFFF;
constexpr int kEraseStep = 512;
constexpr int kVerifyBlockLimit = 5000;

// The state of one run.
struct UpdateRun {
    UpdateReporter &reporter;
    LoaderEngine &engine;
    bool massErased = false;
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point end{};
    int elapsedMs = 0;
};

// 1 on success, 0 on failure. image is the firmware image, read and checked.
int RunFirmwareUpdate(UpdateRun &run, const MemoryImage &image);

// The steps, each with its messages (1 success, 0 failure).
int StartRamLoader(UpdateRun &run);
// Family 3 over USB to the loader this adapter became; fails when the loader
// is not found (status 1) or cannot be told apart from another one.
bool ConnectLoader(UpdateRun &run);
// Erases the segments the image writes: at the start of each run, every 512
// bytes of a run (counted in whole lines) and just past its end. 0, or 1
// when an erase was refused.
int EraseImageSegments(LoaderEngine &engine, const MemoryImage &image);
// 0 when the device's CRC of every block matches the host's, 1 at the first
// mismatch, -1 when a CRC command fails.
int VerifyImage(LoaderEngine &engine, const MemoryImage &image);
int RestartApplication(UpdateRun &run);

// Reads an image file whole into segments and checks it. Empty on success,
// else a text that says why the file cannot be used (image left empty).
std::string LoadFirmwareFile(const std::string &path, MemoryImage &image);

}  // namespace qbx::firmware
