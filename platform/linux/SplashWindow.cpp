#include "platform/SplashWindow.h"

namespace qbx::platform {

// No window toolkit in the library here: the splash is shown only by a
// client's own user interface (its dialog handler).
bool CallingThreadHasWindow() { return false; }
bool ShowSplashWindow(const std::string &, int) { return false; }
bool SplashWindowShown() { return false; }
bool RegisterSplashWindowClass() { return false; }

}  // namespace qbx::platform
