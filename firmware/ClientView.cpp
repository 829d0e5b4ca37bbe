#include "firmware/ClientView.h"

#include <chrono>
#include <condition_variable>

#include "firmware/FirmwareState.h"
#include "platform/Mutex.h"

namespace qbx::firmware {
namespace {

class ClientView : public DialogView {
public:
    ClientView(DialogHandler handler, void *context) : handler_(handler), context_(context) {}

    void Open(int d, const std::string &caption) override { Send(d, client::kOpen, 0, 0, caption); }
    void Close(int d) override { Send(d, client::kClose, 0, 0, ""); }
    void SetText(int d, int c, const std::string &t) override { Send(d, client::kText, c, 0, t); }
    void Show(int d, int c, bool v, int w) override {
        Send(d, client::kShow, c, v ? 1 : 0, w > 0 ? std::to_string(w) : "");
    }
    void Enable(int d, int c, bool e) override { Send(d, client::kEnable, c, e ? 1 : 0, ""); }
    void ClearList(int d, int c) override { Send(d, client::kClear, c, 0, ""); }
    void AddRow(int d, int c, int i, const std::string &t) override { Send(d, client::kRow, c, i, t); }
    void Select(int d, int c, int i) override { Send(d, client::kSelect, c, i, ""); }
    void SetProgress(int d, int c, int p) override { Send(d, client::kProgress, c, p, ""); }
    void Picture(int d, int b, const std::string &f) override { Send(d, client::kPicture, b, 0, f); }
    void Notice(int d, const std::string &title, const std::string &text) override {
        Send(d, client::kNotice, 0, 0, title + "\n" + text);
    }
    void Throughput(int d, long long bytes, int ms) override {
        long long rate = ms > 0 ? bytes * 1000 / ms : bytes * 1000;
        Send(d, client::kRate, 0, static_cast<int>(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate), "");
    }
    DialogInput Wait(int d, int ms) override {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        DialogInput input = DecodeClientInput(Send(d, client::kWait, 0, ms, ""));
        if (input.kind == DialogInput::None) {
            // A handler that answers at once must not make the dialog spin.
            platform::MutexLock lock(idleMutex_);
            idle_.wait_until(lock.Native(), until, [] { return false; });
        }
        return input;
    }

private:
    int Send(int dialog, int event, int control, int value, const std::string &text) {
        return handler_(context_, dialog, event, control, value, text.c_str());
    }

    DialogHandler handler_;
    void *context_;
    platform::Mutex idleMutex_;
    std::condition_variable idle_;
};

}  // namespace

void SetDialogHandler(DialogHandler handler, void *context) {
    DialogHandlerState &dialog = TheFirmwareState().dialog;
    platform::MutexLock lock(dialog.mutex);
    dialog.handler = handler;
    dialog.context = context;
}

std::unique_ptr<DialogView> MakeClientView() {
    DialogHandlerState &dialog = TheFirmwareState().dialog;
    platform::MutexLock lock(dialog.mutex);
    if (!dialog.handler) {
        return nullptr;
    }
    return std::make_unique<ClientView>(dialog.handler, dialog.context);
}

DialogInput DecodeClientInput(int code) {
    DialogInput input;
    if (code <= 0) {
        return input;
    }
    if (code & kSelectFlag) {
        input.kind = DialogInput::Select;
        input.control = code >> 16 & 0x3FFF;
        input.index = code & 0xFFFF;
        return input;
    }
    input.kind = DialogInput::Press;
    input.control = code;
    return input;
}

}  // namespace qbx::firmware
