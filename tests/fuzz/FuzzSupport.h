// What the fuzz targets share: a private home, so that nothing they do
// reaches the user's files, and the debug log off, so that they run fast.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/UserFolders.h"

namespace qbx::fuzz {

// Call from LLVMFuzzerInitialize, before the library reads its settings.
// The folder is removed when the program ends.
inline const std::string &PrivateHome() {
    struct Home {
        Home() {
            // In memory where there is such a folder: the settings target
            // replaces a file on every run, which a disk makes wait.
            char pattern[] = "/dev/shm/qbx-fuzz-XXXXXX";
            char fallback[] = "/tmp/qbx-fuzz-XXXXXX";
            const char *made = mkdtemp(pattern);
            if (!made) {
                made = mkdtemp(fallback);
            }
            path = made ? made : "";
            if (path.empty()) {
                return;
            }
            setenv("HOME", path.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
            setenv("XDG_DOCUMENTS_DIR", (path + "/Documents").c_str(), 1);
            setenv("QBX_DEBUG_LOG", "0", 1);
            setenv("QBX_ASSUME", "no", 1);
            // Settings already in the current format are not written back at
            // unload, after this folder has gone.
            std::string folder = path + "/.config/ZQ Quobrix";
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/" + platform::ExecutableBaseName() + ".ini")
                << "[API Debug]\nSettings=6\nDebugLogging=0\n";
        }
        ~Home() {
            std::error_code ignored;
            if (!path.empty()) {
                std::filesystem::remove_all(path, ignored);
            }
        }
        std::string path;
    };
    static Home home;
    return home.path;
}

// The input as text.
inline std::string Text(const uint8_t *data, size_t size) {
    return size ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
}

}  // namespace qbx::fuzz
