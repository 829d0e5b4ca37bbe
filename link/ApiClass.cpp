#include "link/ApiClass.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "diag/StatusText.h"
#include "diag/Trace.h"
#include "link/AsyncBuffers.h"
#include "link/Commands.h"
#include "link/LinkState.h"
#include "link/PacketLog.h"
#include "platform/Mutex.h"
#include "quobrix/quobrix.h"

namespace qbx::link {
namespace {

// The last command this thread sent, in the library context it was sent in:
// a fresh context (a new generation of its slot) starts without one.
struct LastCommand {
    unsigned long long generation = 0;
    int command = 0;
};
thread_local LastCommand lastCommand;

int LastCommandOfThisThread() { return lastCommand.generation == linkState.Generation() ? lastCommand.command : 0; }

// The payload under construction, one per thread: threads build for the
// same adapter at once.
struct PayloadBuilder {
    const CQBX_ApiClass *owner = nullptr;
    size_t length = 0;
    uint8_t bytes[2048];
};
thread_local PayloadBuilder builder;

// The requests this thread has in flight, with the connection of each: its
// replies are found without searching every request of the connection.
struct OwnRequest {
    const CQBX_ApiClass *connection;
    uint8_t command;
    uint8_t sequence;
};
constexpr size_t kOwnRequests = 16;
struct OwnRequests {
    OwnRequest items[kOwnRequests];
    size_t count = 0;
    void Add(const CQBX_ApiClass *c, uint8_t command, uint8_t sequence) {
        if (count == kOwnRequests) {
            // Never waited for: the oldest is forgotten (its code is freed
            // by time or by the next send of it).
            std::memmove(items, items + 1, sizeof items[0] * (kOwnRequests - 1));
            --count;
        }
        items[count++] = {c, command, sequence};
    }
    void RemoveAt(size_t i) {
        std::memmove(items + i, items + i + 1, sizeof items[0] * (count - i - 1));
        --count;
    }
};
thread_local OwnRequests ownRequests;

// Beyond the owner's own wait limit, before another thread may take over a
// code whose request nobody waits for.
constexpr auto kTakeOverGrace = std::chrono::milliseconds(50);

constexpr int kRunawayLimit = 10;

using Clock = std::chrono::steady_clock;

// The name of event channel 0-7 in the trace.
const char *ChannelName(int channel) {
    static const char *const names[] = {"INT0", "INT1", "INT2", "INT3", "EVM", "Power Event", "ADC", "Digital"};
    return names[channel];
}

}  // namespace

int CQBX_ApiClass::LastCommand() { return LastCommandOfThisThread(); }

CQBX_ApiClass::CQBX_ApiClass(int instance) : instance_(instance) {
    hid_init();
    semaphores_.fill(1);
}

CQBX_ApiClass::~CQBX_ApiClass() {
    // A connection destroyed while open (the library is unloading) still
    // stops its threads first.
    if (IsOpen()) {
        Close();
    }
    JoinThreads();
}

CQBX_ApiClass &CQBX_ApiClass::PutByte(int value) {
    PayloadBuilder &b = builder;
    if (b.owner != this) {
        b.owner = this;
        b.length = 0;
    }
    if (b.length < sizeof b.bytes) {
        b.bytes[b.length++] = static_cast<uint8_t>(value);
    }
    return *this;
}

CQBX_ApiClass &CQBX_ApiClass::PutWord(int value) {
    PayloadBuilder &b = builder;
    if (b.owner == this && b.length + 2 <= sizeof b.bytes) {
        b.bytes[b.length++] = static_cast<uint8_t>((value >> 8) & 0xFF);
        b.bytes[b.length++] = static_cast<uint8_t>(value & 0xFF);
        return *this;
    }
    PutByte((value >> 8) & 0xFF);
    return PutByte(value & 0xFF);
}

CQBX_ApiClass &CQBX_ApiClass::PutBytes(const void *data, size_t count) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < count; ++i) {
        PutByte(bytes[i]);
    }
    return *this;
}

size_t CQBX_ApiClass::BuilderLength() const { return builder.owner == this ? builder.length : 0; }

std::shared_ptr<HidDevice> CQBX_ApiClass::Device() const {
    platform::MutexLock lock(deviceMutex_);
    return device_;
}

std::shared_ptr<HidDevice> CQBX_ApiClass::DetachDevice() {
    std::shared_ptr<HidDevice> device;
    {
        platform::MutexLock lock(deviceMutex_);
        device.swap(device_);
        open_ = false;
    }
    if (device) {
        hid_cancel(device.get());
    }
    // Wake every waiter: a wait on a closed link ends at once.
    { platform::MutexLock lock(lock_); }
    replyArrived_.notify_all();
    turn_.notify_all();
    eventArrived_.notify_all();
    WakeBufferWaiters();
    return device;
}

bool CQBX_ApiClass::IsOpen() const { return open_.load(); }

std::string CQBX_ApiClass::SerialNumber() const {
    platform::MutexLock lock(serialMutex_);
    return serialNumber_;
}

bool CQBX_ApiClass::OnCallbackThread() const { return callbackThreadId_.load() == std::this_thread::get_id(); }

CQBX_ApiClass::Request *CQBX_ApiClass::OwnRequestLocked(int command) {
    OwnRequests &own = ownRequests;
    for (size_t i = own.count; i-- > 0;) {
        const OwnRequest &r = own.items[i];
        if (r.connection != this || r.command != command) {
            continue;
        }
        Request &request = requests_[r.sequence];
        if (request.active && request.command == command && request.owner == std::this_thread::get_id()) {
            return &request;
        }
        own.RemoveAt(i);  // released meanwhile (taken over, or the link closed)
    }
    return nullptr;
}

std::unique_ptr<ReceivedPacket> CQBX_ApiClass::ReleaseLocked(Request &request, uint8_t sequence) {
    if (!request.active) {
        return nullptr;
    }
    request.active = false;
    request.waiting = false;
    inFlight_[request.command] -= 1;
    std::unique_ptr<ReceivedPacket> dropped = std::move(request.reply);
    OwnRequests &own = ownRequests;
    for (size_t i = 0; i < own.count; ++i) {
        if (own.items[i].connection == this && own.items[i].sequence == sequence) {
            own.RemoveAt(i);
            break;
        }
    }
    if (!senders_.empty()) {
        turn_.notify_all();
    }
    return dropped;
}

void CQBX_ApiClass::TraceDropped(const std::unique_ptr<ReceivedPacket> &reply) {
    if (reply) {
        QBX_TRACE("Orphaned packet removed: Cmd=%d", reply->packet.command);
    }
}

bool CQBX_ApiClass::CodeFreeLocked(int command, Clock::time_point *retry) {
    if (inFlight_[command] == 0 || echoesSequence_) {
        return true;
    }
    // Without sequence numbers one request of a code at a time: its reply
    // could not be told from the next one's.
    Request &request = requests_[latest_[command]];
    if (!request.active || request.command != command) {
        return true;
    }
    if (request.owner == std::this_thread::get_id()) {
        return true;  // sent again without waiting: the new request replaces it
    }
    Clock::time_point now = Clock::now();
    if (!request.waiting && now >= request.expires) {
        return true;  // abandoned: taken over
    }
    if (retry && (request.waiting ? now + kTakeOverGrace : request.expires) < *retry) {
        *retry = request.waiting ? now + kTakeOverGrace : request.expires;
    }
    return false;
}

bool CQBX_ApiClass::MaySendLocked(uint64_t ticket, Clock::time_point *retry) {
    if (writing_) {
        return false;
    }
    // In arrival order; a sender whose code is busy lets those behind it
    // pass, and keeps its place for its code.
    for (const Sender &sender : senders_) {
        if (sender.ticket == ticket) {
            return CodeFreeLocked(sender.command, retry);
        }
        if (CodeFreeLocked(sender.command, nullptr)) {
            return false;
        }
        // An earlier sender waits for this code: this one waits behind it.
    }
    return false;
}

int CQBX_ApiClass::SendCommand(int command) {
    auto device = Device();
    PayloadBuilder &b = builder;
    size_t length = b.owner == this ? b.length : 0;
    b.owner = this;
    b.length = 0;
    int err = 0;
    if (!device) {
        err = ERR_PORT_NOT_OPEN;
    } else if (length > kMaxPayload) {
        err = ERR_TOO_MUCH_DATA;
    } else if (command < 0 || command >= 128) {
        err = ERR_INVALID_FUNCTION_CODE;
    }
    if (err) {
        QBX_TRACE_ERROR("err", err);
        return err;
    }

    PACKET packet{};
    packet.marker = kPacketMarker;
    packet.length = static_cast<uint8_t>(length);
    packet.type = PacketCmd;
    packet.command = static_cast<uint8_t>(command);
    std::memcpy(packet.payload, b.bytes, length);

    std::unique_ptr<ReceivedPacket> stale;
    std::unique_ptr<ReceivedPacket> replaced;
    bool takenOver = false;
    {
        platform::MutexLock lock(lock_);
        uint64_t ticket = nextTicket_++;
        senders_.push_back({ticket, command});
        for (;;) {
            if (!IsOpen()) {
                break;
            }
            Clock::time_point retry = Clock::time_point::max();
            if (MaySendLocked(ticket, &retry)) {
                break;
            }
            if (retry == Clock::time_point::max()) {
                turn_.wait(lock.Native());
            } else {
                turn_.wait_until(lock.Native(), retry);
            }
        }
        for (auto it = senders_.begin(); it != senders_.end(); ++it) {
            if (it->ticket == ticket) {
                senders_.erase(it);
                break;
            }
        }
        if (!IsOpen()) {
            turn_.notify_all();
            lock.Unlock();
            QBX_TRACE_ERROR("err", ERR_PORT_NOT_OPEN);
            return ERR_PORT_NOT_OPEN;
        }
        if (Request *own = OwnRequestLocked(command)) {
            // Sent again without waiting: the new request replaces it.
            replaced = ReleaseLocked(*own, static_cast<uint8_t>(own - requests_.data()));
        }
        if (!echoesSequence_ && inFlight_[command] != 0) {
            Request &previous = requests_[latest_[command]];
            takenOver = true;
            replaced = ReleaseLocked(previous, latest_[command]);
        }
        // The next sequence number whose request is not in flight (0 is never
        // sent); with all of them out, the next one is taken over.
        for (int tries = 0; tries < 255; ++tries) {
            if (++sequence_ == 0) {
                sequence_ = 1;
            }
            if (!requests_[sequence_].active) {
                break;
            }
        }
        if (requests_[sequence_].active) {
            takenOver = true;
            replaced = ReleaseLocked(requests_[sequence_], sequence_);
        }
        packet.sequence = sequence_;
        Request &request = requests_[sequence_];
        request.active = true;
        request.waiting = false;
        request.command = static_cast<uint8_t>(command);
        request.owner = std::this_thread::get_id();
        request.expires = Clock::now() + std::chrono::milliseconds(4 * receiveTimeoutMs_.load()) + kTakeOverGrace;
        request.reply.reset();
        inFlight_[command] += 1;
        latest_[command] = sequence_;
        ownRequests.Add(this, static_cast<uint8_t>(command), sequence_);
        // A reply of this code that no request took answers nothing now.
        stale = std::move(unclaimed_[command]);
        writing_ = true;
    }
    packet.pec = PacketPec(packet);
    if (takenOver) {
        QBX_TRACE("Request of Cmd=%d left unanswered by its caller: taken over", command);
    }
    TraceDropped(replaced);
    TraceDropped(stale);
    LogPacket(instance_, static_cast<int>(kHeaderSize + length), packet);
    if (hid_write(device.get(), reinterpret_cast<const uint8_t *>(&packet), kHeaderSize + length) < 0) {
        err = ERR_TRANSMIT_FAILED;
        QBX_TRACE_ERROR("err", err);
    }
    lastCommand = {linkState.Generation(), command};
    {
        platform::MutexLock lock(lock_);
        writing_ = false;
        if (err) {
            ReleaseLocked(requests_[packet.sequence], packet.sequence);  // nothing came for it
        }
        if (!senders_.empty()) {
            turn_.notify_all();
        }
    }
    return err;
}

void CQBX_ApiClass::ReleaseRequests() {
    // The list is this thread's own: without an entry of this connection
    // there is nothing to release, and nothing to lock for.
    const OwnRequests &mine = ownRequests;
    bool any = false;
    for (size_t i = 0; i < mine.count && !any; ++i) {
        any = mine.items[i].connection == this;
    }
    if (!any) {
        return;
    }
    std::vector<std::unique_ptr<ReceivedPacket>> dropped;
    {
        platform::MutexLock lock(lock_);
        OwnRequests &own = ownRequests;
        for (size_t i = own.count; i-- > 0;) {
            if (i >= own.count || own.items[i].connection != this) {
                continue;
            }
            uint8_t sequence = own.items[i].sequence;
            Request &request = requests_[sequence];
            if (request.active && request.owner == std::this_thread::get_id()) {
                int command = request.command;
                // A reply that came stays for a plain wait, as one that comes
                // later does.
                if (auto reply = ReleaseLocked(request, sequence)) {
                    if (unclaimed_[command]) {
                        dropped.push_back(std::move(unclaimed_[command]));
                    }
                    unclaimed_[command] = std::move(reply);
                }
            } else {
                own.RemoveAt(i);
            }
        }
    }
    for (const auto &reply : dropped) {
        TraceDropped(reply);
    }
}

int CQBX_ApiClass::WaitResponse(uint8_t *buffer, int bufferSize, int *received, int command, int waitMs) {
    if (received) {
        *received = 0;
    }
    if (!IsOpen()) {
        QBX_TRACE_ERROR("err", ERR_PORT_NOT_OPEN);
        return ERR_PORT_NOT_OPEN;
    }
    if (bufferSize > 64) {
        QBX_TRACE_ERROR("err", ERR_OPERATION_FAILED);
        return ERR_OPERATION_FAILED;
    }
    int timeout = receiveTimeoutMs_.load();
    int remaining = waitMs != 0 ? waitMs : 4 * timeout;
    if (command == -1) {
        command = LastCommandOfThisThread();
    }
    if (command < 0 || command >= 128) {
        QBX_TRACE_ERROR("err", ERR_INVALID_FUNCTION_CODE);
        return ERR_INVALID_FUNCTION_CODE;
    }

    std::unique_ptr<ReceivedPacket> reply;
    ReceivedPacket taken;
    bool hasReply = false;
    {
        platform::MutexLock lock(lock_);
        Request *request = OwnRequestLocked(command);
        auto sequence = static_cast<uint8_t>(request ? request - requests_.data() : 0);
        auto ready = [&]() REQUIRES(lock_) {
            return (request ? request->reply != nullptr : unclaimed_[command] != nullptr) || !IsOpen();
        };
        if (!ready()) {
            if (request) {
                request->waiting = true;
                auto until = Clock::now() + std::chrono::milliseconds(remaining > 0 ? remaining : 0);
                if (until + kTakeOverGrace > request->expires) {
                    request->expires = until + kTakeOverGrace;
                }
            }
            if (timeout <= 0) {
                replyArrived_.wait(lock.Native(), ready);
            } else {
                replyArrived_.wait_for(lock.Native(), std::chrono::milliseconds(remaining > 0 ? remaining : 0),
                                       ready);
            }
            if (request) {
                request->waiting = false;
            }
        }
        if (request) {
            reply = std::move(request->reply);
            // Taken, closed, or given up after a wait: the code is free. A
            // look without a wait keeps the request.
            if (reply || !IsOpen() || remaining > 0) {
                ReleaseLocked(*request, sequence);
            }
        } else {
            reply = std::move(unclaimed_[command]);
        }
        if (reply) {
            takenSequence_ = reply->packet.sequence;
            // Read from a copy: the buffer goes back to the receiver now.
            taken = *reply;
            if (spareCount_ < kSpareReplies) {
                spareReplies_[spareCount_++] = std::move(reply);
                hasReply = true;
            }
        }
    }

    if (reply) {
        hasReply = true;
        reply.reset();
    }
    if (!hasReply) {
        if (!IsOpen()) {
            QBX_TRACE_ERROR("err", ERR_PORT_NOT_OPEN);
            return ERR_PORT_NOT_OPEN;
        }
        QBX_TRACE("Timeout waiting for response packet");
        QBX_TRACE_ERROR("err", ERR_RECEIVE_BUFFER_EMPTY);
        return ERR_RECEIVE_BUFFER_EMPTY;
    }

    const PACKET &packet = taken.packet;
    int status = 0;
    int count = 0;
    int shown = kHeaderSize;
    if (buffer) {
        buffer[0] = packet.command;
    }
    if (packet.type == PacketErr) {
        status = static_cast<int8_t>(packet.status);
        QBX_TRACE_ERROR("err", status);
        count = 1;
    } else {
        int n = packet.length;
        count = n + 1;
        shown += n;
        if (n > 0 && n > bufferSize) {
            status = ERR_BUFFER_TOO_SMALL;
            QBX_TRACE_ERROR("err", status);
            QBX_TRACE("nReturnBytes=%d, dwBufferSize=%d", n + 1, bufferSize);
        } else if (n > 0 && buffer) {
            std::memcpy(buffer + 1, packet.payload, static_cast<size_t>(n));
        }
    }
    if (diag::SystemDebugOutWanted()) {
        char hex[3 * 64 + 1];
        const auto *bytes = reinterpret_cast<const uint8_t *>(&packet);
        for (int i = 0; i < shown; ++i) {
            std::snprintf(hex + 3 * i, 4, "%02X ", bytes[i]);
        }
        hex[3 * shown] = 0;
        diag::SystemDebugOut("Response: %s", hex);
    }

    if (status < 0) {
        return status;
    }
    if (received) {
        *received = count;
    }
    return count;
}

int CQBX_ApiClass::SetTimeout(int milliseconds) {
    if (milliseconds < 2 || milliseconds > 500) {
        return ERR_PARAM_OUT_OF_RANGE;
    }
    int previous = receiveTimeoutMs_.exchange(milliseconds);
    if (auto device = Device()) {
        return hid_set_wait(device.get(), milliseconds);
    }
    return previous;
}

namespace {
constinit std::atomic<bool> linksRefused{false};
}  // namespace

void CQBX_ApiClass::RefuseNewLinks() { linksRefused = true; }

int CQBX_ApiClass::Open(const char *serialNumber) {
    if (IsOpen()) {
        return ERR_PORT_IS_OPEN;
    }
    if (linksRefused) {
        return ERR_OPEN_FAILED;
    }
    JoinThreads();  // threads of a link lost earlier
    controllerType_ = 0;
    echoesSequence_ = false;
    std::wstring wide;
    for (const char *p = serialNumber; p && *p && wide.size() < kSerialSize; ++p) {
        wide.push_back(static_cast<unsigned char>(*p));
    }
    HidDevice *raw = hid_open(kVendorId, kProductId, serialNumber ? wide.c_str() : nullptr);
    if (!raw) {
        return ERR_OPEN_FAILED;
    }
    {
        platform::MutexLock lock(lock_);
        channels_ = {};
        semaphores_.fill(1);
        // Nothing of a link lost earlier is in flight on this one.
        for (Request &request : requests_) {
            request = Request{};
        }
        inFlight_.fill(0);
        for (auto &reply : unclaimed_) {
            reply.reset();
        }
    }
    hid_set_blocking_mode(raw, 1);
    {
        platform::MutexLock lock(deviceMutex_);
        device_ = std::shared_ptr<HidDevice>(raw, [](HidDevice *d) { hid_close(d); });
        open_ = true;
    }
    bool refused = false;
    {
        platform::MutexLock lock(threadsMutex_);
        // Looked at under the threads' lock: an unload that began meanwhile
        // finds the threads started here, or none.
        refused = linksRefused;
        if (!refused) {
            receiverThread_ = std::thread([this] { ReceiverThreadProc(); });
            callbackThread_ = std::thread([self = shared_from_this()] { self->CallbackThreadProc(); });
        }
    }
    if (refused) {
        DetachDevice();  // the unload began while the device was being opened
        return ERR_OPEN_FAILED;
    }
    {
        platform::MutexLock lock(serialMutex_);
        serialNumber_ = serialNumber ? std::string(serialNumber).substr(0, kSerialSize) : "";
    }

    PutByte(0).PutByte(0).PutByte(0).PutByte(0);
    if (SendCommand(Cmd_Status_GetControllerType) < 0) {
        return 0;
    }
    uint8_t sent = 0;
    {
        platform::MutexLock lock(lock_);
        sent = latest_[Cmd_Status_GetControllerType];
    }
    uint8_t buffer[9] = {};
    if (WaitResponse(buffer, 8, nullptr, -1, 0) > 0) {
        controllerType_ = buffer[1];
        if (controllerType_ != 1 && controllerType_ != 2) {
            controllerType_ = 0;
        }
        platform::MutexLock lock(lock_);
        echoesSequence_ = takenSequence_ == sent;  // never 0: the counter skips it
    }
    return 0;
}

void CQBX_ApiClass::JoinThreads() {
    // Taken out under the lock, joined outside it: a second Close (or the
    // destructor) never joins the same thread twice, and never waits on a
    // lock that a joining thread holds.
    std::thread receiver;
    std::thread callback;
    {
        platform::MutexLock lock(threadsMutex_);
        receiver.swap(receiverThread_);
        callback.swap(callbackThread_);
    }
    if (receiver.joinable()) {
        if (receiver.get_id() == std::this_thread::get_id()) {
            receiver.detach();
        } else {
            receiver.join();
        }
    }
    if (callback.joinable()) {
        if (callback.get_id() == std::this_thread::get_id()) {
            // Closed from inside its own callback: the thread ends by itself
            // once the callback returns, holding the connection until then.
            callback.detach();
        } else {
            callback.join();
        }
    }
}

int CQBX_ApiClass::Close() {
    std::shared_ptr<HidDevice> device = DetachDevice();
    JoinThreads();
    {
        platform::MutexLock lock(serialMutex_);
        serialNumber_.clear();
    }
    if (!device) {
        return ERR_PORT_NOT_OPEN;
    }
    device.reset();  // closes it once no writer uses it any more
    return 0;
}

int CQBX_ApiClass::RegisterEvent(int channel, EventCallback callback, platform::Window window, int message) {
    if (channel < 0 || channel >= kEventChannels) {
        return ERR_PARAM_OUT_OF_RANGE;
    }
    platform::MutexLock lock(lock_);
    EventChannel &ch = channels_[channel];
    ch.count = ch.lastCount = ch.pending = ch.value = 0;
    ++registrations_[channel];
    ch.callback = callback;
    ch.window = window;
    ch.message = message;
    return 0;
}

void CQBX_ApiClass::SignalEvent(int channel, int value) {
    if (channel < 0 || channel >= kEventChannels) {
        return;
    }
    EventChannel &ch = channels_[channel];
    ch.count += 1;
    ch.value = value;
    ch.pending = 1;
    if (semaphores_[channel] >= kSemaphoreMax) {
        diag::SystemDebugOut("ReleaseSemaphore error: %d", 298);  // too many posts
        return;
    }
    semaphores_[channel] += 1;
    eventArrived_.notify_one();
}

int CQBX_ApiClass::QueryEvent(int channel, int clear) {
    if (channel < 0 || channel >= kEventChannels) {
        return ERR_PARAM_OUT_OF_RANGE;
    }
    platform::MutexLock lock(lock_);
    EventChannel &ch = channels_[channel];
    if (channel == 4) {
        return ch.value;
    }
    int count = ch.count;
    if (clear) {
        ch.count = 0;
    }
    return count;
}

std::unique_ptr<ReceivedPacket> CQBX_ApiClass::StoreReply(std::unique_ptr<ReceivedPacket> packet, int length,
                                                          bool checked) {
    int command = packet->packet.command;
    std::unique_ptr<ReceivedPacket> orphan;
    std::unique_ptr<ReceivedPacket> spare;
    LogPacket(instance_, length, packet->packet);
    {
        platform::MutexLock lock(lock_);
        if (spareCount_ > 0) {
            spare = std::move(spareReplies_[--spareCount_]);
        }
        // With sequence numbers echoed, a checked reply names its request;
        // otherwise it answers the newest request of its code.
        bool bySequence = checked && echoesSequence_;
        uint8_t sequence = bySequence ? packet->packet.sequence : latest_[command];
        Request &request = requests_[sequence];
        if (request.active && request.command == command && !request.reply) {
            request.reply = std::move(packet);
        } else if (bySequence && sequence != latest_[command]) {
            // Late: its caller gave up, and maybe a newer request is out.
            orphan = std::move(packet);
        } else {
            // Nobody waits for it (a copy, or a reply whose caller gave up):
            // kept for a plain wait, dropped by the next request of its code.
            orphan = std::move(unclaimed_[command]);
            unclaimed_[command] = std::move(packet);
        }
    }
    replyArrived_.notify_all();
    if (orphan) {
        QBX_TRACE("Orphaned packet removed: Cmd=%d", orphan->packet.command);
    }
    return spare;
}

void CQBX_ApiClass::ReceiverThreadProc() {
    QBX_TRACE("HIDReceiverThreadProc thread starting...");
    std::shared_ptr<HidDevice> device = Device();
    if (device) {
        hid_set_wait(device.get(), receiveTimeoutMs_.load());
    }
    int errorCount = 0;
    int pendingError = 0;
    uint8_t report[kInputBufferSize];
    // The buffer of the next packet: kept over interrupt and payload
    // reports, exchanged for a spare one when a reply is stored.
    std::unique_ptr<ReceivedPacket> received;
    while (device && IsOpen()) {
        if (pendingError) {
            LogNote("HIDReceiverThreadProc error %d\n", pendingError);
            QBX_TRACE("HIDReceiverThreadProc error %d\r\n", pendingError);
            pendingError = 0;
        }
        // No time limit: an idle connection sleeps until a report comes or
        // Close cancels the read. The wait limit bounds the writes.
        int n = hid_read_timeout(device.get(), report, sizeof report, -1);
        if (n == 0) {
            continue;
        }
        if (!IsOpen()) {
            break;
        }
        int error = 0;
        if (n < 0) {
            error = ERR_PORT_READ_ERROR;
        } else if (n > static_cast<int>(kInputBufferSize)) {
            error = ERR_TOO_MUCH_DATA;
        } else if (n < static_cast<int>(kMinInputReport)) {
            error = ERR_BAD_PACKET_SIZE;
        } else if (report[0] != kReportId) {
            error = ERR_INVALID_PACKET_HEADER;
        }
        if (error) {
            QBX_TRACE_ERROR("nError", error);
            LogNote("Packet error %d\n", error);
            pendingError = error;
            if (++errorCount < kRunawayLimit) {
                continue;
            }
            QBX_TRACE("HID device error runaway detected: last error = %d. ", error);
            diag::SystemDebugOut("HID device error runaway detected: last error = %d. ", error);
            if (error == ERR_PORT_READ_ERROR) {
                QBX_TRACE("HIDReceiverThreadProc read error %d\r\n", error);
            }
            QBX_TRACE("Terminating HIDReceiverThreadProc\r\n");
            diag::SystemDebugOut("Closing HID device S/N %s", SerialNumber().c_str());
            DetachDevice();
            break;
        }

        int length = report[1];
        if (!received) {
            received = std::make_unique<ReceivedPacket>();
        }
        std::memset(received.get(), 0, sizeof *received);
        size_t copy = static_cast<size_t>(length < 64 ? length : 64);
        if (copy > static_cast<size_t>(n) - 2) {
            copy = static_cast<size_t>(n) - 2;
        }
        std::memcpy(received.get(), report + 2, copy);
        PACKET &packet = received->packet;

        int packetError = CheckPacket(packet);
        if (packetError) {
            if (packetError == ERR_CRC_FAILED) {
                LogNote("PEC is %02X, should be %02X\n", packet.pec, PacketPec(packet));
            }
            QBX_TRACE_ERROR("nError", packetError);
            pendingError = packetError;
            if (packet.command >= 128) {
                packet.command = 0;
            }
            packet.type = PacketErr;
            packet.status = static_cast<uint8_t>(packetError & 0xFF);
        }

        switch (packet.type) {
        case PacketInt: {
            platform::MutexLock lock(lock_);
            SignalEvent(packet.payload[0], packet.payload[1]);
        }
            LogPacket(instance_, length, packet);
            break;
        case PacketPld: {
            LogPacket(instance_, length, packet);
            PayloadEvent event = RoutePayload(packet);
            if (event.channel >= 0) {
                platform::MutexLock lock(lock_);
                SignalEvent(event.channel, event.value);
            }
            break;
        }
        default:
            received = StoreReply(std::move(received), length, packetError == 0);
            break;
        }
    }
    QBX_TRACE("HIDReceiverThreadProc thread terminating...");
}

void CQBX_ApiClass::CallbackThreadProc() {
    callbackThreadId_ = std::this_thread::get_id();
    QBX_TRACE("CallbackThreadProc thread starting...");
    platform::MutexLock lock(lock_);
    while (IsOpen()) {
        // Every signal wakes this wait, and so does Close: no polling.
        eventArrived_.wait(lock.Native(), [&]() REQUIRES(lock_) {
            if (!IsOpen()) {
                return true;
            }
            for (int count : semaphores_) {
                if (count > 0) {
                    return true;
                }
            }
            return false;
        });
        if (!IsOpen()) {
            break;
        }
        int w = 0;
        while (semaphores_[w] == 0) {
            ++w;
        }
        semaphores_[w] -= 1;

        int channel = -1;
        if (w < 4) {
            for (int c = 0; c < 4; ++c) {
                if (channels_[c].pending) {
                    channel = c;
                    break;
                }
            }
        } else {
            channel = w;
        }
        if (channel < 0 || !channels_[channel].pending) {
            continue;
        }
        EventChannel snapshot = channels_[channel];
        unsigned registration = registrations_[channel];
        int newEvents = snapshot.count - snapshot.lastCount;
        lock.Unlock();

        const char *name = ChannelName(channel);
        if (snapshot.callback) {
            QBX_TRACE("Calling %s callback function @0x%08X, channel=%d, param=%d", name,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(snapshot.callback)), channel, snapshot.value);
            snapshot.callback(channel, snapshot.value);
        }
        if (w < 4 && platform::HasWindow(snapshot.window)) {
            QBX_TRACE("Posting message %d to (HWND)0x%08X, wParam=%d,lParam=%d", snapshot.message,
                      static_cast<unsigned>(snapshot.window), channel, newEvents);
            platform::PostNotification(snapshot.window, static_cast<uint32_t>(snapshot.message), channel, newEvents);
        }

        lock.Lock();
        // An event that came in while the callback ran stays pending (its
        // semaphore count wakes this thread again); clearing it here would
        // lose it.
        // A channel registered anew meanwhile counts from 0 again: its
        // events are not the ones delivered here.
        EventChannel &delivered = channels_[channel];
        if (registrations_[channel] == registration) {
            if (delivered.count == snapshot.count) {
                delivered.pending = 0;
            }
            delivered.lastCount = snapshot.count;
        }
    }
    lock.Unlock();
    QBX_TRACE("CallbackThreadProc thread terminating...");
}

}  // namespace qbx::link
