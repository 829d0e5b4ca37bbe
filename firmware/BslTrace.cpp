#include "firmware/BslTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "firmware/FirmwareState.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/UserFolders.h"

namespace qbx::firmware {
namespace {

#ifdef _WIN32
constexpr const char *kNullDevice = "NUL";
#else
constexpr const char *kNullDevice = "/dev/null";
#endif

BslTraceState &Trace() { return TheFirmwareState().bslTrace; }

}  // namespace

std::string BslTracePath() {
    const char *path = std::getenv("QBX_BSL_TRACE");
    if (path && *path) {
        return path;
    }
    std::string documents = platform::DocumentsFolder();
    std::string logs = platform::JoinPath(platform::JoinPath(documents, "Quobrix"), "Logs");
    if (documents.empty() || !platform::MakeFolders(logs)) {
        return "";
    }
    return platform::JoinPath(logs, "bsltrace.txt");
}

bool BslTraceOpen() {
    std::string path = BslTracePath();
    BslTraceState &trace = Trace();
    platform::MutexLock lock(trace.mutex);
    if (trace.file) {
        std::fclose(trace.file);
        trace.file = nullptr;
    }
    // As the debug log is opened: a link planted at the name is not followed
    // and a FIFO there does not block. The null device is taken as asked: a
    // client that wants the trace discarded names it.
    if (path == kNullDevice) {
        trace.file = platform::OpenStream(path, "wb");
    } else {
        trace.file = path.empty() ? nullptr : platform::OpenRegularStream(path, "wb", false);
    }
    return trace.file != nullptr;
}

void BslTraceClose() {
    BslTraceState &trace = Trace();
    platform::MutexLock lock(trace.mutex);
    if (trace.file) {
        std::fclose(trace.file);
        trace.file = nullptr;
    }
}

bool BslTraceIsOpen() {
    BslTraceState &trace = Trace();
    platform::MutexLock lock(trace.mutex);
    return trace.file != nullptr;
}

void BslPrint(const char *format, ...) {
    BslTraceState &trace = Trace();
    platform::MutexLock lock(trace.mutex);
    // The client's standard output is its own (a tool may print JSON there).
    std::FILE *out = trace.file ? trace.file : stderr;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

}  // namespace qbx::firmware
