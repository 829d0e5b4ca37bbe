// The user-dirs.dirs reader: whatever the file holds, the documents folder
// it gives is absolute or none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/UserFolders.h"

using namespace qbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = fuzz::Text(data, size);
    for (const char *home : {"/home/user", ""}) {
        std::string folder = platform::DocumentsFolderFromUserDirs(text, home);
        if (!folder.empty() && folder[0] != '/') {
            std::abort();
        }
    }
    return 0;
}
