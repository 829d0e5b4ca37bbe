#include "firmware/WindowView.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "diag/Trace.h"
#include "platform/Mutex.h"

namespace qbx::firmware {
namespace {

using platform::ControlKind;
using platform::ControlLayout;
using platform::DialogLayout;
using platform::DialogWindow;

class WindowView : public DialogView {
public:
    explicit WindowView(std::unique_ptr<DialogView> fallback) : fallback_(std::move(fallback)) {}

    void Open(int dialog, const std::string &caption) override {
        windows_.erase(dialog);
        std::erase(open_, dialog);
        fellBack_.erase(dialog);
        DialogWindow *owner = open_.empty() ? nullptr : windows_.at(open_.back()).get();
        auto window = platform::OpenDialogWindow(WindowLayoutOf(dialog, caption), owner);
        if (!window) {
            QBX_TRACE("The window of dialog %d cannot be shown; it runs without one", dialog);
            fellBack_.insert(dialog);
            if (fallback_) {
                fallback_->Open(dialog, caption);
            }
            return;
        }
        windows_[dialog] = std::move(window);
        open_.push_back(dialog);
    }

    void Close(int dialog) override {
        if (fellBack_.count(dialog)) {
            fellBack_.erase(dialog);
            if (fallback_) {
                fallback_->Close(dialog);
            }
            return;
        }
        windows_.erase(dialog);
        std::erase(open_, dialog);
    }

    void SetText(int d, int c, const std::string &t) override {
        Route(
            d, [&](DialogWindow &w) { w.SetText(c, t); }, [&](DialogView &v) { v.SetText(d, c, t); });
    }
    void Show(int d, int c, bool visible, int width) override {
        Route(
            d, [&](DialogWindow &w) { w.Show(c, visible, width); },
            [&](DialogView &v) { v.Show(d, c, visible, width); });
    }
    void Enable(int d, int c, bool e) override {
        Route(
            d, [&](DialogWindow &w) { w.Enable(c, e); }, [&](DialogView &v) { v.Enable(d, c, e); });
    }
    void ClearList(int d, int c) override {
        Route(
            d, [&](DialogWindow &w) { w.Clear(c); }, [&](DialogView &v) { v.ClearList(d, c); });
    }
    void AddRow(int d, int c, int i, const std::string &t) override {
        Route(
            d, [&](DialogWindow &w) { w.AddRow(c, i, t); }, [&](DialogView &v) { v.AddRow(d, c, i, t); });
    }
    void Select(int d, int c, int i) override {
        Route(
            d, [&](DialogWindow &w) { w.Select(c, i); }, [&](DialogView &v) { v.Select(d, c, i); });
    }
    void SetProgress(int d, int c, int p) override {
        Route(
            d, [&](DialogWindow &w) { w.SetProgress(c, p); }, [&](DialogView &v) { v.SetProgress(d, c, p); });
    }
    void Picture(int d, int bitmap, const std::string &file) override {
        Route(
            d,
            [&](DialogWindow &w) {
                if (!w.SetPicture(bitmap, file)) {
                    QBX_TRACE("The picture %s cannot be shown", file.c_str());
                }
            },
            [&](DialogView &v) { v.Picture(d, bitmap, file); });
    }
    void Notice(int d, const std::string &title, const std::string &text) override {
        Route(
            d, [&](DialogWindow &w) { w.Notice(title, text); }, [&](DialogView &v) { v.Notice(d, title, text); });
    }
    void Throughput(int d, long long bytes, int ms) override {
        Route(
            d,
            [&](DialogWindow &w) {
                char text[96];
                if (ms > 0) {
                    std::snprintf(text, sizeof text, "%lld bytes written in %d ms (%lld bytes/s)", bytes, ms,
                                  bytes * 1000 / ms);
                } else {
                    std::snprintf(text, sizeof text, "%lld bytes written in under 1 ms", bytes);
                }
                w.AddRow(dlg::kMessages, -1, text);
            },
            [&](DialogView &v) { v.Throughput(d, bytes, ms); });
    }

    DialogInput Wait(int dialog, int milliseconds) override {
        auto found = windows_.find(dialog);
        if (found != windows_.end()) {
            platform::WindowInput input = found->second->Wait(milliseconds);
            DialogInput out;
            out.kind = input.kind == platform::WindowInput::Press    ? DialogInput::Press
                       : input.kind == platform::WindowInput::Select ? DialogInput::Select
                                                                     : DialogInput::None;
            out.control = input.control;
            out.index = input.index;
            return out;
        }
        if (fellBack_.count(dialog) && fallback_) {
            return fallback_->Wait(dialog, milliseconds);
        }
        // A dialog that is not open: nothing to wait for but the time.
        platform::MutexLock lock(idleMutex_);
        idle_.wait_for(lock.Native(), std::chrono::milliseconds(milliseconds), [] { return false; });
        return {};
    }

private:
    template <class OnWindow, class OnFallback>
    void Route(int dialog, OnWindow onWindow, OnFallback onFallback) {
        auto found = windows_.find(dialog);
        if (found != windows_.end()) {
            onWindow(*found->second);
        } else if (fellBack_.count(dialog) && fallback_) {
            onFallback(*fallback_);
        }
    }

    std::unique_ptr<DialogView> fallback_;
    std::map<int, std::unique_ptr<DialogWindow>> windows_;
    std::vector<int> open_;   // the open windows, the one on top last
    std::set<int> fellBack_;  // dialogs shown by the fallback view
    platform::Mutex idleMutex_;
    std::condition_variable idle_;
};

ControlLayout Text(int id, short x, short y, short width, short height = 15, const char *text = "") {
    return {ControlKind::Text, id, text, x, y, width, height, {}};
}

ControlLayout Button(int id, const char *text, short x, short y, short width,
                     ControlKind kind = ControlKind::Button) {
    return {kind, id, text, x, y, width, 14, {}};
}

}  // namespace

platform::DialogLayout WindowLayoutOf(int dialog, const std::string &caption) {
    switch (dialog) {
    case dlg::kLoader:
        return {caption,
                320,
                200,
                {Text(dlg::kText1, 10, 8, 200),
                 Text(dlg::kText2, 10, 23, 200),
                 Text(dlg::kText3, 10, 38, 200),
                 Button(dlg::kUpdateButton, "Update Firmware", 225, 8, 85),
                 Button(dlg::kHelpButton, "Help me locate the BSL Button (S1)", 10, 56, 150),
                 {ControlKind::ListBox, dlg::kMessages, "", 10, 76, 300, 84, {}},
                 {ControlKind::Progress, dlg::kProgress, "", 10, 164, 300, 10, {}},
                 Button(dlg::kClose, "Close", 255, 180, 55)}};
    case dlg::kFirmwareLoader:
        return {caption,
                300,
                214,
                {Text(-1, 7, 7, 150, 9, "Available devices:"),
                 {ControlKind::ListView, dlg::kDeviceList, "", 7, 18, 228, 80, {20, 75, 115, 60, 58}},
                 Button(dlg::kRefreshButton, "Refresh List", 240, 18, 53),
                 Text(-1, 7, 104, 150, 9, "Update to firmware version:"),
                 {ControlKind::ComboBox, dlg::kFirmwareCombo, "", 7, 115, 228, 100, {}},
                 {ControlKind::Group, -1, "Instructions:", 7, 134, 286, 50, {}},
                 Text(dlg::kInstructions, 14, 146, 272, 34),
                 Button(dlg::kLoaderUpdateButton, "Update Firmware", 168, 192, 70, ControlKind::DefaultButton),
                 Button(dlg::kClose, "Done", 243, 192, 50)}};
    case dlg::kButtonHelp:
        // The window grows to the picture once it is shown.
        return {caption,
                200,
                60,
                {{ControlKind::Picture, dlg::kButtonHelpBitmap, "", 7, 7, 10, 10, {}},
                 Button(dlg::kOk, "OK", 143, 40, 50, ControlKind::DefaultButton)}};
    default:
        return {caption, 200, 60, {Button(dlg::kClose, "Close", 143, 40, 50, ControlKind::DefaultButton)}};
    }
}

std::unique_ptr<DialogView> MakeWindowView(std::unique_ptr<DialogView> fallback) {
    if (!platform::DisplayAvailable()) {
        return nullptr;
    }
    return std::make_unique<WindowView>(std::move(fallback));
}

}  // namespace qbx::firmware
