// Placeholder settings store: every key has its default.
#include "diag/Settings.h"

namespace qbx::diag {

int ReadSetting(const char *, const char *, int defaultValue) { return defaultValue; }
void WriteSetting(const char *, const char *, int) {}
std::string SettingsPath() { return {}; }

}  // namespace qbx::diag
