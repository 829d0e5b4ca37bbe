// Per-client settings file: integers as decimal text in sections and keys.
#pragma once

#include <string>

namespace qbx::diag {

// Missing file or key gives the default; text that is not a number gives 0.
int ReadSetting(const char *section, const char *key, int defaultValue);
// Other sections and keys of the file are kept.
void WriteSetting(const char *section, const char *key, int value);
// Full path of the settings file of this client.
std::string SettingsPath();

}  // namespace qbx::diag
