#include "platform/DialogWindow.h"

namespace qbx::platform {

// No window toolkit in the library here: dialogs go to a client's handler,
// the terminal or run unattended.
bool DisplayAvailable() { return false; }
std::unique_ptr<DialogWindow> OpenDialogWindow(const DialogLayout &, DialogWindow *) { return nullptr; }

}  // namespace qbx::platform
