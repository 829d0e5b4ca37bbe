// The connection to one adapter: the payload builder, command sending, the
// requests in flight with their replies, the receiver thread and the callback
// thread with its event channels.
//
// Threads share a connection. Requests of different command codes may be in
// flight together, their replies matched by code; two of the same code
// never are, unless the adapter echoes sequence numbers (found at open),
// when replies are matched by sequence and any requests may overlap. A
// request waits to be sent only for an earlier request of its own code, and
// requests are sent in the order their callers came. Nothing is held while
// a caller waits for its reply.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/Hid.h"
#include "link/Packet.h"
#include "platform/Mutex.h"
#include "platform/Notify.h"
#include "quobrix/quobrix.h"

namespace qbx::link {

constexpr uint16_t kVendorId = 0x2047;
constexpr uint16_t kProductId = 0x0301;
constexpr uint16_t kLoaderProductId = 0x0200;
constexpr int kEventChannels = 8;
constexpr int kSemaphoreMax = 20;
constexpr int kSerialSize = 40;

// The client's callback, called as the public interface declares it (its
// calling convention is the standard call on 32-bit Windows).
using EventCallback = qbxEventCallback;

struct EventChannel {
    int count = 0;
    int lastCount = 0;
    int pending = 0;
    EventCallback callback = nullptr;
    platform::Window window = 0;  // 0: none
    int message = 0;
    int value = 0;
};

class CQBX_ApiClass : public std::enable_shared_from_this<CQBX_ApiClass> {
public:
    explicit CQBX_ApiClass(int instance);
    ~CQBX_ApiClass();
    CQBX_ApiClass(const CQBX_ApiClass &) = delete;
    CQBX_ApiClass &operator=(const CQBX_ApiClass &) = delete;

    // Builder: appends to the payload under construction. Each thread builds
    // its own payload.
    CQBX_ApiClass &PutByte(int value);
    CQBX_ApiClass &PutWord(int value);  // most significant byte first
    CQBX_ApiClass &PutBytes(const void *data, size_t count);
    size_t BuilderLength() const;

    int Open(const char *serialNumber);
    int Close();
    bool IsOpen() const;

    // Sends the builder's bytes as a command packet; the builder is emptied.
    // Waits first, in arrival order, while another thread's request of the
    // same code is in flight (unless the adapter echoes sequence numbers).
    // The request stays this thread's until WaitResponse takes its reply or
    // gives up, the thread sends the same code again, or ReleaseRequests.
    int SendCommand(int command);
    // Stores the reply's command in buffer[0] and its payload behind it, so
    // buffer holds bufferSize + 1 bytes. command -1: the last command this
    // thread sent. waitMs 0: four receive timeouts; below 0: only looks.
    // Takes the reply of this thread's request of that code; without one, a
    // reply of the code that no request claimed.
    int WaitResponse(uint8_t *buffer, int bufferSize, int *received, int command, int waitMs);
    // Gives up this thread's requests whose replies it will not wait for:
    // their codes are free for other threads at once.
    void ReleaseRequests();
    int SetTimeout(int milliseconds);
    int ReceiveTimeout() const { return receiveTimeoutMs_.load(); }

    int RegisterEvent(int channel, EventCallback callback, platform::Window window, int message);
    int QueryEvent(int channel, int clear);

    int Instance() const { return instance_; }
    int ControllerType() const { return controllerType_; }
    std::string SerialNumber() const;

    // Held by a caller that needs several exchanges with none of the other
    // holders' in between (the open's identification). The exports do not
    // take it: SendCommand orders the requests.
    platform::RecursiveMutex &CallMutex() { return callMutex_; }
    bool OnCallbackThread() const;

    // The command code of the last packet this thread handed to a device.
    static int LastCommand();

    // From the library's unload on, Open fails and starts no thread: a client
    // thread still opening adapters while its process ends leaves no thread
    // of the library behind the unload's closing of every adapter.
    static void RefuseNewLinks();

private:
    using Clock = std::chrono::steady_clock;
    // A request in flight, by its sequence number.
    struct Request {
        bool active = false;
        bool waiting = false;  // its owner waits for the reply
        uint8_t command = 0;
        std::thread::id owner;
        // When another thread may take the code over from a request whose
        // owner neither waits for its reply nor lets it go.
        Clock::time_point expires;
        std::unique_ptr<ReceivedPacket> reply;
    };
    // A caller waiting to send, in arrival order.
    struct Sender {
        uint64_t ticket = 0;
        int command = 0;
    };

    std::shared_ptr<HidDevice> Device() const;
    std::shared_ptr<HidDevice> DetachDevice();
    void SignalEvent(int channel, int value) REQUIRES(lock_);
    void ReceiverThreadProc();
    void CallbackThreadProc();
    // checked: the packet passed its checks, so its sequence number is its own.
    // Returns a spare buffer for the next report, or null when none is kept.
    std::unique_ptr<ReceivedPacket> StoreReply(std::unique_ptr<ReceivedPacket> packet, int length, bool checked);
    void JoinThreads();
    Request *OwnRequestLocked(int command) REQUIRES(lock_);
    bool CodeFreeLocked(int command, Clock::time_point *retry) REQUIRES(lock_);
    bool MaySendLocked(uint64_t ticket, Clock::time_point *retry) REQUIRES(lock_);
    // Frees the request's code; returns its reply if one came untaken.
    std::unique_ptr<ReceivedPacket> ReleaseLocked(Request &request, uint8_t sequence) REQUIRES(lock_);
    static void TraceDropped(const std::unique_ptr<ReceivedPacket> &reply);

    mutable platform::Mutex deviceMutex_;
    std::shared_ptr<HidDevice> device_ GUARDED_BY(deviceMutex_);
    std::atomic<bool> open_{false};
    std::atomic<int> receiveTimeoutMs_{25};
    const int instance_;

    mutable platform::Mutex lock_;  // requests, senders, event channels
    std::condition_variable replyArrived_;
    std::condition_variable eventArrived_;
    std::array<int, kEventChannels> semaphores_ GUARDED_BY(lock_){};
    std::array<EventChannel, kEventChannels> channels_ GUARDED_BY(lock_){};
    std::array<unsigned, kEventChannels> registrations_ GUARDED_BY(lock_){};  // RegisterEvent calls, per channel
    std::array<Request, 256> requests_ GUARDED_BY(lock_){};
    std::array<uint8_t, 128> latest_ GUARDED_BY(lock_){};    // per code: the sequence of its newest request
    std::array<uint8_t, 128> inFlight_ GUARDED_BY(lock_){};  // per code: its active requests
    std::array<std::unique_ptr<ReceivedPacket>, 128> unclaimed_ GUARDED_BY(lock_){};  // replies no request took
    // Buffers of replies already taken, handed back to the receiver: a reply
    // allocates nothing once the connection runs.
    static constexpr size_t kSpareReplies = 4;
    std::array<std::unique_ptr<ReceivedPacket>, kSpareReplies> spareReplies_ GUARDED_BY(lock_){};
    size_t spareCount_ GUARDED_BY(lock_) = 0;
    std::vector<Sender> senders_ GUARDED_BY(lock_);
    uint64_t nextTicket_ GUARDED_BY(lock_) = 0;
    bool writing_ GUARDED_BY(lock_) = false;  // a sender writes its packet
    std::condition_variable turn_;

    mutable platform::Mutex serialMutex_;
    std::string serialNumber_ GUARDED_BY(serialMutex_);
    uint8_t sequence_ GUARDED_BY(lock_) = 0;
    int controllerType_ = 0;  // set by Open, before its handle is live
    // Whether the adapter answers with its request's sequence number (found
    // at open): then a reply to an earlier request is told from the answer.
    std::atomic<bool> echoesSequence_{false};
    uint8_t takenSequence_ GUARDED_BY(lock_) = 0;  // of the reply WaitResponse took last

    platform::Mutex threadsMutex_;  // Close may come from two threads at once
    std::thread receiverThread_ GUARDED_BY(threadsMutex_);
    std::thread callbackThread_ GUARDED_BY(threadsMutex_);
    std::atomic<std::thread::id> callbackThreadId_{};
    platform::RecursiveMutex callMutex_;
};

}  // namespace qbx::link
