// The wait for a stream queue: a client streaming ADC, capture or UART data
// sleeps until data is there instead of polling the read exports.
#include <chrono>

#include "api/Frame.h"
#include "link/AsyncBuffers.h"

using namespace qbx;
using namespace qbx::link;
using namespace qbx::api;

namespace {

bool QueueOf(int queue, StreamQueue &out) {
    switch (queue) {
    case QBX_QUEUE_ADC:
        out = StreamQueue::Adc;
        return true;
    case QBX_QUEUE_CAPTURE:
        out = StreamQueue::Capture;
        return true;
    case QBX_QUEUE_UART:
        out = StreamQueue::Uart;
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" {

QBX_API int QBX_CALL qbxQueue_Wait(int handle, int queue, int timeoutMs) {
    return OnAdapter(handle)
        .Enter("qbxQueue_Wait(handle=0x%08X, queue=%d, timeoutMs=%d)", handle, queue, timeoutMs)
        .Run([&](Frame &f) {
            StreamQueue which{};
            if (!QueueOf(queue, which) || timeoutMs < 0) {
                return f.Exit(ERR_PARAM_OUT_OF_RANGE);
            }
            CQBX_ApiClass &connection = f.Conn();
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int units = 0;
            bool open = true;
            WaitForBuffers(deadline, [&](AsyncBuffers &b) REQUIRES(b.mutex) {
                units = QueuedUnits(b, which);
                open = connection.IsOpen();
                return units > 0 || !open;
            });
            if (units == 0 && !open) {
                return f.Exit(ERR_PORT_NOT_OPEN);
            }
            return f.Return(units);
        });
}

}  // extern "C"
