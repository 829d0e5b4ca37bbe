// What the loader dialogs show and what the user does, control by control,
// so that a terminal, a client's own user interface, an unattended process
// or a test can stand in for the dialog window.
#pragma once

#include <memory>
#include <string>

namespace qbx::firmware {

// Dialogs and the controls of their resources.
namespace dlg {
constexpr int kLoader = 104;          // single-device loader
constexpr int kFirmwareLoader = 107;  // multi-device loader
constexpr int kButtonHelp = 1011;     // where the loader button sits
constexpr int kButtonHelpBitmap = 1010;

constexpr int kOk = 1;
constexpr int kClose = 2;  // "Close" (104), "Done" (107)

// Dialog 104.
constexpr int kHelpButton = 1000;
constexpr int kMessages = 1001;
constexpr int kText1 = 1002;
constexpr int kText2 = 1003;
constexpr int kText3 = 1004;
constexpr int kProgress = 1005;
constexpr int kUpdateButton = 1006;

// Dialog 107.
constexpr int kDeviceList = 1001;
constexpr int kRefreshButton = 1008;
constexpr int kLoaderUpdateButton = 1009;
constexpr int kInstructions = 1010;
constexpr int kFirmwareCombo = 1011;
}  // namespace dlg

struct DialogInput {
    enum Kind { None, Press, Select } kind = None;
    int control = 0;
    int index = 0;  // Select: the row or item
};

class DialogView {
public:
    virtual ~DialogView() = default;

    virtual void Open(int dialog, const std::string &caption) = 0;
    virtual void Close(int dialog) = 0;
    virtual void SetText(int dialog, int control, const std::string &text) = 0;
    // Shown texts also carry their width in dialog units.
    virtual void Show(int dialog, int control, bool visible, int width = 0) = 0;
    virtual void Enable(int dialog, int control, bool enabled) = 0;
    // List box messages, list view rows (columns separated by tabs; a row
    // of index -1 holds the column titles) and combo box items.
    virtual void ClearList(int dialog, int control) = 0;
    virtual void AddRow(int dialog, int control, int index, const std::string &text) = 0;
    virtual void Select(int dialog, int control, int index) = 0;
    // Progress bar position 0 to 100.
    virtual void SetProgress(int dialog, int control, int position) = 0;
    // A picture: the bitmap's resource number and its file.
    virtual void Picture(int dialog, int bitmap, const std::string &file) = 0;
    // A notice with an OK button (a message box of the dialog).
    virtual void Notice(int dialog, const std::string &title, const std::string &text) = 0;
    // The write step's bytes and milliseconds, once it is done.
    virtual void Throughput(int /*dialog*/, long long /*bytes*/, int /*milliseconds*/) {}
    // Waits at most milliseconds (0: only looks) for the user's next input.
    virtual DialogInput Wait(int dialog, int milliseconds) = 0;
};

// The view for the next dialog: a view set for testing; else the client's
// dialog handler; else QBX_DIALOG ("terminal" or "unattended"); else windows
// where there is a desktop; else the terminal when standard input is one;
// else unattended.
std::unique_ptr<DialogView> MakeDialogView();
// Sets a view for testing (null: the choice above again). The caller keeps
// it alive while dialogs use it.
void SetViewForTesting(DialogView *view);

std::unique_ptr<DialogView> MakeTerminalView(int inputFd, int outputFd);
std::unique_ptr<DialogView> MakeUnattendedView();

}  // namespace qbx::firmware
