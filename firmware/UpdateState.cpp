#include "firmware/UpdateState.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "diag/Settings.h"
#include "diag/Trace.h"
#include "firmware/FirmwareState.h"
#include "platform/Mutex.h"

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

UpdateValues &Values() { return TheFirmwareState().update; }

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

int FirmwareDebugMode() { return Values().firmwareDebugMode.load(); }
int ExchangeFirmwareDebugMode(int mode) { return Values().firmwareDebugMode.exchange(mode); }

bool UseBuiltInImage() { return Values().useBuiltInImage.load(); }
void SetUseBuiltInImage(bool value) { Values().useBuiltInImage = value; }

bool LoaderActive() { return Values().loaderActive.load(); }
void SetLoaderActive(bool value) { Values().loaderActive = value; }

int BslWaitMs() {
    UpdateValues &values = Values();
    platform::MutexLock lock(values.waitMutex);
    int &waitMs = values.waitMs;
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
    UpdateValues &values = Values();
    platform::MutexLock lock(values.waitMutex);
    values.waitMs = milliseconds < 0 ? 0 : Capped(milliseconds, "The loader wait");
}

void ResetBslWaitMs() {
    UpdateValues &values = Values();
    platform::MutexLock lock(values.waitMutex);
    values.waitMs = -1;
}

ArrivalLimits Limits() {
    UpdateValues &values = Values();
    platform::MutexLock lock(values.waitMutex);
    return values.limits;
}

void SetArrivalLimitsForTesting(const ArrivalLimits &value) {
    UpdateValues &values = Values();
    platform::MutexLock lock(values.waitMutex);
    values.limits = value;
}

UpdateClaim::UpdateClaim() : running_(&Values().updateRunning), held_(!running_->exchange(true)) {}

UpdateClaim::~UpdateClaim() {
    if (held_) {
        *running_ = false;
    }
}

}  // namespace qbx::firmware
