// Library-wide buffers fed by the adapters' payload packets: UART bytes, ADC
// samples, capture data, the counter result and the acquisition status.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "link/ByteRing.h"
#include "link/Packet.h"
#include "platform/Mutex.h"

namespace qbx::link {

struct CounterRecord {
    int32_t value = 0;
    int32_t secondValue = 0;
    int32_t ready = 0;
};

struct AsyncBuffers {
    // One lock for all buffers: they are shared by every connection.
    platform::Mutex mutex;
    // Notified whenever a payload packet changed a buffer.
    std::condition_variable changed;
    ByteRing uartRxQueue GUARDED_BY(mutex){1024};
    ByteRing adcDataQueue GUARDED_BY(mutex){4096};
    ByteRing captureDataQueue GUARDED_BY(mutex){4096};
    CounterRecord counterResult GUARDED_BY(mutex);
    uint8_t adcStatusRecord[9] GUARDED_BY(mutex) = {};
    uint8_t captureStatusRecord[9] GUARDED_BY(mutex) = {};
    // The threads inside WaitForBuffers: shows that a wait has begun.
    int waiting GUARDED_BY(mutex) = 0;
};

// The buffers of the library context (link/LinkState.h).
AsyncBuffers &Buffers();

// Hands a payload packet to the buffers. Returns the event to signal for
// status packets ({channel, value}) or channel -1.
struct PayloadEvent {
    int channel = -1;
    int value = 0;
};
PayloadEvent RoutePayload(const PACKET &packet);

// Copies the 9-byte status records; return 9.
int CopyAdcStatus(uint8_t *buffer);
int CopyCaptureStatus(uint8_t *buffer);
int TakeAdcData(uint8_t *buffer, int n);
int TakeCaptureData(uint8_t *buffer, int n);
int TakeUartData(uint8_t *buffer, int n);
// A new acquisition or capture starts with an empty queue; clearStatus also
// sets byte 3 (the done event's value) of its status record to 0.
void ResetAdcData(bool clearStatus);
void ResetCaptureData(bool clearStatus);
int UartRxCount();

// The stream queues a client may wait on.
enum class StreamQueue { Adc, Capture, Uart };
// What a queue holds in the units its read takes: 16-bit elements for the
// ADC and capture queues, bytes for the UART's. The buffer lock is held.
int QueuedUnits(const AsyncBuffers &buffers, StreamQueue queue) REQUIRES(buffers.mutex);
// Wakes every wait on the buffers, so that it looks at its condition again
// (a connection closed under it).
void WakeBufferWaiters();
// Copies the counter result, clears its ready flag, returns the flag as it was.
int TakeCounterResult(CounterRecord &out);

// Waits until ready(buffers) holds (checked under the buffer lock) or the
// deadline.
template <class Ready>
bool WaitForBuffers(std::chrono::steady_clock::time_point deadline, Ready ready) {
    AsyncBuffers &buffers = Buffers();
    platform::MutexLock lock(buffers.mutex);
    ++buffers.waiting;
    // ready says REQUIRES(b.mutex) of its parameter b; clang 14 takes that
    // parameter for the lambda object at this call, so the call is not checked.
    bool done = buffers.changed.wait_until(lock.Native(), deadline,
                                           [&]() NO_THREAD_SAFETY_ANALYSIS { return ready(buffers); });
    --buffers.waiting;
    return done;
}

}  // namespace qbx::link
