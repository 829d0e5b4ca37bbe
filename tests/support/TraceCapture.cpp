#include "support/TraceCapture.h"

#include "diag/DebugLog.h"
#include "support/TextFiles.h"

namespace qbx::test {

std::string TraceOf(const std::function<void()> &body) {
    diag::DebugLog &log = diag::ApiLog();
    log.EnableLogging();
    body();
    log.DisableLogging();
    return ReadFile(log.LogPath());
}

}  // namespace qbx::test
