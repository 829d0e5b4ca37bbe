// The library's application object: one instance for the life of the
// library, built when it loads and destroyed when it unloads. Its load and
// unload lines go to the debug log and the system debugger output.
#pragma once

namespace qbx::app {

class CQuobrix_SDKApp {
public:
    CQuobrix_SDKApp();
    ~CQuobrix_SDKApp();
    CQuobrix_SDKApp(const CQuobrix_SDKApp &) = delete;
    CQuobrix_SDKApp &operator=(const CQuobrix_SDKApp &) = delete;

    bool InitInstance();
    bool ExitInstance();
};

// Full path of the library file (empty until the library has loaded).
const char *LibraryPath();
// The library's product version ("2.6.3.0"), from the build.
const char *ProductVersion();
// Loads since the library's data started: 1 in every process.
int InstanceNumber();

}  // namespace qbx::app
