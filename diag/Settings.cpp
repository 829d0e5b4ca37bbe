// The per-client settings file: "ZQ Quobrix/<client>.ini" in the local
// application data folder.
#include "diag/Settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "diag/DiagState.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Mutex.h"
#include "platform/UserFolders.h"

namespace qbx::diag {
namespace {

constexpr size_t kValueChars = 259;

// Outlives the logs of its context: they write their settings back when
// closed.
platform::Mutex &SettingsMutex() { return TheDiagState().settingsMutex; }

std::string Folder() {
    std::string data = platform::LocalDataFolder();
    if (data.empty()) {
        return "";
    }
    std::string folder = platform::JoinPath(data, "ZQ Quobrix");
    return platform::MakeFolders(folder) ? folder : "";
}

// Decimal text as an integer: leading blanks, a sign, digits; anything
// else ends the number, and text without digits is 0.
int DecimalValue(const std::string &text) {
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

std::string SettingsPath() {
    std::string folder = Folder();
    if (folder.empty()) {
        return "";
    }
    return platform::JoinPath(folder, platform::ExecutableBaseName() + ".ini");
}

int ReadSetting(const char *section, const char *key, int defaultValue) {
    platform::MutexLock lock(SettingsMutex());
    std::string path = SettingsPath();
    std::optional<std::string> text;
    if (!path.empty() && section && key) {
        text = platform::ReadIniValue(path, section, key);
    }
    if (!text) {
        return defaultValue;
    }
    return DecimalValue(text->substr(0, kValueChars));
}

void WriteSetting(const char *section, const char *key, int value) {
    platform::MutexLock lock(SettingsMutex());
    std::string path = SettingsPath();
    if (path.empty() || !section || !key) {
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    platform::WriteIniValue(path, section, key, text);  // failures are ignored
}

}  // namespace qbx::diag
