// Where the installed SDK keeps its data (the firmware files among them), as
// the installation recorded it.
#pragma once

#include <string>

namespace qbx::platform {

// The installed SDK's folder; a folder the build chose when no installation
// is found. Never empty.
std::string InstalledSdkFolder();

}  // namespace qbx::platform
