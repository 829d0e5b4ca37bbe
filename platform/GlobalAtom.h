// Named marks a user or another program sets for the whole session (global
// atoms), such as the one that switches the splash off.
#pragma once

#include <string>

namespace qbx::platform {

// Whether the session carries the mark: a file of that name in
// XDG_RUNTIME_DIR on Linux, a global atom on Windows.
bool GlobalAtomExists(const std::string &name);

}  // namespace qbx::platform
