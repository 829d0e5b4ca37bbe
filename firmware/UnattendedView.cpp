// The dialogs when nobody watches: the single-device loader runs the update
// the user already agreed to once the loader is there (or gives up after a
// bound), the multi-device loader updates entry 0 with the recommended file
// only when QBX_ASSUME=yes, and notices go to standard error and the log.
#include <chrono>
#include <condition_variable>
#include <set>

#include "diag/Trace.h"
#include "firmware/DialogView.h"
#include "firmware/UpdateState.h"
#include "platform/Mutex.h"
#include "platform/Prompt.h"

namespace qbx::firmware {
namespace {

using SteadyClock = std::chrono::steady_clock;

class UnattendedView : public DialogView {
public:
    void Open(int dialog, const std::string &) override {
        if (dialog == dlg::kLoader) {
            opened_ = SteadyClock::now();
            pressedUpdate_ = false;
            visible_.clear();
        } else if (dialog == dlg::kFirmwareLoader) {
            pressedUpdate_ = false;
        }
    }
    void Close(int) override {}
    void SetText(int, int, const std::string &) override {}
    void Show(int dialog, int control, bool visible, int) override {
        if (dialog == dlg::kLoader) {
            if (visible) {
                visible_.insert(control);
            } else {
                visible_.erase(control);
            }
        }
    }
    void Enable(int dialog, int control, bool enabled) override {
        if (dialog == dlg::kLoader && control == dlg::kUpdateButton) {
            updateEnabled_ = enabled;
        }
    }
    void ClearList(int, int) override {}
    void AddRow(int dialog, int control, int, const std::string &text) override {
        if (dialog == dlg::kLoader && control == dlg::kMessages) {
            QBX_TRACE("Firmware loader: %s", text.c_str());
        }
    }
    void Select(int, int, int) override {}
    void SetProgress(int, int, int) override {}
    void Picture(int, int, const std::string &) override {}
    void Notice(int, const std::string &title, const std::string &text) override {
        QBX_TRACE("%s: %s", title.c_str(), text.c_str());
        platform::Ask(title, text, platform::PromptButtons::Ok, platform::PromptKind::Warning);
    }

    DialogInput Wait(int dialog, int milliseconds) override {
        DialogInput input = Decide(dialog);
        if (input.kind == DialogInput::None && milliseconds > 0) {
            // Nothing to do before the dialog's next timer tick.
            platform::MutexLock lock(idleMutex_);
            idle_.wait_for(lock.Native(), std::chrono::milliseconds(milliseconds), [] { return false; });
        }
        return input;
    }

private:
    DialogInput Decide(int dialog) {
        DialogInput press;
        press.kind = DialogInput::Press;
        switch (dialog) {
        case dlg::kButtonHelp:
            press.control = dlg::kOk;
            return press;
        case dlg::kFirmwareLoader:
            // Entry 0 and the recommended file are selected when it opens.
            if (!pressedUpdate_ && platform::AssumeYes()) {
                pressedUpdate_ = true;
                press.control = dlg::kLoaderUpdateButton;
            } else {
                press.control = dlg::kClose;
            }
            return press;
        case dlg::kLoader:
            break;
        default:
            return {};
        }
        bool updateShown = visible_.count(dlg::kUpdateButton) != 0;
        if (!pressedUpdate_ && updateShown && updateEnabled_) {
            pressedUpdate_ = true;
            press.control = dlg::kUpdateButton;
            return press;
        }
        if (pressedUpdate_ && !updateShown) {
            press.control = dlg::kClose;
            return press;
        }
        int limit = Limits().loaderMs;
        if (!pressedUpdate_ && SteadyClock::now() - opened_ > std::chrono::milliseconds(limit)) {
            QBX_TRACE("The loader did not appear within %d ms; the update does not run", limit);
            press.control = dlg::kClose;
            return press;
        }
        return {};
    }

    SteadyClock::time_point opened_ = SteadyClock::now();
    std::set<int> visible_;
    bool updateEnabled_ = true;
    bool pressedUpdate_ = false;
    platform::Mutex idleMutex_;
    std::condition_variable idle_;
};

}  // namespace

std::unique_ptr<DialogView> MakeUnattendedView() { return std::make_unique<UnattendedView>(); }

}  // namespace qbx::firmware
