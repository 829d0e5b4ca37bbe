#include "diag/Clock.h"

#include <chrono>
#include <climits>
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

size_t PutStamp(char *out) {
    auto now = std::chrono::system_clock::now();
    auto millisSinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Lines come many a millisecond: the whole text of the last one is kept,
    // and the local time of a second is worked out once.
    thread_local long long cachedMillis = LLONG_MIN;
    thread_local std::time_t cachedSeconds = -1;
    thread_local char cachedText[kStampSize];
    thread_local size_t cachedLength = 0;
    if (millisSinceEpoch != cachedMillis) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        long long millis = millisSinceEpoch % 1000;
        if (millis < 0) {
            millis += 1000;
        }
        if (seconds != cachedSeconds) {
            char text[96];
            std::tm local{};
            platform::LocalTime(seconds, local);
            std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            cachedLength = std::strlen(text);
            if (cachedLength > kStampSize - 5) {
                cachedLength = kStampSize - 5;  // a year beyond four digits
            }
            std::memcpy(cachedText, text, cachedLength);
            cachedSeconds = seconds;
        }
        int ms = static_cast<int>(millis);
        size_t n = cachedLength;
        cachedText[n] = '.';
        cachedText[n + 1] = static_cast<char>('0' + ms / 100);
        cachedText[n + 2] = static_cast<char>('0' + ms / 10 % 10);
        cachedText[n + 3] = static_cast<char>('0' + ms % 10);
        cachedMillis = millisSinceEpoch;
    }
    // The whole buffer, a copy of a known size: cheaper than one of the length.
    std::memcpy(out, cachedText, kStampSize - 1);
    return cachedLength + 4;
}

void MakeStamp(char (&stamp)[kStampSize]) { stamp[PutStamp(stamp)] = 0; }

}  // namespace qbx::diag
