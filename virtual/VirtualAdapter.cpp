/*
 * Builds a virtual adapter on top of the USB device: an application firmware and a bootstrap
 * loader fill its two slots, the default targets are installed, and the device then joins the bus.
 * Tests read and change the application firmware's live settings, request log and faults through
 * application_, while plug state and device-level faults stay with the base class. Calls meant for
 * outside take the device lock themselves. Handle, AddBusTime, Emit, Withdraw and the Locked
 * methods take none, so their caller must already hold it.
 */
#include "virtual/VirtualAdapter.h"

#include <algorithm>

#include "link/Commands.h"
#include "platform/Mutex.h"
#include "virtual/DefaultTargets.h"

namespace qbx::virt {
namespace {

using namespace std::chrono;

// The settings start as a copy of the options; later setters change only the settings, so
// Options() has to merge the two.
ApplicationSettings SettingsOf(const AdapterOptions &options) {
    ApplicationSettings settings;
    std::copy_n(options.firmware, 4, settings.firmware.begin());
    settings.controllerType = options.controllerType;
    settings.errorList = options.errorList;
    settings.reenumerateDelay = std::chrono::milliseconds(options.reenumerateMs);
    settings.busTime = options.BusTimeOn();
    settings.queueDepth = options.queueDepth;
    return settings;
}

}  // namespace

// The base is built before options_, so it reads the serial number and latency before std::move
// empties options.
VirtualAdapter::VirtualAdapter(AdapterOptions options)
    : UsbDevice(options.serialNumber, options.latencyUs, options.newNodes), options_(std::move(options)) {
    auto application = std::make_unique<ApplicationFirmware>(*this, SettingsOf(options_));
    // The slot takes ownership below; this pointer stays behind to reach the firmware's own
    // interface.
    application_ = application.get();
    Install(Firmware::Application, std::move(application));
    Install(Firmware::Loader, MakeBootstrapLoader(options_));
    {
        // Held for the installs only and released before JoinBus, which is called without it.
        // Installing first means no host request arrives ahead of the targets.
        platform::MutexLock lock(mutex_);
        for (const DefaultTarget &target : DefaultTargets()) {
            target.install(*this);
        }
    }
    JoinBus(options_.loader ? Firmware::Loader : Firmware::Application);
}

VirtualAdapter::~VirtualAdapter() = default;

bool VirtualAdapter::InLoader() const { return Running() == Firmware::Loader; }

// Starts from the options given at construction and overlays what may have changed since. loader
// reports the firmware active now, not the one the adapter started in.
AdapterOptions VirtualAdapter::Options() const {
    platform::MutexLock lock(mutex_);
    AdapterOptions options = options_;
    const ApplicationSettings &settings = application_->Settings();
    std::copy(settings.firmware.begin(), settings.firmware.end(), options.firmware);
    options.controllerType = settings.controllerType;
    options.errorList = settings.errorList;
    // Whole milliseconds only: a delay of 2500 us reads back as 2.
    options.reenumerateMs = static_cast<int>(duration_cast<milliseconds>(settings.reenumerateDelay).count());
    options.loader = ActiveLocked() == Behaviour(Firmware::Loader);
    return options;
}

void VirtualAdapter::SetFirmwareVersion(int major, int minor, int build, int revision) {
    platform::MutexLock lock(mutex_);
    // Each part keeps its low 8 bits, so 300 would be stored as 44.
    application_->Settings().firmware = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor),
                                         static_cast<uint8_t>(build), static_cast<uint8_t>(revision)};
}

void VirtualAdapter::SetControllerType(int type) {
    platform::MutexLock lock(mutex_);
    application_->Settings().controllerType = type;
}

void VirtualAdapter::SetErrorList(std::vector<int> codes) {
    platform::MutexLock lock(mutex_);
    application_->Settings().errorList = std::move(codes);
}

void VirtualAdapter::SetReenumerateDelay(microseconds delay) {
    platform::MutexLock lock(mutex_);
    application_->Settings().reenumerateDelay = delay;
}

microseconds VirtualAdapter::ReenumerateDelayLocked() const { return application_->Settings().reenumerateDelay; }

// Adds to any delay already in the reply: 100 us plus a time of 250 us gives 350. With busTime off
// the reply is left alone.
void VirtualAdapter::AddBusTime(Reply &reply, microseconds time) const {
    if (application_->Settings().busTime) {
        reply.delayUs += static_cast<int>(time.count());
    }
}

void VirtualAdapter::Handle(uint8_t command, CommandHandler handler) {
    application_->Handle(command, std::move(handler));
}

std::vector<Request> VirtualAdapter::Received() const {
    platform::MutexLock lock(mutex_);
    return application_->Received();
}

// Searches from the newest request back and returns a copy, which stays valid once the lock is
// released and the log changes.
std::optional<Request> VirtualAdapter::LastReceived(uint8_t command) const {
    platform::MutexLock lock(mutex_);
    const std::vector<Request> &received = application_->Received();
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
        if (it->command == command) {
            return *it;
        }
    }
    return std::nullopt;
}

size_t VirtualAdapter::ReceivedCount(uint8_t command) const {
    platform::MutexLock lock(mutex_);
    const std::vector<Request> &received = application_->Received();
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [&](const Request &r) { return r.command == command; }));
}

void VirtualAdapter::ClearReceived() {
    platform::MutexLock lock(mutex_);
    application_->Received().clear();
}

// Passes due on as given, whereas SendPayload and SendInterrupt first move their time to a frame.
void VirtualAdapter::SendPacketAt(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload,
                                  uint8_t sequence, int8_t status) {
    platform::MutexLock lock(mutex_);
    application_->Emit(due, type, command, payload, sequence, status);
}

// For code already running with the device locked, such as a command handler; SendPacketAt would
// try to take the lock again.
void VirtualAdapter::Emit(Clock::time_point due, uint8_t type, uint8_t command, const Bytes &payload) {
    application_->Emit(due, type, command, payload, 0, 0, true);
}

void VirtualAdapter::Withdraw(uint8_t type, uint8_t command) { application_->Withdraw(type, command); }

void VirtualAdapter::SendPayload(uint8_t command, const Bytes &payload, microseconds delay) {
    platform::MutexLock lock(mutex_);
    // The delay counts from now, then moves on to a frame start: 0.4 ms into a frame, a delay of 1
    // ms gives 1.4 and the packet is due at 2.0.
    application_->Emit(NextFrame(Clock::now() + delay), link::PacketPld, command, payload);
}

void VirtualAdapter::SendInterrupt(int channel, int value, microseconds delay) {
    platform::MutexLock lock(mutex_);
    Bytes payload = {static_cast<uint8_t>(channel), static_cast<uint8_t>(value)};
    application_->Emit(NextFrame(Clock::now() + delay), link::PacketInt, link::Cmd_Interrupt_Received, payload);
}

void VirtualAdapter::Inject(Fault fault, int count, int delayUs) {
    platform::MutexLock lock(mutex_);
    application_->Inject(fault, count, delayUs);
}

void VirtualAdapter::FailCommand(uint8_t command, int8_t status) {
    platform::MutexLock lock(mutex_);
    application_->FailCommand(command, status);
}

// The inner block frees the lock before ClearDeviceFaults, which is called without it. The two
// steps are therefore not atomic: a report may pass between them.
void VirtualAdapter::ClearFaults() {
    {
        platform::MutexLock lock(mutex_);
        application_->ClearFaults();
    }
    ClearDeviceFaults();
}

void VirtualAdapter::Reenumerate(bool loader, microseconds delay) {
    ReenumerateNow(loader ? Firmware::Loader : Firmware::Application, delay);
}

// Counterpart of Reenumerate(bool) for callers that hold the lock, since ReenumerateNow takes it.
void VirtualAdapter::ReenumerateLocked(bool loader, microseconds delay) {
    Reenumerate(loader ? Firmware::Loader : Firmware::Application, delay);
}

bool VirtualAdapter::WaitPlugged(bool loader, Clock::time_point deadline) const {
    // The Firmware argument selects the base class's overload; passing the bool on would call this
    // method again without end.
    return WaitPlugged(loader ? Firmware::Loader : Firmware::Application, deadline);
}

}  // namespace qbx::virt
