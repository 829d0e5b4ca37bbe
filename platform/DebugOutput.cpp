#include "platform/DebugOutput.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qbx::platform {

void DebugOutput(const char *text) {
    if (!text) {
        return;
    }
    const char *mode = std::getenv("QBX_DEBUG_OUTPUT");
    if (mode && std::strcmp(mode, "stderr") == 0) {
        size_t length = std::strlen(text);
        while (length > 0) {
            ssize_t n = write(STDERR_FILENO, text, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            text += n;
            length -= static_cast<size_t>(n);
        }
        return;
    }
    // One syslog record per text: the line ends are the record's end.
    std::string record(text);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) {
        record.pop_back();
    }
    syslog(LOG_USER | LOG_DEBUG, "%s", record.c_str());
}

}  // namespace qbx::platform
