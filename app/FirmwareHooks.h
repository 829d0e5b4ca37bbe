// What the lifecycle and device detection take from the firmware update:
// the SDK folder and whether the single-device loader is running.
#pragma once

#include <string>

namespace qbx::app {

// The SDK folder: QBX_SDK_PATH when set (what an installer records), else
// the install prefix's data folder; looked up once per process.
const std::string &SdkFolder();

// True while the single-device loader runs (device detection keeps its
// notifications to itself meanwhile).
bool LoaderActive();
void SetLoaderActive(bool active);

}  // namespace qbx::app
