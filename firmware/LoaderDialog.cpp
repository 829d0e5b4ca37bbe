#include "firmware/LoaderDialog.h"

#include <algorithm>
#include <cctype>

#include "diag/Trace.h"
#include "firmware/ButtonHelp.h"
#include "firmware/UpdateState.h"
#include "link/Hid.h"

namespace qbx::firmware {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint16_t kAdapterProductId = 0x0301;

int MsUntil(SteadyClock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LoaderDialog::LoaderDialog(DialogView &view, LoaderEngine &engine, AdapterAccess &adapters, MemoryImage image,
                           std::string serial, uint32_t version)
    : view_(view),
      engine_(engine),
      adapters_(adapters),
      image_(std::move(image)),
      serial_(std::move(serial)),
      version_(version) {}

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

    int previousCheck = adapters_.SuppressFirmwareCheck(1);
    if (!serial_.empty()) {
        // The loaders already waiting belong to other adapters: this one's
        // is the loader that arrives after it left.
        for (const std::string &path : engine_.LoaderPaths()) {
            otherLoaders_.insert(path);
        }
        int handle = adapters_.Open(serial_);
        if (handle > 0) {
            adapters_.StartLoader(handle);
            adapters_.Close(handle);
        }
    }
    adapters_.SuppressFirmwareCheck(previousCheck);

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
    adaptersBefore_.clear();
    for (const std::string &serial : RunningSerials()) {
        adaptersBefore_.insert(serial);
    }
    UpdateRun run{*this, engine_};
    int result = RunFirmwareUpdate(run, image_);
    QBX_TRACE("Firmware update %s", result ? "succeeded" : "failed");
    // The restart (or an unplug) took the loader off the bus, but the engine
    // still holds its device: let it go, so that the adapter coming back is
    // listed and a later update opens the loader afresh.
    engine_.Close();
    view_.Enable(dlg::kLoader, dlg::kUpdateButton, true);
    if (result && !WaitForAdapter()) {
        result = 0;
    }
    succeeded_ = result == 1;
    state_ = State::Finished;
    view_.Show(dlg::kLoader, dlg::kUpdateButton, false);
    view_.SetText(dlg::kLoader, dlg::kText1,
                  result ? "Quobrix firmware update is complete." : "Quobrix firmware update FAILED.");
    view_.SetText(dlg::kLoader, dlg::kText2, "");
    view_.SetText(dlg::kLoader, dlg::kText3, "");
}

bool LoaderDialog::WaitForAdapter() {
    state_ = State::Restarting;
    view_.SetText(dlg::kLoader, dlg::kText1, "Waiting for the Quobrix to restart...");
    view_.SetText(dlg::kLoader, dlg::kText2, "");
    view_.SetText(dlg::kLoader, dlg::kText3, "");
    int limit = Limits().restartMs;
    if (!WaitUntil(limit, [this] { return AdapterPresent(); })) {
        QBX_TRACE("The adapter did not come back within %d ms of its restart", limit);
        ReportProgress(100, "The adapter did not come back after its restart.\r\n");
        return false;
    }
    uint32_t running = RunningVersion();
    if (running != version_) {
        char text[128];
        std::snprintf(text, sizeof text, "The adapter came back with firmware %u.%u.%u.%u, not %u.%u.%u.%u.\r\n",
                      running >> 24 & 0xFF, running >> 16 & 0xFF, running >> 8 & 0xFF, running & 0xFF,
                      version_ >> 24 & 0xFF, version_ >> 16 & 0xFF, version_ >> 8 & 0xFF, version_ & 0xFF);
        QBX_TRACE("%s", text);
        ReportProgress(100, text);
        return false;
    }
    return true;
}

uint32_t LoaderDialog::RunningVersion() {
    int previousCheck = adapters_.SuppressFirmwareCheck(1);
    int handle = adapters_.Open(serial_);
    adapters_.SuppressFirmwareCheck(previousCheck);
    if (handle <= 0) {
        return 0;
    }
    uint32_t version = 0;
    bool read = adapters_.FirmwareVersion(handle, version);
    adapters_.Close(handle);
    return read ? version : 0;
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

long long LoaderDialog::ImageBytes() const { return static_cast<long long>(image_.ByteCount()); }

std::vector<std::string> LoaderDialog::OwnLoaders() {
    std::vector<std::string> own;
    for (const std::string &path : engine_.LoaderPaths()) {
        if (!otherLoaders_.count(path)) {
            own.push_back(path);
        }
    }
    return own;
}

bool LoaderDialog::LoaderPresent() { return !OwnLoaders().empty(); }

int LoaderDialog::LoaderIndex() {
    std::vector<std::string> own = OwnLoaders();
    // The loader this adapter became, still there or back under the same
    // path; else the one arrival after it left (the RAM loader comes back
    // as a new device). Two candidates cannot be told apart.
    if (std::find(own.begin(), own.end(), loaderPath_) == own.end()) {
        if (own.size() != 1) {
            return -1;
        }
        loaderPath_ = own.front();
    }
    std::vector<std::string> all = engine_.LoaderPaths();
    auto at = std::find(all.begin(), all.end(), loaderPath_);
    return at == all.end() ? -1 : static_cast<int>(at - all.begin());
}

bool LoaderDialog::AdapterPresent() {
    for (const std::string &serial : RunningSerials()) {
        if (serial_.empty() && !adaptersBefore_.count(serial)) {
            // An adapter updated from its loader has no serial number to
            // look for: it is the one that was not running before.
            serial_ = serial;
            return true;
        }
        // Serial numbers match regardless of case, as the open does.
        if (!serial_.empty() &&
            std::equal(serial.begin(), serial.end(), serial_.begin(), serial_.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> LoaderDialog::RunningSerials() {
    std::vector<std::string> serials;
    link::HidDeviceEntry *list = link::hid_list_devices(kLoaderVendorId, kAdapterProductId);
    for (link::HidDeviceEntry *entry = list; entry; entry = entry->next) {
        std::string serial;
        for (const wchar_t *c = entry->serialNumber; c && *c; ++c) {
            serial.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        }
        serials.push_back(serial);
    }
    link::hid_free_list(list);
    return serials;
}

}  // namespace qbx::firmware
