#include "firmware/DialogView.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "firmware/ClientView.h"
#include "firmware/WindowView.h"
#include "platform/Console.h"

namespace qbx::firmware {
namespace {

std::atomic<DialogView *> testingView{nullptr};

// Forwards to a view the caller owns.
class BorrowedView : public DialogView {
public:
    explicit BorrowedView(DialogView &view) : view_(view) {}
    void Open(int d, const std::string &c) override { view_.Open(d, c); }
    void Close(int d) override { view_.Close(d); }
    void SetText(int d, int c, const std::string &t) override { view_.SetText(d, c, t); }
    void Show(int d, int c, bool v, int w) override { view_.Show(d, c, v, w); }
    void Enable(int d, int c, bool e) override { view_.Enable(d, c, e); }
    void ClearList(int d, int c) override { view_.ClearList(d, c); }
    void AddRow(int d, int c, int i, const std::string &t) override { view_.AddRow(d, c, i, t); }
    void Select(int d, int c, int i) override { view_.Select(d, c, i); }
    void SetProgress(int d, int c, int p) override { view_.SetProgress(d, c, p); }
    void Picture(int d, int b, const std::string &f) override { view_.Picture(d, b, f); }
    void Notice(int d, const std::string &t, const std::string &x) override { view_.Notice(d, t, x); }
    void Throughput(int d, long long b, int ms) override { view_.Throughput(d, b, ms); }
    DialogInput Wait(int d, int ms) override { return view_.Wait(d, ms); }

private:
    DialogView &view_;
};

std::unique_ptr<DialogView> MakeViewWithoutWindows() {
    if (platform::IsInteractiveTerminal(platform::kStandardInput)) {
        return MakeTerminalView(platform::kStandardInput, platform::kStandardError);
    }
    return MakeUnattendedView();
}

}  // namespace

std::unique_ptr<DialogView> MakeDialogView() {
    if (DialogView *view = testingView.load()) {
        return std::make_unique<BorrowedView>(*view);
    }
    if (auto view = MakeClientView()) {
        return view;
    }
    const char *choice = std::getenv("QBX_DIALOG");
    if (choice && std::strcmp(choice, "terminal") == 0) {
        return MakeTerminalView(platform::kStandardInput, platform::kStandardError);
    }
    if (choice && std::strcmp(choice, "unattended") == 0) {
        return MakeUnattendedView();
    }
    // A desktop shows the dialogs as windows; one that cannot be shown runs
    // as it would without a desktop.
    if (auto view = MakeWindowView(MakeViewWithoutWindows())) {
        return view;
    }
    return MakeViewWithoutWindows();
}

void SetViewForTesting(DialogView *view) { testingView = view; }

}  // namespace qbx::firmware
