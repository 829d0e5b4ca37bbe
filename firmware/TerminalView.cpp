// The dialogs on a terminal: state texts, the messages of the update, a
// progress bar with elapsed time and write rate, and the lists to choose
// from by number. Commands are read a line at a time from the input; on a
// pipe (output not a terminal) every change is a plain line, no cursor moves.
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "firmware/DialogView.h"
#include "firmware/UpdateState.h"
#include "platform/Console.h"
#include "platform/Mutex.h"

namespace qbx::firmware {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string WithoutLineEnds(const std::string &text) {
    std::string out;
    for (char c : text) {
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

class TerminalView : public DialogView {
public:
    TerminalView(int inputFd, int outputFd)
        : in_(inputFd), out_(outputFd), tty_(platform::AcceptsCursorControl(outputFd)) {}

    void Open(int dialog, const std::string &caption) override {
        EndBar();
        Print("\n== %s ==\n", caption.c_str());
        dialog_ = dialog;
        closeSent_.erase(dialog);
        texts_.clear();
        shownTexts_.clear();
        visible_.clear();
        if (dialog == dlg::kButtonHelp) {
            Print("The BSL button S1 sits on the board next to the USB connector.\n");
        }
    }
    void Close(int dialog) override {
        ShowChanges(dialog);
        EndBar();
    }
    void SetText(int, int control, const std::string &text) override { texts_[control] = text; }
    void Show(int, int control, bool visible, int) override {
        if (visible) {
            visible_.insert(control);
        } else {
            visible_.erase(control);
        }
    }
    void Enable(int, int control, bool enabled) override {
        if (enabled) {
            disabled_.erase(control);
        } else {
            disabled_.insert(control);
        }
    }
    void ClearList(int dialog, int control) override {
        rows_[control].clear();
        if (dialog == dlg::kLoader && control == dlg::kMessages) {
            runStart_ = SteadyClock::now();
            position_ = 0;
            rate_.clear();
        }
        listsShown_ = false;
    }
    void AddRow(int dialog, int control, int index, const std::string &text) override {
        if (dialog == dlg::kLoader && control == dlg::kMessages) {
            message_ = WithoutLineEnds(text);
            EndBar();
            Print("  %s\n", message_.c_str());
            return;
        }
        if (index == -1) {
            titles_[control] = text;
        } else {
            rows_[control].push_back(text);
        }
        listsShown_ = false;
    }
    void Select(int, int control, int index) override { selected_[control] = index; }
    void SetProgress(int, int, int position) override {
        if (position == position_ && barShown_) {
            return;
        }
        position_ = position;
        DrawBar();
    }
    void Picture(int, int bitmap, const std::string &file) override {
        Print("Picture %d: %s\n", bitmap, file.c_str());
    }
    void Notice(int, const std::string &title, const std::string &text) override {
        EndBar();
        Print("\n[%s]\n%s\n", title.c_str(), WithoutLineEnds(text).c_str());
    }
    void Throughput(int, long long bytes, int ms) override {
        char text[96];
        if (ms > 0) {
            std::snprintf(text, sizeof text, "%lld bytes/s", bytes * 1000 / ms);
        } else {
            std::snprintf(text, sizeof text, "%lld bytes in under 1 ms", bytes);
        }
        rate_ = text;
        DrawBar();
    }

    DialogInput Wait(int dialog, int milliseconds) override {
        ShowChanges(dialog);
        if (!pending_.empty()) {
            DialogInput input = TakePending(dialog);
            if (input.kind != DialogInput::None) {
                return input;
            }
        }
        if (eof_) {
            return AtEndOfInput(dialog, milliseconds);
        }
        char buffer[256];
        int n = platform::ReadInput(in_, buffer, sizeof buffer, milliseconds);
        if (n == 0) {
            return {};
        }
        if (n < 0) {
            eof_ = true;
            eofAt_ = SteadyClock::now();
            return {};
        }
        line_.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = line_.find('\n')) != std::string::npos) {
            pending_.push_back(Parse(dialog, line_.substr(0, end)));
            line_.erase(0, end + 1);
        }
        return TakePending(dialog);
    }

private:
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[1024];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n > 0) {
            size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
            platform::WriteOutput(out_, text, length);
        }
    }

    void DrawBar() {
        constexpr int kWidth = 30;
        int filled = position_ * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        double elapsed = std::chrono::duration<double>(SteadyClock::now() - runStart_).count();
        if (tty_) {
            Print("\r[%s] %3d%%  %5.1f s  %s\033[K", bar.c_str(), position_, elapsed, rate_.c_str());
        } else {
            Print("[%s] %3d%%  %5.1f s  %s\n", bar.c_str(), position_, elapsed, rate_.c_str());
        }
        barShown_ = true;
    }

    void EndBar() {
        if (barShown_ && tty_) {
            Print("\n");
        }
        barShown_ = false;
    }

    void ShowChanges(int dialog) {
        if (dialog == dlg::kLoader) {
            std::string state;
            for (int control : {dlg::kText1, dlg::kText2, dlg::kText3}) {
                const std::string &t = texts_[control];
                if (!t.empty()) {
                    state += (state.empty() ? "" : "\n") + t;
                }
            }
            // The waiting text grows by a dot a tick: show it once.
            bool waiting = texts_[dlg::kText1].empty();
            std::string shown = waiting ? "waiting" : state;
            if (shown != shownTexts_) {
                shownTexts_ = shown;
                EndBar();
                Print("%s\n", state.c_str());
                std::string commands;
                if (visible_.count(dlg::kUpdateButton) && !disabled_.count(dlg::kUpdateButton)) {
                    commands += "u = Update Firmware, ";
                }
                if (visible_.count(dlg::kHelpButton)) {
                    commands += "h = Help, ";
                }
                Print("(%sc = Close)\n", commands.c_str());
            }
        } else if (dialog == dlg::kFirmwareLoader && !listsShown_) {
            listsShown_ = true;
            Print("%s\n", texts_[dlg::kInstructions].c_str());
            Print("Available devices:\n    %s\n", Columns(titles_[dlg::kDeviceList]).c_str());
            const auto &devices = rows_[dlg::kDeviceList];
            for (size_t i = 0; i < devices.size(); ++i) {
                Print("  %s %s\n", static_cast<int>(i) == selected_[dlg::kDeviceList] ? "*" : " ",
                      Columns(devices[i]).c_str());
            }
            Print("Update to firmware version:\n");
            const auto &files = rows_[dlg::kFirmwareCombo];
            if (files.empty()) {
                Print("    (no firmware files)\n");
            }
            for (int i = 0; i < static_cast<int>(files.size()); ++i) {
                Print("  %s %d  %s\n", i == selected_[dlg::kFirmwareCombo] ? "*" : " ", i,
                      files[static_cast<size_t>(i)].c_str());
            }
            Print("(d N = device N, f N = firmware N, u = Update Firmware, r = Refresh List, q = Done)\n");
        } else if (dialog == dlg::kButtonHelp && !helpShown_) {
            helpShown_ = true;
            Print("(press Enter for OK)\n");
        }
    }

    static std::string Columns(const std::string &row) {
        std::string out;
        size_t start = 0;
        for (;;) {
            size_t tab = row.find('\t', start);
            std::string column = row.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            char cell[48];
            std::snprintf(cell, sizeof cell, "%-15s", column.c_str());
            out += cell;
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        return out;
    }

    DialogInput Parse(int dialog, const std::string &raw) {
        std::string text;
        for (char c : raw) {
            if (c != '\r') {
                text.push_back(c);
            }
        }
        DialogInput input;
        input.kind = DialogInput::Press;
        char command = text.empty() ? '\0' : text[0];
        if (dialog == dlg::kButtonHelp) {
            input.control = dlg::kOk;
            return input;
        }
        if (dialog == dlg::kFirmwareLoader) {
            int n = text.size() > 1 ? std::atoi(text.c_str() + 1) : 0;
            switch (command) {
            case 'd':
            case 'f':
                input.kind = DialogInput::Select;
                input.control = command == 'd' ? dlg::kDeviceList : dlg::kFirmwareCombo;
                input.index = n;
                selected_[input.control] = n;
                listsShown_ = false;
                return input;
            case 'u':
                input.control = dlg::kLoaderUpdateButton;
                return input;
            case 'r':
                input.control = dlg::kRefreshButton;
                return input;
            case 'q':
                input.control = dlg::kClose;
                return input;
            default:
                return {};
            }
        }
        switch (command) {
        case 'u':
            input.control = dlg::kUpdateButton;
            return input;
        case 'h':
            input.control = dlg::kHelpButton;
            return input;
        case 'c':
        case 'q':
            input.control = dlg::kClose;
            return input;
        default:
            return {};
        }
    }

    // A button typed before it is offered waits until it is.
    DialogInput TakePending(int dialog) {
        while (!pending_.empty()) {
            DialogInput input = pending_.front();
            if (input.kind == DialogInput::None) {
                pending_.erase(pending_.begin());
                continue;
            }
            bool offered = dialog != dlg::kLoader || input.control == dlg::kClose ||
                           (visible_.count(input.control) && !disabled_.count(input.control));
            if (!offered) {
                return {};
            }
            pending_.erase(pending_.begin());
            return input;
        }
        return {};
    }

    // With the input at its end, what was typed is done, then the dialog closes.
    DialogInput AtEndOfInput(int dialog, int milliseconds) {
        if (pending_.empty() || SteadyClock::now() - eofAt_ > std::chrono::milliseconds(Limits().loaderMs)) {
            pending_.clear();
            if (closeSent_.count(dialog)) {
                Idle(milliseconds);
                return {};
            }
            closeSent_.insert(dialog);
            DialogInput input;
            input.kind = DialogInput::Press;
            input.control = dialog == dlg::kButtonHelp ? dlg::kOk : dlg::kClose;
            return input;
        }
        // A press that waits for its button: let the dialog's timer run.
        Idle(milliseconds);
        return {};
    }

    // Nothing can come in any more: the wait only lets the dialog's time pass.
    void Idle(int milliseconds) {
        platform::MutexLock lock(idleMutex_);
        idle_.wait_for(lock.Native(), std::chrono::milliseconds(milliseconds), [] { return false; });
    }

    int in_;
    int out_;
    bool tty_;
    int dialog_ = 0;
    std::map<int, std::string> texts_;
    std::string shownTexts_;
    std::set<int> visible_;
    std::set<int> disabled_;
    std::map<int, std::vector<std::string>> rows_;
    std::map<int, std::string> titles_;
    std::map<int, int> selected_;
    bool listsShown_ = false;
    bool helpShown_ = false;
    std::string message_;
    int position_ = 0;
    bool barShown_ = false;
    std::string rate_;
    SteadyClock::time_point runStart_ = SteadyClock::now();
    std::vector<DialogInput> pending_;
    std::string line_;
    bool eof_ = false;
    std::set<int> closeSent_;  // dialogs told to close at the end of input
    SteadyClock::time_point eofAt_;
    platform::Mutex idleMutex_;
    std::condition_variable idle_;
};

}  // namespace

std::unique_ptr<DialogView> MakeTerminalView(int inputFd, int outputFd) {
    return std::make_unique<TerminalView>(inputFd, outputFd);
}

}  // namespace qbx::firmware
