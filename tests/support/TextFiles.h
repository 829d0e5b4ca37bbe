// Whole files as text, for tests that read logs and plant settings.
#pragma once

#include <string>

namespace qbx::test {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Writes content as the whole file, making its folders first.
void WriteFile(const std::string &path, const std::string &content);

}  // namespace qbx::test
