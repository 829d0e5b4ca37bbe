// A dialog as a window of the desktop: built from a layout of controls in
// dialog units, run on the calling thread, whose messages it dispatches
// while it waits for the user.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qbx::platform {

enum class ControlKind { Button, DefaultButton, Text, Group, ListBox, ListView, ComboBox, Progress, Picture };

struct ControlLayout {
    ControlKind kind;
    int id;  // -1: a label nobody changes
    std::string text;
    short x, y, width, height;  // dialog units; a combo box: with its drop-down
    std::vector<int> columns;   // a list view: column widths in pixels
};

struct DialogLayout {
    std::string caption;
    short width, height;  // dialog units
    std::vector<ControlLayout> controls;
};

struct WindowInput {
    enum Kind { None, Press, Select } kind = None;
    int control = 0;
    int index = 0;
};

class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    virtual void SetText(int control, const std::string &text) = 0;
    // width: the new width in dialog units (height 15); 0 keeps the size.
    virtual void Show(int control, bool visible, int width) = 0;
    virtual void Enable(int control, bool enabled) = 0;
    virtual void Clear(int control) = 0;
    // List box: a line; list view: a row of tab-separated columns (index -1:
    // the column titles); combo box: an item.
    virtual void AddRow(int control, int index, const std::string &text) = 0;
    virtual void Select(int control, int index) = 0;
    virtual void SetProgress(int control, int position) = 0;
    // Shows the bitmap file in a picture control; the window grows to hold it.
    virtual bool SetPicture(int control, const std::string &file) = 0;
    // A message box owned by the window (OK only).
    virtual void Notice(const std::string &title, const std::string &text) = 0;
    // Dispatches the thread's messages until the user presses a button or
    // selects a row, at most milliseconds (0: only what is pending).
    virtual WindowInput Wait(int milliseconds) = 0;
};

// Whether windows can be shown at all: a desktop the user sees.
bool DisplayAvailable();

// Opens the dialog, modal over owner (a dialog window of this thread) or
// else over the calling thread's active window; null when it cannot be
// shown (no display). Closing is destroying it.
std::unique_ptr<DialogWindow> OpenDialogWindow(const DialogLayout &layout, DialogWindow *owner);

}  // namespace qbx::platform
