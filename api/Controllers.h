// State of the controller exports that other exports read.
#pragma once

#include <cstdint>

#include "api/Frame.h"

namespace qbx::api {

// Lists adapters into the controller list; returns their number.
int ListControllers(Frame &frame, uint16_t vendorId, uint16_t productId, bool includeUnnamed);
int ControllerTypeOfLastOpen();

}  // namespace qbx::api
