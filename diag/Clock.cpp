#include "diag/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/LocalTime.h"

namespace qbx::diag {
namespace {

using Counter = std::chrono::steady_clock;

Counter::time_point Base() {
    static const Counter::time_point base = Counter::now();
    return base;
}

}  // namespace

void StartClock() { Base(); }

double ElapsedSeconds() { return std::chrono::duration<double>(Counter::now() - Base()).count(); }

void MakeStamp(char (&stamp)[kStampSize]) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    if (millis < 0) {
        millis += 1000;
    }
    // The local time of a second is worked out once: lines come many a second.
    thread_local std::time_t cachedSeconds = -1;
    thread_local char cachedText[96];
    if (seconds != cachedSeconds) {
        std::tm local{};
        platform::LocalTime(seconds, local);
        std::snprintf(cachedText, sizeof cachedText, "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSeconds = seconds;
    }
    int ms = static_cast<int>(millis);
    size_t n = std::strlen(cachedText);
    if (n > kStampSize - 5) {
        n = kStampSize - 5;  // a year beyond four digits
    }
    std::memcpy(stamp, cachedText, n);
    stamp[n] = '.';
    stamp[n + 1] = static_cast<char>('0' + ms / 100);
    stamp[n + 2] = static_cast<char>('0' + ms / 10 % 10);
    stamp[n + 3] = static_cast<char>('0' + ms % 10);
    stamp[n + 4] = 0;
}

}  // namespace qbx::diag
