// The API log's text, for tests that check trace lines.
#pragma once

#include <functional>
#include <string>

namespace qbx::test {

// Runs body with the API log on and returns the log file's text afterwards.
std::string TraceOf(const std::function<void()> &body);

}  // namespace qbx::test
