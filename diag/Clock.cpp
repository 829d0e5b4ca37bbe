#include "diag/Clock.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <time.h>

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

namespace {

// The text of the last millisecond a thread stamped, at the end of its
// buffer (so that it can be copied whole to end where a line starts).
struct StampCache {
    long long millis = LLONG_MIN;
    std::time_t seconds = -1;
    size_t length = 0;
    char text[kStampSize] = {};
};
thread_local StampCache stampCache;

// Milliseconds since the epoch, and the seconds.
long long MillisNow(std::time_t &seconds) {
#if defined(_WIN32)
    auto now = std::chrono::system_clock::now();
    seconds = std::chrono::system_clock::to_time_t(now);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
#else
    // The C library's clock at once: the way through <chrono> costs a call.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

// The cache made anew for another millisecond.
void Restamp(StampCache &cache, long long millisSinceEpoch, std::time_t seconds) {
    long long millis = millisSinceEpoch % 1000;
    if (millis < 0) {
        millis += 1000;
    }
    char *end = cache.text + kStampSize;
    if (seconds != cache.seconds) {
        char text[96];
        std::tm local{};
        platform::LocalTime(seconds, local);
        std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        size_t n = std::strlen(text);
        if (n > kStampSize - 5) {
            n = kStampSize - 5;  // a year beyond four digits
        }
        cache.length = n + 4;
        std::memcpy(end - cache.length, text, n);
        cache.seconds = seconds;
    }
    int ms = static_cast<int>(millis);
    end[-4] = '.';
    end[-3] = static_cast<char>('0' + ms / 100);
    end[-2] = static_cast<char>('0' + ms / 10 % 10);
    end[-1] = static_cast<char>('0' + ms % 10);
    cache.millis = millisSinceEpoch;
}

// Lines come many a millisecond: the whole text of the last one is kept,
// and the local time of a second is worked out once.
inline const StampCache &Stamp() {
    std::time_t seconds;
    long long millisSinceEpoch = MillisNow(seconds);
    StampCache &cache = stampCache;
    if (millisSinceEpoch != cache.millis) {
        Restamp(cache, millisSinceEpoch, seconds);
    }
    return cache;
}

}  // namespace

size_t PutStamp(char *out) {
    const StampCache &stamp = Stamp();
    std::memcpy(out, stamp.text + kStampSize - stamp.length, stamp.length);
    return stamp.length;
}

char *PutStampBefore(char *end) {
    const StampCache &stamp = Stamp();
    // The whole buffer, a copy of a known size: cheaper than one of the length.
    std::memcpy(end - kStampSize, stamp.text, kStampSize);
    return end - stamp.length;
}

void MakeStamp(char (&stamp)[kStampSize]) { stamp[PutStamp(stamp)] = 0; }

}  // namespace qbx::diag
