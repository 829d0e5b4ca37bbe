// Whole files as text, and the lines in a text, for tests that read logs
// and plant settings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qbx::test {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Writes content as the whole file, making its folders first.
void WriteFile(const std::string &path, const std::string &content);
// The text's lines, without their line ends.
std::vector<std::string> Lines(const std::string &text);
// How often piece occurs in text (overlapping occurrences counted).
size_t Count(const std::string &text, const std::string &piece);

}  // namespace qbx::test
