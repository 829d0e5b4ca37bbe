#include "platform/LocalTime.h"

namespace qbx::platform {

bool LocalTime(std::time_t when, std::tm &local) {
    if (localtime_r(&when, &local)) {
        return true;
    }
    local = std::tm{};
    return false;
}

}  // namespace qbx::platform
