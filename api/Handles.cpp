#include "api/Handles.h"

#include <strings.h>

#include "api/Library.h"
#include "quobrix/quobrix.h"

namespace qbx::api {

HandleTable &HandleTable::Instance() { return TheLibrary().handles; }

HandleTable::~HandleTable() {
    // The library is unloading with adapters open: stop their threads while
    // the code they run is still there.
    for (HandleSlot &slot : slots_) {
        if (slot.connection) {
            slot.connection->Close();
            slot.connection.reset();
        }
    }
}

int HandleTable::FindHandleSlot(int handle) const {
    if (handle <= 0) {
        return -1;
    }
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        const HandleSlot &slot = slots_[i];
        if (slot.handle == handle && slot.marker == kHandleMarker && slot.connection && !slot.serialNumber.empty()) {
            return i;
        }
    }
    return -1;
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Connection(int handle) const {
    int slot = FindHandleSlot(handle);
    if (slot < 0) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    return slots_[slot].connection;
}

int HandleTable::FindHandleBySerial(const std::string &serialNumber) const {
    if (serialNumber.empty()) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(mutex_);
    for (const HandleSlot &slot : slots_) {
        if (!slot.serialNumber.empty() && strcasecmp(slot.serialNumber.c_str(), serialNumber.c_str()) == 0) {
            return slot.handle;
        }
    }
    return ERR_INVALID_HANDLE;
}

std::string HandleTable::SerialOf(int handle) const {
    std::lock_guard lock(mutex_);
    for (const HandleSlot &slot : slots_) {
        if (slot.handle == handle && handle != 0) {
            return slot.serialNumber;
        }
    }
    return {};
}

int HandleTable::ReserveSlot(const std::string &serialNumber, int &existing) {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    slots_[slot].connection = std::move(connection);
}

void HandleTable::MakeLive(int slot, const std::string &serialNumber) {
    std::lock_guard lock(mutex_);
    slots_[slot].marker = kHandleMarker;
    slots_[slot].handle = HandleOf(slot);
    slots_[slot].serialNumber = serialNumber.substr(0, link::kSerialSize);
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Free(int slot) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<link::CQBX_ApiClass> connection = std::move(slots_[slot].connection);
    slots_[slot] = HandleSlot{};
    reserved_[slot] = false;
    return connection;
}

std::shared_ptr<link::CQBX_ApiClass> HandleTable::Release(int handle) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        HandleSlot &slot = slots_[i];
        if (handle > 0 && slot.handle == handle && slot.marker == kHandleMarker && slot.connection &&
            !slot.serialNumber.empty()) {
            std::shared_ptr<link::CQBX_ApiClass> connection = std::move(slot.connection);
            slot = HandleSlot{};
            reserved_[i] = false;
            return connection;
        }
    }
    return nullptr;
}

void HandleTable::ZeroAll() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
        if (!slots_[i].connection) {
            slots_[i] = HandleSlot{};
            reserved_[i] = false;
        }
    }
}

}  // namespace qbx::api
