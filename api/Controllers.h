// State of the controller exports that other exports read.
#pragma once

#include <cstdint>

#include "api/Frame.h"

namespace qbx::api {

// Lists adapters into the controller list; returns their number.
int ListControllers(Frame &frame, uint16_t vendorId, uint16_t productId, bool includeUnnamed);
int ControllerTypeOfLastOpen();
// The connected flag (1 adapters present, 0 none), also set by device
// arrivals and removals.
void SetConnectedFlag(int connected);

// While one lives on a thread, qbxOpen there asks no question: an adapter
// with other firmware than required is opened as it is (and traced so), and
// the opening thread shows no splash. For the library's own opens on threads
// where nobody could answer.
class UnattendedOpen {
public:
    UnattendedOpen();
    ~UnattendedOpen();
    UnattendedOpen(const UnattendedOpen &) = delete;
    UnattendedOpen &operator=(const UnattendedOpen &) = delete;
    static bool Active();

private:
    bool previous_;
};

}  // namespace qbx::api
