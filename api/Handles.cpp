#include "api/Handles.h"

#include <strings.h>

#include "api/Library.h"
#include "platform/Mutex.h"
#include "quobrix/quobrix.h"

namespace qbx::api {

HandleTable &HandleTable::Instance() { return TheLibrary().handles; }

HandleTable::HandleTable() = default;

int HandleTable::FindHandleSlot(int handle) const {
    if (handle <= 0) {
        return -1;
    }
    platform::MutexLock lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        const HandleSlot &slot = slots_[i];
        if (slot.handle == handle && slot.marker == kHandleMarker && slot.connection && !slot.serialNumber.empty()) {
            return i;
        }
    }
    return -1;
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Connection(int handle) const {
    if (handle <= 0) {
        return nullptr;
    }
    // One look under one lock: the slot cannot change hands in between.
    platform::MutexLock lock(mutex_);
    for (const HandleSlot &slot : slots_) {
        if (slot.handle == handle && slot.marker == kHandleMarker && slot.connection && !slot.serialNumber.empty()) {
            return slot.connection;
        }
    }
    return nullptr;
}

int HandleTable::FindHandleBySerial(const std::string &serialNumber) const {
    if (serialNumber.empty()) {
        return ERR_INVALID_HANDLE;
    }
    platform::MutexLock lock(mutex_);
    for (const HandleSlot &slot : slots_) {
        if (!slot.serialNumber.empty() && strcasecmp(slot.serialNumber.c_str(), serialNumber.c_str()) == 0) {
            return slot.handle;
        }
    }
    return ERR_INVALID_HANDLE;
}

std::string HandleTable::SerialOf(int handle) const {
    platform::MutexLock lock(mutex_);
    for (const HandleSlot &slot : slots_) {
        if (slot.handle == handle && handle != 0) {
            return slot.serialNumber;
        }
    }
    return {};
}

int HandleTable::ReserveSlot(const std::string &serialNumber, int &existing) {
    platform::MutexLock lock(mutex_);
    return ReserveLocked(serialNumber, existing);
}

bool HandleTable::MustWaitLocked(const std::string &serialNumber) const {
    for (const Opening &open : opening_) {
        if (open.opener != std::this_thread::get_id() &&
            strcasecmp(open.serialNumber.c_str(), serialNumber.c_str()) == 0) {
            return true;
        }
    }
    for (const Closing &close : closing_) {
        // A callback of the adapter being closed that opens it again would
        // wait for its own thread to end: it goes on instead.
        if (strcasecmp(close.serialNumber.c_str(), serialNumber.c_str()) == 0 &&
            !(close.connection && close.connection->OnCallbackThread())) {
            return true;
        }
    }
    return false;
}

int HandleTable::BeginOpen(const std::string &serialNumber, int &existing) {
    platform::MutexLock lock(mutex_);
    // Each open and close ends within the time limits of its own exchanges.
    changed_.wait(lock.Native(), [&]() REQUIRES(mutex_) { return !MustWaitLocked(serialNumber); });
    opening_.push_back({serialNumber, std::this_thread::get_id()});
    return ReserveLocked(serialNumber, existing);
}

void HandleTable::EndOpen(const std::string &serialNumber) {
    {
        platform::MutexLock lock(mutex_);
        for (auto it = opening_.begin(); it != opening_.end(); ++it) {
            if (it->opener == std::this_thread::get_id() && it->serialNumber == serialNumber) {
                opening_.erase(it);
                break;
            }
        }
    }
    changed_.notify_all();
}

void HandleTable::EndClose(const std::string &serialNumber) {
    {
        platform::MutexLock lock(mutex_);
        for (auto it = closing_.begin(); it != closing_.end(); ++it) {
            if (it->serialNumber == serialNumber) {
                closing_.erase(it);
                break;
            }
        }
    }
    changed_.notify_all();
}

int HandleTable::ReserveLocked(const std::string &serialNumber, int &existing) {
    existing = 0;
    int free = -1;
    for (int i = kSlots - 1; i >= 0; --i) {
        const HandleSlot &slot = slots_[i];
        if (slot.handle == 0 && !reserved_[i]) {
            free = i;
        } else if (!slot.serialNumber.empty() && strcasecmp(slot.serialNumber.c_str(), serialNumber.c_str()) == 0) {
            existing = slot.handle;
            return -1;
        }
    }
    if (free >= 0) {
        reserved_[free] = true;
    }
    return free;
}

void HandleTable::SetConnection(int slot, std::shared_ptr<link::CQBX_ApiClass> connection) {
    platform::MutexLock lock(mutex_);
    slots_[slot].connection = std::move(connection);
}

void HandleTable::MakeLive(int slot, const std::string &serialNumber) {
    platform::MutexLock lock(mutex_);
    slots_[slot].marker = kHandleMarker;
    slots_[slot].handle = HandleOf(slot);
    slots_[slot].serialNumber = serialNumber.substr(0, link::kSerialSize);
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Free(int slot) {
    std::shared_ptr<link::CQBX_ApiClass> connection;
    {
        platform::MutexLock lock(mutex_);
        connection = std::move(slots_[slot].connection);
        slots_[slot] = HandleSlot{};
        reserved_[slot] = false;
    }
    changed_.notify_all();
    return connection;
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Release(int handle, std::string *serialNumber) {
    platform::MutexLock lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        HandleSlot &slot = slots_[i];
        if (handle > 0 && slot.handle == handle && slot.marker == kHandleMarker && slot.connection &&
            !slot.serialNumber.empty()) {
            std::shared_ptr<link::CQBX_ApiClass> connection = std::move(slot.connection);
            if (serialNumber) {
                *serialNumber = slot.serialNumber;
                closing_.push_back({slot.serialNumber, connection});
            }
            slot = HandleSlot{};
            reserved_[i] = false;
            return connection;
        }
    }
    return nullptr;
}

void HandleTable::ZeroAll() {
    platform::MutexLock lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].connection) {
            slots_[i] = HandleSlot{};
            reserved_[i] = false;
        }
    }
}

}  // namespace qbx::api
