// The local time of a moment, as the C library's broken-down time, in a form
// that is safe to call from any thread.
#pragma once

#include <ctime>

namespace qbx::platform {

// False (and local all zero) when the system cannot convert the moment.
bool LocalTime(std::time_t when, std::tm &local);

}  // namespace qbx::platform
