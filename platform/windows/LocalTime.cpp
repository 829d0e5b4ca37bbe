#include "platform/LocalTime.h"

namespace qbx::platform {

bool LocalTime(std::time_t when, std::tm &local) {
    if (localtime_s(&local, &when) == 0) {
        return true;
    }
    local = std::tm{};
    return false;
}

}  // namespace qbx::platform
