// The picture of where the loader button S1 sits on the board.
#pragma once

#include <string>

#include "firmware/DialogView.h"

namespace qbx::firmware {

// The bitmap file (763 x 380 pixels, 24 bits, uncompressed, drawn by
// scripts/make_button_help_bitmap.py): in the SDK folder's "Bitmaps" folder
// once installed, else in the sources' resources folder.
std::string ButtonHelpBitmapPath();
constexpr int kButtonHelpWidth = 763;
constexpr int kButtonHelpHeight = 380;

// Shows the picture modally until OK or close.
void ShowButtonHelp(DialogView &view);

}  // namespace qbx::firmware
