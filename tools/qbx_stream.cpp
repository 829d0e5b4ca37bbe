#include "qbx_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "qbx_common.h"
#include "quobrix/quobrix.h"

namespace qbx::tool {

long DrainStream(const StreamCalls &calls, long expected, long timeoutMs,
                 const std::function<void(const std::vector<uint16_t> &)> &sink) {
    using Clock = std::chrono::steady_clock;
    // The wait ends as soon as words arrive; its limit is how soon the end
    // of the stream (a status, not words) or an interrupt is noticed.
    constexpr int kWaitSliceMs = 20;
    constexpr int kBatch = 2048;
    long taken = 0;
    auto lastData = Clock::now();
    std::vector<unsigned short> buffer(kBatch);
    std::vector<uint16_t> values;
    auto take = [&]() {
        int want = static_cast<int>(std::min<long>(kBatch, expected - taken));
        int n = calls.take(want, buffer.data());
        if (n <= 0) {
            if (n != ERR_RECEIVE_BUFFER_EMPTY) {
                Check(n, "reading the stream");
            }
            return false;
        }
        values.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < values.size(); ++i) {
            unsigned char bytes[2];
            std::memcpy(bytes, &buffer[i], 2);
            values[i] = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        }
        sink(values);
        taken += n;
        lastData = Clock::now();
        return true;
    };
    while (taken < expected && !Interrupted()) {
        if (take()) {
            continue;
        }
        unsigned char status[16] = {};
        if (calls.status(status) >= 4 && status[3] != 0) {
            // The adapter sent its end: what was on its way is queued now.
            if (!take()) {
                break;
            }
            continue;
        }
        if (Clock::now() - lastData > std::chrono::milliseconds(timeoutMs)) {
            break;
        }
        Check(calls.wait(kWaitSliceMs), "waiting for the stream");
    }
    return taken;
}

}  // namespace qbx::tool
