#include "support/ScriptedView.h"

#include <condition_variable>

#include "firmware/DialogView.h"

namespace qbx::test {

namespace dlg = firmware::dlg;
using firmware::DialogInput;

ScriptedView::ScriptedView() { firmware::SetViewForTesting(this); }
ScriptedView::~ScriptedView() { firmware::SetViewForTesting(nullptr); }

DialogInput ScriptedView::Press(int control) {
    DialogInput input;
    input.kind = DialogInput::Press;
    input.control = control;
    return input;
}

DialogInput ScriptedView::Choose(int control, int index) {
    DialogInput input;
    input.kind = DialogInput::Select;
    input.control = control;
    input.index = index;
    return input;
}

bool ScriptedView::Shown(int dialog, int control) const {
    auto it = visible.find(dialog);
    return it != visible.end() && it->second.count(control) != 0;
}

void ScriptedView::Open(int dialog, const std::string &caption) {
    events.push_back("open " + std::to_string(dialog) + " " + caption);
    pressedUpdate_[dialog] = false;
}
void ScriptedView::Close(int dialog) { events.push_back("close " + std::to_string(dialog)); }
void ScriptedView::SetText(int dialog, int control, const std::string &text) {
    texts[dialog][control] = text;
    events.push_back("text " + std::to_string(dialog) + " " + std::to_string(control) + " " + text);
}
void ScriptedView::Show(int dialog, int control, bool shown, int width) {
    if (shown) {
        visible[dialog].insert(control);
    } else {
        visible[dialog].erase(control);
    }
    events.push_back("show " + std::to_string(dialog) + " " + std::to_string(control) + " " + (shown ? "1" : "0") +
                     (width ? " " + std::to_string(width) : ""));
}
void ScriptedView::Enable(int dialog, int control, bool enabled) {
    events.push_back("enable " + std::to_string(dialog) + " " + std::to_string(control) + " " +
                     (enabled ? "1" : "0"));
}
void ScriptedView::ClearList(int dialog, int control) {
    rows[dialog][control].clear();
    if (dialog == dlg::kLoader && control == dlg::kMessages) {
        messages.clear();
    }
    events.push_back("clear " + std::to_string(dialog) + " " + std::to_string(control));
}
void ScriptedView::AddRow(int dialog, int control, int index, const std::string &text) {
    if (index >= 0 || dialog == dlg::kLoader) {
        rows[dialog][control].push_back(text);
    }
    if (dialog == dlg::kLoader && control == dlg::kMessages) {
        messages.push_back(text);
    }
    events.push_back("row " + std::to_string(dialog) + " " + std::to_string(control) + " " + std::to_string(index) +
                     " " + text);
}
void ScriptedView::Select(int dialog, int control, int index) {
    events.push_back("select " + std::to_string(dialog) + " " + std::to_string(control) + " " +
                     std::to_string(index));
}
void ScriptedView::SetProgress(int dialog, int, int position) {
    positions.push_back(position);
    events.push_back("progress " + std::to_string(dialog) + " " + std::to_string(position));
}
void ScriptedView::Picture(int dialog, int bitmap, const std::string &file) {
    events.push_back("picture " + std::to_string(dialog) + " " + std::to_string(bitmap) + " " + file);
}
void ScriptedView::Notice(int dialog, const std::string &, const std::string &text) {
    notices.push_back(text);
    events.push_back("notice " + std::to_string(dialog) + " " + text);
}
void ScriptedView::Throughput(int, long long bytes, int milliseconds) {
    rate = milliseconds > 0 ? bytes * 1000 / milliseconds : bytes * 1000;
}

DialogInput ScriptedView::AgreeToEverything(int dialog) {
    switch (dialog) {
    case dlg::kButtonHelp:
        return Press(dlg::kOk);
    case dlg::kFirmwareLoader:
        if (!pressedUpdate_[dialog]) {
            pressedUpdate_[dialog] = true;
            return Press(dlg::kLoaderUpdateButton);
        }
        return Press(dlg::kClose);
    case dlg::kLoader:
        if (!pressedUpdate_[dialog] && Shown(dialog, dlg::kUpdateButton)) {
            pressedUpdate_[dialog] = true;
            return Press(dlg::kUpdateButton);
        }
        if (pressedUpdate_[dialog] && !Shown(dialog, dlg::kUpdateButton)) {
            return Press(dlg::kClose);
        }
        return {};
    default:
        return {};
    }
}

DialogInput ScriptedView::Wait(int dialog, int milliseconds) {
    DialogInput input = script ? script(*this, dialog) : AgreeToEverything(dialog);
    if (input.kind == DialogInput::None && milliseconds > 0) {
        // The dialog's timer runs in real time.
        std::condition_variable idle;
        std::unique_lock lock(idleMutex_);
        idle.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return false; });
    }
    return input;
}

}  // namespace qbx::test
