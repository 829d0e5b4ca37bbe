#include "app/Splash.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/Quobrix_SDKApp.h"
#include "diag/Trace.h"
#include "firmware/ClientView.h"
#include "firmware/FirmwareFiles.h"
#include "platform/Files.h"
#include "platform/GlobalAtom.h"
#include "platform/LibraryModule.h"
#include "platform/Mutex.h"
#include "platform/SplashWindow.h"

namespace qbx::app {
namespace {

std::atomic<int> splashState{-1};
std::atomic<int> splashAllowed{0};
std::atomic<bool> splashExists{false};
std::atomic<bool> closePending{true};

constexpr const char *kNoSplash = "Quobrix_NoSplash";

// The fourth dot-separated component of the version, 0 when missing.
int FourthComponent(const char *version) {
    const char *p = version;
    for (int dots = 0; *p && dots < 3; ++p) {
        dots += *p == '.';
    }
    return *p ? std::atoi(p) : 0;
}

// A bitmap file that can be shown: a regular file that starts as one.
bool BitmapLoads(const std::string &path) {
    constexpr size_t kMaxBitmapBytes = 16 << 20;
    std::string content;
    return platform::ReadWholeFile(path, content, kMaxBitmapBytes) && content.compare(0, 2, "BM") == 0;
}

// The splash's timer: closes it after its time, once. Stopped (without
// closing anything) when the library unloads.
class SplashTimer {
public:
    ~SplashTimer() {
        // At the end of the process the system has ended the timer's thread
        // already, maybe inside the lock: nothing is left to wait for.
        if (platform::ProcessEnding()) {
            if (thread_.joinable()) {
                thread_.detach();
            }
            return;
        }
        std::thread thread;
        {
            platform::MutexLock lock(mutex_);
            stopping_ = true;
            thread.swap(thread_);
        }
        changed_.notify_all();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    void Start(int milliseconds, std::unique_ptr<firmware::DialogView> view, int dialog) {
        platform::MutexLock lock(mutex_);
        if (thread_.joinable() || stopping_) {
            return;
        }
        thread_ = std::thread([this, milliseconds, dialog, view = std::move(view)]() mutable {
            platform::MutexLock lock(mutex_);
            bool stopped = changed_.wait_for(lock.Native(), std::chrono::milliseconds(milliseconds),
                                             [&]() REQUIRES(mutex_) { return stopping_; });
            lock.Unlock();
            if (!stopped && closePending.exchange(false)) {
                view->Close(dialog);
                splashExists = false;
            }
        });
    }

private:
    platform::Mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
} splashTimer;

}  // namespace

int SplashState() { return splashState.load(); }

int SuppressSplash(int flag) {
    int previous = splashState.exchange(flag ? 0 : 1);
    QBX_TRACE("Splash screen was %s by qbxSuppressSplash()", flag ? "disabled" : "enabled");
    return previous;
}

bool NoSplashMarkExists() { return std::getenv(kNoSplash) || platform::GlobalAtomExists(kNoSplash); }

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

std::string SplashBitmapPath(int bitmapId) {
    std::string folder = firmware::SdkPath();
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    std::string name = "splash_" + std::to_string(bitmapId) + ".bmp";
    std::string installed = folder + "Bitmaps/" + name;
    // A library that was built but not installed has it in its sources.
    return BitmapLoads(installed) ? installed : std::string(QBX_RESOURCES_DIR "/") + name;
}

bool ShowSplash(int milliseconds, int bitmapId) {
    if (!splashAllowed.load() || splashExists.load()) {
        return false;
    }
    // The window it is shown over: the client's own user interface, else a
    // window of the opening thread on the desktop.
    std::unique_ptr<firmware::DialogView> view = firmware::MakeClientView();
    if (!view) {
        if (platform::SplashWindowShown() || !platform::CallingThreadHasWindow()) {
            return false;
        }
        std::string picture = SplashBitmapPath(bitmapId);
        return BitmapLoads(picture) && platform::ShowSplashWindow(picture, milliseconds);
    }
    std::string picture = SplashBitmapPath(bitmapId);
    if (!BitmapLoads(picture) || splashExists.exchange(true)) {
        return false;
    }
    view->Open(bitmapId, "");
    view->Picture(bitmapId, bitmapId, picture);
    splashTimer.Start(milliseconds, std::move(view), bitmapId);
    return true;
}

}  // namespace qbx::app
