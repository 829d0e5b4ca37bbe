#include "diag/Clock.h"

#include <chrono>
#include <cstdio>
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
    std::tm local{};
    platform::LocalTime(seconds, local);
    char text[96];
    std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    std::snprintf(stamp, kStampSize, "%.*s", static_cast<int>(kStampSize - 1), text);
}

}  // namespace qbx::diag
