// The splash picture as a window of its own: a pop-up without caption or
// border over the window of the thread that opens the first adapter, closed
// by its timer.
#pragma once

#include <string>

namespace qbx::platform {

// Shows the bitmap file (24 bits, uncompressed) for milliseconds, centred
// over a visible window of the calling thread, on a thread of its own with
// its message loop; returns once it is painted. False, and nothing shown,
// when the calling thread has no visible window, there is no display, a
// splash is already shown or the picture does not load.
bool ShowSplashWindow(const std::string &bitmapFile, int milliseconds);

// Whether the calling thread has a visible window to show the splash over.
bool CallingThreadHasWindow();

// Whether a splash window is on the screen now.
bool SplashWindowShown();

// Registers the splash's window class (arrow cursor) once; true when it is
// registered. Its name is kSplashWindowClass.
bool RegisterSplashWindowClass();
constexpr const char *kSplashWindowClass = "Quobrix_SplashWindow";

}  // namespace qbx::platform
