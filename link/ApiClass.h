// The connection to one adapter: the payload builder, command sending, reply
// slots matched by command code, the receiver thread and the callback thread
// with its event channels.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/Hid.h"
#include "link/Packet.h"
#include "platform/Notify.h"

namespace qbx::link {

constexpr uint16_t kVendorId = 0x2047;
constexpr uint16_t kProductId = 0x0301;
constexpr uint16_t kLoaderProductId = 0x0200;
constexpr int kEventChannels = 8;
constexpr int kSemaphoreMax = 20;
constexpr int kSerialSize = 40;

using EventCallback = void (*)(int channel, int value);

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

    // Builder: appends to the payload under construction.
    CQBX_ApiClass &PutByte(int value);
    CQBX_ApiClass &PutWord(int value);  // most significant byte first
    CQBX_ApiClass &PutBytes(const void *data, size_t count);
    size_t BuilderLength() const { return builderLength_; }

    int Open(const char *serialNumber);
    int Close();
    bool IsOpen() const;

    // Sends the builder's bytes as a command packet; the builder is emptied.
    int SendCommand(int command);
    // Stores the reply's command in buffer[0] and its payload behind it, so
    // buffer holds bufferSize + 1 bytes. command -1: the last command this
    // thread sent. waitMs 0: four receive timeouts.
    int WaitResponse(uint8_t *buffer, int bufferSize, int *received, int command, int waitMs);
    int SetTimeout(int milliseconds);
    int ReceiveTimeout() const { return receiveTimeoutMs_.load(); }

    int RegisterEvent(int channel, EventCallback callback, platform::Window window, int message);
    int QueryEvent(int channel, int clear);

    int Instance() const { return instance_; }
    int ControllerType() const { return controllerType_; }
    std::string SerialNumber() const;

    // Held by a caller for the whole of an exported call: one request and its
    // reply at a time per adapter. Recursive, so that an export may call
    // another on the same thread.
    std::recursive_mutex &CallMutex() { return callMutex_; }
    bool OnCallbackThread() const;

    // The command code of the last packet this thread handed to a device.
    static int LastCommand();

private:
    struct ResponseSlot {
        int state = 0;  // 0 idle, 1 request sent, 2 reply stored
        int status = 0;
        std::unique_ptr<ReceivedPacket> reply;
        uint8_t sequence = 0;  // of the request sent last with this code
    };

    std::shared_ptr<HidDevice> Device() const;
    std::shared_ptr<HidDevice> DetachDevice();
    void SignalEvent(int channel, int value);  // lock held
    void ReceiverThreadProc();
    void CallbackThreadProc();
    // checked: the packet passed its checks, so its sequence number is its own.
    void StoreReply(std::unique_ptr<ReceivedPacket> packet, int length, bool checked);
    void JoinThreads();

    mutable std::mutex deviceMutex_;
    std::shared_ptr<HidDevice> device_;
    std::atomic<bool> open_{false};
    std::atomic<int> receiveTimeoutMs_{25};
    const int instance_;

    mutable std::mutex lock_;  // slots, channels
    std::condition_variable replyArrived_;
    std::condition_variable eventArrived_;
    std::array<int, kEventChannels> semaphores_{};
    std::array<EventChannel, kEventChannels> channels_{};
    std::array<unsigned, kEventChannels> registrations_{};  // RegisterEvent calls, per channel
    std::array<ResponseSlot, 128> slots_{};

    mutable std::mutex serialMutex_;
    std::string serialNumber_;
    uint8_t sequence_ = 0;
    int controllerType_ = 0;
    // Whether the adapter answers with its request's sequence number (found
    // at open): then a reply to an earlier request is told from the answer.
    std::atomic<bool> echoesSequence_{false};
    uint8_t takenSequence_ = 0;  // of the reply WaitResponse took last (lock_)

    std::mutex threadsMutex_;  // Close may come from two threads at once
    std::thread receiverThread_;
    std::thread callbackThread_;
    std::atomic<std::thread::id> callbackThreadId_{};
    std::recursive_mutex callMutex_;

    uint8_t builder_[2048] = {};
    size_t builderLength_ = 0;
};

}  // namespace qbx::link
