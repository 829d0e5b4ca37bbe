// The process's environment variables, as UTF-8 text.
#pragma once

#include <string>

namespace qbx::platform {

// The value of the variable; empty when it is not set.
std::string EnvironmentValue(const char *name);

}  // namespace qbx::platform
