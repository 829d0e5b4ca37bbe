// A whole firmware update of an adapter with other firmware (the open
// path's single-device loader writing the built-in image) against the
// virtual adapter at its default timing model, once with the sequence's
// waits at 0 and once at their 2000 ms, beside the bound the model cannot
// beat for the same run: one output report a frame and one input report a
// frame, so every answered command takes its report's frame, then its
// reply's frame after the flash work it asks for (segment erase, mass erase),
// and every unanswered one (fast writes, the RAM loader's start) one frame
// (programming a 48-byte block takes less); the model's 200 ms
// re-enumeration of the RAM loader; the mass erase of a refused password and
// the wait after it. The waits for the RAM loader are the library's choice,
// not the model's, and are not in the bound. The adapter's restart is timed
// as its own step.
//
//     bench_firmware_update [waits in ms for the second run, default 2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "firmware/BuiltInImages.h"
#include "firmware/DialogView.h"
#include "firmware/ImageText.h"
#include "firmware/UpdateState.h"
#include "quobrix/quobrix.h"
#include "virtual/BslUsbFirmware.h"

using namespace qbx;
using namespace qbx::firmware;

namespace {

constexpr double kFrameMs = 1.0;
constexpr double kReenumerationMs = 200.0;  // the virtual loader's restart delay

// Presses Update Firmware once offered, Close once done; notes when each
// message of the run arrives.
class BenchView : public DialogView {
public:
    std::map<std::string, bench::Clock::time_point> at;
    bool updateShown = false;
    bool pressed = false;
    bench::Clock::time_point pressedAt;
    long long bytes = 0;  // the dialog's own throughput line
    int throughputMs = 0;

    void Open(int, const std::string &) override {}
    void Close(int) override {}
    void SetText(int, int, const std::string &) override {}
    void Show(int dialog, int control, bool visible, int) override {
        if (dialog == dlg::kLoader && control == dlg::kUpdateButton) {
            updateShown = visible;
        }
    }
    void Enable(int, int, bool) override {}
    void ClearList(int, int) override {}
    void AddRow(int dialog, int control, int, const std::string &text) override {
        if (dialog == dlg::kLoader && control == dlg::kMessages && !at.count(text)) {
            at[text] = bench::Clock::now();
        }
    }
    void Select(int, int, int) override {}
    void Throughput(int, long long b, int ms) override {
        bytes = b;
        throughputMs = ms;
    }
    void SetProgress(int, int, int) override {}
    void Picture(int, int, const std::string &) override {}
    void Notice(int, const std::string &, const std::string &) override {}
    DialogInput Wait(int dialog, int milliseconds) override {
        DialogInput press;
        press.kind = DialogInput::Press;
        if (dialog == dlg::kLoader && updateShown && !pressed) {
            pressed = true;
            pressedAt = bench::Clock::now();
            press.control = dlg::kUpdateButton;
            return press;
        }
        if (dialog == dlg::kLoader && pressed && !updateShown) {
            press.control = dlg::kClose;
            return press;
        }
        if (milliseconds > 0) {
            // The dialog's idle time until its next timer tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        }
        return {};
    }
    double Ms(const std::string &from, const std::string &to) const {
        return std::chrono::duration<double, std::milli>(at.at(to) - at.at(from)).count();
    }
};

// The write step's reports: the built-in image in blocks of 48 bytes.
double ImageBlocks() {
    size_t size = 0;
    return static_cast<double>(CutIntoBlocks(JoinFirmwareImage(size).get(), 48).size());
}

int Yes(void *, const char *, const char *, int buttons) {
    return buttons == QBX_PROMPT_YESNO ? QBX_ANSWER_YES : QBX_ANSWER_OK;
}

struct Run {
    double sequenceMs = 0;        // Update Firmware to "Done!"
    double writeMs = 0;           // "Sending Quobrix code" to "Firmware Sent"
    double restartMs = 0;         // "Done!" to the adapter listed again
    double boundMs = 0;           // the timing model's
    double flashMs = 0;           // the flash work in it
    std::map<int, int> commands;  // loader command code -> count
    int reports = 0;
    int replies = 0;
    double dialogRate = 0;  // bytes/s, as the dialog shows it
};

Run Update(int waitMs) {
    std::string error;
    if (!virt::VirtualBus::Instance().Reset("QBBENCH:fw=2.6.2.28", &error)) {
        std::fprintf(stderr, "virtual adapter: %s\n", error.c_str());
        std::exit(1);
    }
    auto adapter = virt::VirtualBus::Instance().Find("QBBENCH");
    SetBslWaitMs(waitMs);
    BenchView view;
    SetViewForTesting(&view);
    qbxSuppressFirmwareCheck(0);
    int handle = qbxOpen("QBBENCH");
    auto back = bench::Clock::now();
    SetViewForTesting(nullptr);
    if (handle <= 0 || !view.at.count("Done!")) {
        std::fprintf(stderr, "the update failed (qbxOpen %d)\n", handle);
        std::exit(1);
    }
    qbxClose(handle);

    Run run;
    run.sequenceMs = std::chrono::duration<double, std::milli>(view.at.at("Done!") - view.pressedAt).count();
    run.writeMs = view.Ms("Sending Quobrix code\r\n", "Firmware Sent\r\n");
    run.restartMs = std::chrono::duration<double, std::milli>(back - view.at.at("Done!")).count();
    run.dialogRate = view.throughputMs > 0 ? 1000.0 * static_cast<double>(view.bytes) / view.throughputMs : 0;
    adapter->WithLock([&](virt::VirtualAdapter &a) {
        auto *loader = dynamic_cast<virt::BslUsbFirmware *>(a.Loader());
        for (uint8_t code : loader->Loader().Received()) {
            ++run.commands[code];
        }
    });
    for (const auto &[code, count] : run.commands) {
        run.reports += count;
        // Fast writes and the start of code are not answered.
        if (code != 0x1B && code != 0x17) {
            run.replies += count;
        }
    }
    int refused = view.at.count("Mass erase occured!\r\n") ? 1 : 0;
    const virt::AdapterOptions options = adapter->Options();
    auto count = [&](int code) { return run.commands.count(code) ? run.commands.at(code) : 0; };
    run.flashMs = (count(0x12) * options.segmentEraseUs + (count(0x15) + refused) * options.massEraseUs) / 1000.0;
    int unanswered = run.reports - run.replies;
    run.boundMs = (2 * run.replies + unanswered) * kFrameMs + run.flashMs + refused * waitMs + kReenumerationMs;
    return run;
}

const char *Name(int code) {
    switch (code) {
    case 0x11:
        return "password";
    case 0x12:
        return "segment erase";
    case 0x16:
        return "CRC check";
    case 0x17:
        return "load PC (RAM loader)";
    case 0x1B:
        return "fast write (RAM loader, image, reset vector, restart)";
    default:
        return "other";
    }
}

bool Print(const char *title, const Run &run, bool waitsZero) {
    std::printf("%s\n", title);
    for (const auto &[code, count] : run.commands) {
        bool answered = code != 0x1B && code != 0x17;
        std::printf("  0x%02X %-55s %4d reports %4d frames\n", code, Name(code), count, answered ? 2 * count : count);
    }
    std::printf("  bound         %9.1f ms (%d reports, %d replies, %.0f ms flash work, %.0f ms re-enumeration)\n",
                run.boundMs, run.reports, run.replies, run.flashMs, kReenumerationMs);
    std::printf("  measured      %9.1f ms\n", run.sequenceMs);
    double writeBound = ImageBlocks() * kFrameMs;
    std::printf("  write step    %9.1f ms   %.0f bytes/s (34178 bytes; one report a frame allows %.0f bytes/s)\n",
                run.writeMs, 34178.0 / (run.writeMs / 1000.0), 34178.0 * 1000.0 / writeBound);
    std::printf("  the dialog's throughput line: %.0f bytes/s\n", run.dialogRate);
    std::printf("  restart, until the adapter is listed again: %.1f ms\n", run.restartMs);
    bool sound = bench::CheckBound("whole update", run.boundMs / run.sequenceMs, waitsZero ? 0.8 : 0.0);
    sound = bench::CheckBound("write step", writeBound / run.writeMs, 0.9) && sound;
    double rateBound = 34178.0 * 1000.0 / writeBound;
    return bench::CheckBound("dialog's throughput", run.dialogRate / rateBound, 0.0) && sound;
}

}  // namespace

int main(int argc, char **argv) {
    int specWaits = argc > 1 && std::atoi(argv[1]) >= 0 ? std::atoi(argv[1]) : 2000;
    bench::TempHome home;
    qbxPrompt_SetHandler(&Yes, nullptr);
    bool sound = Print("update, waits 0 ms:", Update(0), true);
    char title[64];
    std::snprintf(title, sizeof title, "update, waits %d ms:", specWaits);
    sound = Print(title, Update(specWaits), specWaits == 0) && sound;
    return sound ? 0 : 1;
}
