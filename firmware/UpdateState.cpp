#include "firmware/UpdateState.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "diag/Settings.h"
#include "diag/Trace.h"
#include "firmware/ClientView.h"

namespace qbx::firmware {
namespace {

constexpr int kDefaultWaitMs = 2000;
// A wait longer than this is taken as this (a refused password would
// otherwise hold an update for as long as the value says).
constexpr int kMaxWaitMs = 60000;

int Capped(int milliseconds, const char *source) {
    if (milliseconds > kMaxWaitMs) {
        QBX_TRACE("%s of %d ms is longer than the %d ms the loader waits at most; %d ms is used", source,
                  milliseconds, kMaxWaitMs, kMaxWaitMs);
        return kMaxWaitMs;
    }
    return milliseconds;
}

std::atomic<int> firmwareDebugMode{0};
std::atomic<bool> useBuiltInImage{true};
std::atomic<bool> loaderActive{false};
std::atomic<bool> updateRunning{false};

std::mutex waitMutex;
ArrivalLimits limits;  // guarded by waitMutex
int waitMs = -1;       // -1: not read yet

// A non-negative decimal number of milliseconds, or -1.
int Milliseconds(const char *text) {
    if (!text || !*text) {
        return -1;
    }
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX) {
        return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

int FirmwareDebugMode() { return firmwareDebugMode.load(); }
int ExchangeFirmwareDebugMode(int mode) { return firmwareDebugMode.exchange(mode); }

bool UseBuiltInImage() { return useBuiltInImage.load(); }
void SetUseBuiltInImage(bool value) { useBuiltInImage = value; }

bool LoaderActive() { return loaderActive.load(); }
void SetLoaderActive(bool value) { loaderActive = value; }

int BslWaitMs() {
    std::lock_guard lock(waitMutex);
    if (waitMs < 0) {
        int fromEnvironment = Milliseconds(std::getenv("QBX_BSL_WAIT_MS"));
        if (fromEnvironment >= 0) {
            waitMs = Capped(fromEnvironment, "QBX_BSL_WAIT_MS");
        } else {
            int fromSettings = diag::ReadSetting("Settings", "BslWaitMs", kDefaultWaitMs);
            waitMs = fromSettings >= 0 ? Capped(fromSettings, "BslWaitMs") : kDefaultWaitMs;
        }
    }
    return waitMs;
}

void SetBslWaitMs(int milliseconds) {
    std::lock_guard lock(waitMutex);
    waitMs = milliseconds < 0 ? 0 : Capped(milliseconds, "The loader wait");
}

void ResetBslWaitMs() {
    std::lock_guard lock(waitMutex);
    waitMs = -1;
}

ArrivalLimits Limits() {
    std::lock_guard lock(waitMutex);
    return limits;
}

void SetArrivalLimitsForTesting(const ArrivalLimits &value) {
    std::lock_guard lock(waitMutex);
    limits = value;
}

void ResetUpdateStateForTests() {
    SetArrivalLimitsForTesting(ArrivalLimits{});
    firmwareDebugMode = 0;
    useBuiltInImage = true;
    loaderActive = false;
    ResetBslWaitMs();
    SetDialogHandler(nullptr, nullptr);
}

UpdateClaim::UpdateClaim() : held_(!updateRunning.exchange(true)) {}

UpdateClaim::~UpdateClaim() {
    if (held_) {
        updateRunning = false;
    }
}

}  // namespace qbx::firmware
