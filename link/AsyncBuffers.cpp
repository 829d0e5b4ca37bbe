#include "link/AsyncBuffers.h"

#include <cstring>

#include "diag/Trace.h"
#include "link/Commands.h"
#include "link/LinkState.h"
#include "platform/Mutex.h"

namespace qbx::link {

AsyncBuffers &Buffers() { return TheLinkState().buffers; }

PayloadEvent RoutePayload(const PACKET &packet) {
    AsyncBuffers &buffers = Buffers();
    PayloadEvent event;
    {
        platform::MutexLock lock(buffers.mutex);
        const uint8_t *payload = packet.payload;
        size_t n = packet.length;
        switch (packet.command) {
        case Cmd_UART_Read:
            buffers.uartRxQueue.Append(payload, n);
            break;
        case Cmd_FEC_CountAndRead:
            buffers.counterResult.value = payload[0] * 256 + payload[1];
            buffers.counterResult.secondValue = payload[2];
            buffers.counterResult.ready = 1;
            break;
        case Cmd_ADC_GetData:
            buffers.adcDataQueue.Append(payload, n);
            break;
        case Cmd_ADC_GetStatus:
            std::memcpy(buffers.adcStatusRecord, payload, 9);
            if (payload[3] != 0) {
                event = {6, payload[3]};
            }
            break;
        case Cmd_Digital_GetData:
            buffers.captureDataQueue.Append(payload, n);
            break;
        case Cmd_Digital_GetStatus:
            std::memcpy(buffers.captureStatusRecord, payload, 9);
            if (payload[3] != 0) {
                event = {7, payload[3]};
            }
            break;
        default:
            QBX_TRACE("Unhandled payload packet: Cmd=%d", packet.command);
            return event;
        }
    }
    buffers.changed.notify_all();
    return event;
}

int CopyAdcStatus(uint8_t *buffer) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    std::memcpy(buffer, buffers.adcStatusRecord, 9);
    return 9;
}

int CopyCaptureStatus(uint8_t *buffer) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    std::memcpy(buffer, buffers.captureStatusRecord, 9);
    return 9;
}

namespace {
int TakeFrom(ByteRing AsyncBuffers::*ring, uint8_t *buffer, int n) {
    if (!buffer || n <= 0) {
        return 0;
    }
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    return static_cast<int>((buffers.*ring).Take(buffer, static_cast<size_t>(n)));
}
}  // namespace

int TakeAdcData(uint8_t *buffer, int n) { return TakeFrom(&AsyncBuffers::adcDataQueue, buffer, n); }
int TakeCaptureData(uint8_t *buffer, int n) { return TakeFrom(&AsyncBuffers::captureDataQueue, buffer, n); }
int TakeUartData(uint8_t *buffer, int n) { return TakeFrom(&AsyncBuffers::uartRxQueue, buffer, n); }

void ResetAdcData(bool clearStatus) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    buffers.adcDataQueue.Reset();
    if (clearStatus) {
        buffers.adcStatusRecord[3] = 0;
    }
}

void ResetCaptureData(bool clearStatus) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    buffers.captureDataQueue.Reset();
    if (clearStatus) {
        buffers.captureStatusRecord[3] = 0;
    }
}

int UartRxCount() {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    return static_cast<int>(buffers.uartRxQueue.Count());
}

int QueuedUnits(const AsyncBuffers &buffers, StreamQueue queue) {
    switch (queue) {
    case StreamQueue::Adc:
        return static_cast<int>(buffers.adcDataQueue.Count() / 2);
    case StreamQueue::Capture:
        return static_cast<int>(buffers.captureDataQueue.Count() / 2);
    case StreamQueue::Uart:
        return static_cast<int>(buffers.uartRxQueue.Count());
    }
    return 0;
}

void WakeBufferWaiters() {
    AsyncBuffers &buffers = Buffers();
    { platform::MutexLock lock(buffers.mutex); }
    buffers.changed.notify_all();
}

int TakeCounterResult(CounterRecord &out) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    out = buffers.counterResult;
    buffers.counterResult.ready = 0;
    return out.ready;
}

}  // namespace qbx::link
