#include "support/TraceCapture.h"

#include <fstream>
#include <sstream>

#include "diag/DebugLog.h"

namespace qbx::test {

std::string TraceOf(const std::function<void()> &body) {
    diag::DebugLog &log = diag::ApiLog();
    log.EnableLogging();
    body();
    log.DisableLogging();
    std::ifstream file(log.LogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace qbx::test
