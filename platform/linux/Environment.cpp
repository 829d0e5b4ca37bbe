/*
 * Copies environment variables into strings, an unset one as empty.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace qbx::platform {

std::string EnvironmentValue(const char *name) {
    // getenv must not get null.
    const char *value = name ? std::getenv(name) : nullptr;
    return value ? value : "";
}

}  // namespace qbx::platform
