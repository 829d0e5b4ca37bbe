// The splash screen shown at the first qbxOpen of a process, and its
// switches. A client without a window of its own (a console program) gets
// none; a client whose own user interface shows the library's dialogs
// (qbxDialog_SetHandler) is shown it there; on a desktop (Windows) it is a
// window of its own over the opening thread's window.
#pragma once

#include <string>

namespace qbx::app {

// -1 undecided, 1 show at the first open, 0 off or already shown.
int SplashState();
// qbxSuppressSplash: flag not 0 switches the splash off, 0 on; returns the
// state before.
int SuppressSplash(int flag);

// The no-splash mark: the global atom "Quobrix_NoSplash" (on Linux a file of
// that name in XDG_RUNTIME_DIR), or an environment variable of that name.
bool NoSplashMarkExists();

// Called by the first qbxOpen of the process before anything else;
// threadHasWindow false: the opening thread has no window to show it over.
void SplashCheckAtFirstOpen(bool threadHasWindow);

// The picture of a bitmap: "Bitmaps/splash_<id>.bmp" in the SDK folder, or
// in the sources of a library that is not installed (400 x 250, 24 bits,
// uncompressed).
std::string SplashBitmapPath(int bitmapId);

// Shows the bitmap for milliseconds in the client's view, else in a window
// over a visible window of the calling thread; true when shown.
bool ShowSplash(int milliseconds, int bitmapId);

}  // namespace qbx::app
