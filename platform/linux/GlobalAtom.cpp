#include "platform/GlobalAtom.h"

#include <sys/stat.h>

#include <cstdlib>

namespace qbx::platform {

bool GlobalAtomExists(const std::string &name) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative folder would depend on where the client happens to run.
    if (!runtime || runtime[0] != '/' || name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    struct stat st {};
    return stat((std::string(runtime) + "/" + name).c_str(), &st) == 0;
}

}  // namespace qbx::platform
