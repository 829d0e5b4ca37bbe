// The settings file: whatever text a file holds, a value set under a
// section and key is then read back from it, in the text and through the
// client's own settings file.
//
// Input: a byte for the section name, one for the key name (each picks a
// short name of letters and digits), then the file's text.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "diag/Settings.h"
#include "platform/IniFile.h"

using namespace qbx;

namespace {

std::string Name(uint8_t pick) {
    static const char letters[] = "aBc1X9Sz";
    std::string name(1 + pick % 3, 'k');
    for (size_t i = 0; i < name.size(); ++i) {
        name[i] = letters[(pick >> (2 * i + 2)) % 8];
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::PrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    std::string section = Name(data[0]);
    std::string key = Name(data[1]);
    std::string text = fuzz::Text(data + 2, size - 2);

    platform::FindIniValue(text, section, key);
    std::string changed = platform::SetIniValue(text, section, key, "7");
    if (platform::FindIniValue(changed, section, key) != "7") {
        std::abort();
    }

    std::string path = diag::SettingsPath();
    if (path.empty()) {
        return 0;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    diag::ReadSetting(section.c_str(), key.c_str(), 3);
    diag::WriteSetting(section.c_str(), key.c_str(), -12);
    if (diag::ReadSetting(section.c_str(), key.c_str(), 3) != -12) {
        std::abort();
    }
    return 0;
}
