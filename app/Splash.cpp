#include "app/Splash.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/Quobrix_SDKApp.h"
#include "diag/Trace.h"

namespace qbx::app {
namespace {

std::atomic<int> splashState{-1};
std::atomic<int> splashAllowed{0};
std::atomic<bool> splashShown{false};

std::mutex viewMutex;
SplashView &View() {
    static auto *view = new SplashView;  // used until the very end
    return *view;
}

constexpr const char *kNoSplash = "Quobrix_NoSplash";

// The fourth dot-separated component of the version, 0 when missing.
int FourthComponent(const char *version) {
    const char *p = version;
    for (int dots = 0; p && *p && dots < 3; ++p) {
        if (*p == '.') {
            ++dots;
            if (dots == 3) {
                ++p;
                break;
            }
        }
    }
    return p && *p ? std::atoi(p) : 0;
}

}  // namespace

int SplashState() { return splashState.load(); }

void SetSplashView(SplashView view) {
    std::lock_guard lock(viewMutex);
    View() = std::move(view);
}

bool NoSplashMarkExists() {
    if (std::getenv(kNoSplash)) {
        return true;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        return false;
    }
    struct stat st {};
    return stat((std::string(runtime) + "/" + kNoSplash).c_str(), &st) == 0;
}

void SplashCheckAtFirstOpen(bool threadHasWindow) {
    int undecided = -1;
    int decided = NoSplashMarkExists() ? 0 : 1;
    if (splashState.compare_exchange_strong(undecided, decided)) {
        QBX_TRACE("Splash screen is %s (%d)", decided ? "enabled" : "disabled", decided);
    }
    // Shown at most once a process.
    if (splashState.exchange(0) == 0) {
        return;
    }
    splashAllowed = 1;
    int bitmap = FourthComponent(ProductVersion()) == 0 ? 105 : 106;
    if (threadHasWindow) {
        ShowSplash(1500, bitmap);
    }
}

bool ShowSplash(int milliseconds, int bitmapId) {
    if (!splashAllowed.load() || splashShown.load()) {
        return false;
    }
    SplashView view;
    {
        std::lock_guard lock(viewMutex);
        view = View();
    }
    if (!view) {
        return false;  // no window on this side: no splash
    }
    Bitmap picture = LoadBitmap(bitmapId);
    if (!picture.bytes) {
        return false;
    }
    if (splashShown.exchange(true)) {
        return false;
    }
    return view(picture, milliseconds);
}

int SuppressSplash(int flag) {
    int previous = splashState.exchange(flag ? 0 : 1);
    QBX_TRACE("Splash screen was %s by qbxSuppressSplash()", flag ? "disabled" : "enabled");
    return previous;
}

}  // namespace qbx::app
