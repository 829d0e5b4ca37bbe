// Initialisation files: sections of key=value lines. Section and key names
// compare without regard to letter case; values are trimmed text.
#pragma once

#include <optional>
#include <string>

namespace qbx::platform {

// The value of key in section of the text, if present.
std::optional<std::string> FindIniValue(const std::string &text, const std::string &section, const std::string &key);
// The text with key in section set to value: an existing key line is
// replaced, a new one goes at the end of its section, a new section at the
// end of the text; every other line stays as it was.
std::string SetIniValue(const std::string &text, const std::string &section, const std::string &key,
                        const std::string &value);

// The same on a file. A missing, unreadable or oversized file has no values.
std::optional<std::string> ReadIniValue(const std::string &path, const std::string &section, const std::string &key);
// False when the file could not be written (an unreadable file is left alone).
bool WriteIniValue(const std::string &path, const std::string &section, const std::string &key,
                   const std::string &value);

}  // namespace qbx::platform
