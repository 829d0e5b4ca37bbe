// The table of open controllers: six slots, handle (0x0301 << 4) | slot.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/ApiClass.h"
#include "platform/Mutex.h"

namespace qbx::api {

constexpr int kSlots = 6;
constexpr int kHandleMarker = 0x0301;
constexpr int HandleOf(int slot) { return (kHandleMarker << 4) | slot; }

struct HandleSlot {
    int handle = 0;
    int marker = 0;
    std::shared_ptr<link::CQBX_ApiClass> connection;
    std::string serialNumber;
};

class HandleTable {
public:
    // The table of the library (never destroyed: the library's unload
    // closes the adapters still open).
    static HandleTable &Instance();

    // Slot of a live handle, or -1.
    int FindHandleSlot(int handle) const;
    std::shared_ptr<link::CQBX_ApiClass> Connection(int handle) const;
    // Handle of the first slot whose serial number matches ignoring case.
    int FindHandleBySerial(const std::string &serialNumber) const;
    std::string SerialOf(int handle) const;

    // Opening: the lowest free slot, or the handle already open under the
    // serial number (returned through existing).
    int ReserveSlot(const std::string &serialNumber, int &existing);
    // The start of a qbxOpen: waits while another thread opens the same
    // serial number, or any thread closes it, then reserves as ReserveSlot
    // does. EndOpen ends it (also when the open failed).
    int BeginOpen(const std::string &serialNumber, int &existing);
    void EndOpen(const std::string &serialNumber);
    void SetConnection(int slot, std::shared_ptr<link::CQBX_ApiClass> connection);
    void MakeLive(int slot, const std::string &serialNumber);
    // Frees a slot and hands back its connection for closing.
    std::shared_ptr<link::CQBX_ApiClass> Free(int slot);
    // Frees the slot of a live handle in one step (two threads closing one
    // handle: one of them gets the connection). Null when not live. Until
    // EndClose(serial) an open of the same serial number waits.
    std::shared_ptr<link::CQBX_ApiClass> Release(int handle, std::string *serialNumber = nullptr);
    void EndClose(const std::string &serialNumber);
    void ZeroAll();

private:
    struct Opening {
        std::string serialNumber;
        std::thread::id opener;
    };
    struct Closing {
        std::string serialNumber;
        std::shared_ptr<link::CQBX_ApiClass> connection;
    };

    friend struct Library;  // the one table lives there
    HandleTable();
    int ReserveLocked(const std::string &serialNumber, int &existing) REQUIRES(mutex_);
    bool MustWaitLocked(const std::string &serialNumber) const REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<Opening> opening_ GUARDED_BY(mutex_);
    std::vector<Closing> closing_ GUARDED_BY(mutex_);
    std::array<HandleSlot, kSlots> slots_ GUARDED_BY(mutex_){};
    std::array<bool, kSlots> reserved_ GUARDED_BY(mutex_){};
};

}  // namespace qbx::api
