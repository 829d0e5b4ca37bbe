// What the fuzz targets share: a private home, so that nothing they do
// reaches the user's files, and the debug log off, so that they run fast.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/UserFolders.h"
#include "support/TestSystem.h"

namespace qbx::fuzz {

// Call from LLVMFuzzerInitialize, before the library reads its settings.
// The folder is removed when the program ends.
inline const std::string &PrivateHome() {
    struct Home {
        Home() {
            // In memory where there is such a folder: the settings target
            // replaces a file on every run, which a disk makes wait.
            path = test::MakeTempFolderIn("/dev/shm", "qbx-fuzz");
            if (path.empty()) {
                path = test::MakeTempFolder("qbx-fuzz");
            }
            if (path.empty()) {
                return;
            }
            test::PointUserFoldersAt(path);
            test::SetEnv("QBX_DEBUG_LOG", "0");
            test::SetEnv("QBX_ASSUME", "no");
            // Settings already in the current format are not written back at
            // unload, after this folder has gone.
            std::string folder = test::LocalDataFolderUnder(path) + "/ZQ Quobrix";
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
