// The dialogs shown by a client's own user interface: every change of a
// control goes to the client's handler, which also answers with the user's
// button presses and selections.
#pragma once

#include <memory>

#include "firmware/DialogView.h"
#include "quobrix/quobrix.h"

namespace qbx::firmware {

// The handler's events (the QBX_DIALOG_ values of the public header).
namespace client {
enum Event {
    kOpen = 1,  // control 0, text: caption
    kClose = 2,
    kText = 3,      // text of control
    kShow = 4,      // value 1 shown (text: width in dialog units), 0 hidden
    kEnable = 5,    // value 1 enabled, 0 disabled
    kClear = 6,     // list, list view or combo box emptied
    kRow = 7,       // value: row index (-1: column titles), text: columns separated by tabs
    kSelect = 8,    // value: row or item selected by the dialog
    kProgress = 9,  // value: 0 to 100
    kPicture = 10,  // control: bitmap number, text: its file
    kNotice = 11,   // text: the message (OK only)
    kRate = 12,     // value: bytes per second of the write step
    kWait = 13,     // value: milliseconds at most; return the user's input or 0
};
}  // namespace client

using DialogHandler = qbxDialogHandler;

void SetDialogHandler(DialogHandler handler, void *context);
// The client's view, or null when no handler is registered.
std::unique_ptr<DialogView> MakeClientView();

// Input codes returned for kWait.
constexpr int kSelectFlag = 0x40000000;
DialogInput DecodeClientInput(int code);

}  // namespace qbx::firmware
