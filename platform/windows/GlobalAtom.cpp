#include "platform/GlobalAtom.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {

bool GlobalAtomExists(const std::string &name) {
    if (name.empty()) {
        return false;
    }
    return GlobalFindAtomW(win32::Widen(name).c_str()) != 0;
}

}  // namespace qbx::platform
