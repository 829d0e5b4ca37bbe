// The loader dialogs as windows of the desktop, where there is one.
#pragma once

#include <memory>

#include "firmware/DialogView.h"
#include "platform/DialogWindow.h"

namespace qbx::firmware {

// The layout of a dialog's window: its controls as the resources place them.
platform::DialogLayout WindowLayoutOf(int dialog, const std::string &caption);

// Shows the dialogs as windows; a dialog whose window cannot be opened goes
// to the fallback view instead. Null when there is no display.
std::unique_ptr<DialogView> MakeWindowView(std::unique_ptr<DialogView> fallback);

}  // namespace qbx::firmware
