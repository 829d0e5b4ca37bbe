// The splash screen shown at the first qbxOpen of a process, and its
// switches. A client without a window of its own (a console program) gets
// none; a client with a view for the library's pictures is shown one.
#pragma once

#include <functional>

#include "app/SplashPictures.h"

namespace qbx::app {

// -1 undecided, 1 show at the first open, 0 off or already shown.
int SplashState();
// qbxSuppressSplash: flag not 0 switches the splash off, 0 on; returns the
// state before.
int SuppressSplash(int flag);

// What stands in for the window of the opening thread: shows the picture
// over the client's window for milliseconds and closes it after that by
// itself; returns whether it was shown. Empty: no window.
using SplashView = std::function<bool(const Bitmap &picture, int milliseconds)>;
void SetSplashView(SplashView view);

// The no-splash mark: a file "Quobrix_NoSplash" in XDG_RUNTIME_DIR, or an
// environment variable of that name.
bool NoSplashMarkExists();

// Called by the first qbxOpen of the process before anything else;
// threadHasWindow false: the opening thread has no window to show it over.
void SplashCheckAtFirstOpen(bool threadHasWindow);

// Shows the bitmap for milliseconds over the view; true when shown.
bool ShowSplash(int milliseconds, int bitmapId);

}  // namespace qbx::app
