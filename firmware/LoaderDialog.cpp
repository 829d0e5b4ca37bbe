#include "firmware/LoaderDialog.h"

#include <algorithm>
#include <cctype>

#include "diag/Trace.h"
#include "firmware/ButtonHelp.h"
#include "firmware/ImageText.h"
#include "firmware/UpdateState.h"
#include "link/Hid.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint16_t kAdapterProductId = 0x0301;

int MsUntil(SteadyClock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LoaderDialog::LoaderDialog(DialogView &view, LoaderEngine &engine, std::string image, std::string serial)
    : view_(view), engine_(engine), image_(std::move(image)), serial_(std::move(serial)) {}

bool LoaderDialog::DoModal() {
    OnInitDialog();
    auto nextTick = SteadyClock::now() + std::chrono::milliseconds(kTimerMs);
    while (!closed_) {
        Handle(view_.Wait(dlg::kLoader, MsUntil(nextTick)));
        if (!closed_ && SteadyClock::now() >= nextTick) {
            OnTimer();
            nextTick += std::chrono::milliseconds(kTimerMs);
            // A slow view must not make the timer catch up in a burst.
            nextTick = std::max(nextTick, SteadyClock::now());
        }
    }
    return succeeded_;
}

void LoaderDialog::OnInitDialog() {
    view_.Open(dlg::kLoader, "Quobrix Firmware Loader");
    view_.SetText(dlg::kLoader, dlg::kUpdateButton, "Update Firmware");
    view_.SetText(dlg::kLoader, dlg::kClose, "Close");
    view_.SetText(dlg::kLoader, dlg::kHelpButton, "Help me locate the BSL Button (S1)");
    view_.Show(dlg::kLoader, dlg::kUpdateButton, false);
    view_.Show(dlg::kLoader, dlg::kHelpButton, false);
    view_.Show(dlg::kLoader, dlg::kProgress, false);

    int previousCheck = qbxSuppressFirmwareCheck(1);
    if (!serial_.empty()) {
        int handle = qbxOpen(serial_.c_str());
        if (handle > 0) {
            qbxInvokeBSL(handle);
            qbxClose(handle);
        }
    }
    qbxSuppressFirmwareCheck(previousCheck);

    ticks_ = 0;
    waitingText_ = "Please wait...";
    ShowState(State::Waiting);
}

void LoaderDialog::OnTimer() {
    if (state_ == State::Running || state_ == State::Restarting || state_ == State::Finished) {
        return;
    }
    bool present = LoaderPresent();
    if (ticks_ < kPreparationTicks) {
        ++ticks_;
        if (ticks_ == kPreparationTicks) {
            ShowState(State::Preparation);
        } else {
            waitingText_ += ".";
            ShowState(State::Waiting);
        }
    }
    if (present != loaderWasPresent_) {
        loaderWasPresent_ = present;
        if (present) {
            ShowState(State::Ready);
            ticks_ = kPreparationTicks;
        }
    }
}

void LoaderDialog::OnUpdateFirmware() {
    if (state_ == State::Running || state_ == State::Restarting || state_ == State::Finished) {
        return;
    }
    state_ = State::Running;
    view_.Enable(dlg::kLoader, dlg::kUpdateButton, false);
    view_.Show(dlg::kLoader, dlg::kProgress, true);
    position_ = 0;
    UpdateRun run{*this, engine_};
    int result = RunFirmwareUpdate(run, image_);
    QBX_TRACE("Firmware update %s", result ? "succeeded" : "failed");
    // The restart (or an unplug) took the loader off the bus, but the engine
    // still holds its device: let it go, so that the adapter coming back is
    // listed and a later update opens the loader afresh.
    engine_.Close();
    view_.Enable(dlg::kLoader, dlg::kUpdateButton, true);
    if (result) {
        WaitForAdapter();
    }
    succeeded_ = result == 1;
    state_ = State::Finished;
    view_.Show(dlg::kLoader, dlg::kUpdateButton, false);
    view_.SetText(dlg::kLoader, dlg::kText1,
                  result ? "Quobrix firmware update is complete." : "Quobrix firmware update FAILED.");
    view_.SetText(dlg::kLoader, dlg::kText2, "");
    view_.SetText(dlg::kLoader, dlg::kText3, "");
}

void LoaderDialog::WaitForAdapter() {
    state_ = State::Restarting;
    view_.SetText(dlg::kLoader, dlg::kText1, "Waiting for the Quobrix to restart...");
    view_.SetText(dlg::kLoader, dlg::kText2, "");
    view_.SetText(dlg::kLoader, dlg::kText3, "");
    int limit = Limits().restartMs;
    if (!WaitUntil(limit, [this] { return AdapterPresent(); })) {
        QBX_TRACE("The adapter did not come back within %d ms of its restart", limit);
    }
}

template <class Present>
bool LoaderDialog::WaitUntil(int milliseconds, Present present) {
    auto limit = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        uint64_t seen = arrivals_.Changes();
        if (present()) {
            return true;
        }
        int left = MsUntil(limit);
        if (left == 0) {
            return false;
        }
        IdleUntilChange(seen, left);
    }
}

void LoaderDialog::IdleUntilChange(uint64_t seen, int milliseconds) {
    // Without a hot-plug monitor the device lists are looked at every few
    // milliseconds; with one, the wait wakes on the change and the dialog
    // handles its input at least every timer tick meanwhile.
    constexpr int kLookMs = 5;
    int slice = std::min(arrivals_.Watching() ? kTimerMs : kLookMs, milliseconds);
    DialogInput input = view_.Wait(dlg::kLoader, arrivals_.Watching() ? 0 : slice);
    if (input.kind == DialogInput::Press && input.control == dlg::kClose) {
        closeRequested_ = true;
    }
    if (arrivals_.Watching()) {
        arrivals_.WaitChange(seen, std::chrono::milliseconds(slice));
    }
}

bool LoaderDialog::WaitForLoader(int milliseconds) {
    return WaitUntil(milliseconds, [this] { return LoaderPresent(); });
}

void LoaderDialog::Handle(const DialogInput &input) {
    if (input.kind != DialogInput::Press) {
        return;
    }
    switch (input.control) {
    case dlg::kUpdateButton:
        if (state_ == State::Ready) {
            OnUpdateFirmware();
        }
        break;
    case dlg::kHelpButton:
        ShowButtonHelp(view_);
        break;
    case dlg::kClose:
        closeRequested_ = true;
        break;
    default:
        break;
    }
    if (closeRequested_ && state_ != State::Running && state_ != State::Restarting) {
        closed_ = true;
        view_.Close(dlg::kLoader);
    }
}

void LoaderDialog::ShowTexts(const char *text1, const std::string &text2, const char *text3, int width) {
    view_.SetText(dlg::kLoader, dlg::kText1, text1);
    view_.SetText(dlg::kLoader, dlg::kText2, text2);
    view_.SetText(dlg::kLoader, dlg::kText3, text3);
    for (int control : {dlg::kText1, dlg::kText2, dlg::kText3}) {
        view_.Show(dlg::kLoader, control, true, width);
    }
}

void LoaderDialog::ShowState(State state) {
    state_ = state;
    switch (state) {
    case State::Ready:
        ShowTexts("The Quobrix is ready for download.", "Click the Update Firmware button",
                  "to start the update process.", 200);
        view_.Show(dlg::kLoader, dlg::kUpdateButton, true);
        view_.Show(dlg::kLoader, dlg::kHelpButton, false);
        break;
    case State::Preparation:
        ShowTexts("Prepare the Quobrix for download:",
                  "1. If a USB cable is connected to the Quobrix, disconnect it.",
                  "2. While pressing the BSL Button (S1), connect the USB cable.", 300);
        view_.Show(dlg::kLoader, dlg::kHelpButton, true);
        view_.Show(dlg::kLoader, dlg::kUpdateButton, false);
        break;
    case State::Waiting:
        ShowTexts("", waitingText_, "", 200);
        view_.Show(dlg::kLoader, dlg::kUpdateButton, false);
        view_.Show(dlg::kLoader, dlg::kHelpButton, false);
        break;
    default:
        break;
    }
}

void LoaderDialog::ReportProgress(int position, const std::string &message) {
    if (position == -1) {
        view_.ClearList(dlg::kLoader, dlg::kMessages);
        position_ = 0;
    } else if (!message.empty()) {
        view_.AddRow(dlg::kLoader, dlg::kMessages, -1, message);
    }
    // The bar only moves forward within a run: a retried step reports
    // positions already passed.
    position_ = std::max(position_, std::clamp(position, 0, 100));
    if (message == "Sending Quobrix code\r\n") {
        writeStart_ = SteadyClock::now();
    } else if (message == "Firmware Sent\r\n") {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - writeStart_).count();
        writeMs_ = static_cast<int>(ms);
        view_.Throughput(dlg::kLoader, ImageBytes(), writeMs_);
    }
    view_.SetProgress(dlg::kLoader, dlg::kProgress, position_);
    // What is pending now, not what a view keeps sending.
    DialogInput input;
    for (int pending = 0; pending < 16 && (input = view_.Wait(dlg::kLoader, 0)).kind != DialogInput::None;
         ++pending) {
        if (input.kind == DialogInput::Press && input.control == dlg::kClose) {
            closeRequested_ = true;
        } else if (input.kind == DialogInput::Press && input.control == dlg::kHelpButton) {
            ShowButtonHelp(view_);
        }
    }
}

bool LoaderDialog::Wait(int milliseconds, bool loaderReturn) {
    auto limit = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    bool gone = false;
    for (;;) {
        uint64_t seen = arrivals_.Changes();
        if (loaderReturn) {
            bool present = LoaderPresent();
            gone |= !present;
            if (gone && present) {
                return true;
            }
        }
        int left = MsUntil(limit);
        if (left == 0) {
            return false;
        }
        if (loaderReturn) {
            IdleUntilChange(seen, left);
            continue;
        }
        DialogInput input = view_.Wait(dlg::kLoader, std::min(left, kTimerMs));
        if (input.kind == DialogInput::Press && input.control == dlg::kClose) {
            closeRequested_ = true;
        }
    }
}

long long LoaderDialog::ImageBytes() const {
    long long bytes = 0;
    for (const ImageChunk &block : CutIntoBlocks(image_, kVerifyBlockLimit)) {
        bytes += static_cast<long long>(block.bytes.size());
    }
    return bytes;
}

bool LoaderDialog::LoaderPresent() { return engine_.NumOfUSBDevices(kLoaderVendorId, kLoaderProductId) != 0; }

bool LoaderDialog::AdapterPresent() {
    link::HidDeviceEntry *list = link::hid_list_devices(kLoaderVendorId, kAdapterProductId);
    bool present = false;
    for (link::HidDeviceEntry *entry = list; entry && !present; entry = entry->next) {
        if (serial_.empty()) {
            present = true;
        } else if (entry->serialNumber) {
            std::wstring wide(entry->serialNumber);
            // Serial numbers match regardless of case, as the open does.
            present = std::equal(wide.begin(), wide.end(), serial_.begin(), serial_.end(), [](wchar_t a, char b) {
                return a < 0x80 && std::tolower(static_cast<int>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
        }
    }
    link::hid_free_list(list);
    return present;
}

}  // namespace qbx::firmware
