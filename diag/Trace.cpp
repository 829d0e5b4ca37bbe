// The trace front end. Its indent, latched source position and pending
// blank line are per thread: concurrent callers, the receiver and the
// callback threads each keep their own, so one thread's call does not
// indent or interrupt another's.
#include "diag/Trace.h"

#include <cstdio>
#include <cstring>

#include "diag/DebugLog.h"
#include "diag/StatusText.h"
#include "platform/ClassicLocale.h"
#include "platform/DebugOutput.h"
#include "platform/Prompt.h"

namespace qbx::diag {
namespace {

constexpr size_t kTraceSize = 260;
constexpr size_t kSystemLineSize = 1024;

struct TraceState {
    // Threads that never run a call frame write at the level of the lines
    // inside a call.
    int level = 1;
    bool blankPending = false;
    bool latched = false;
    int latchedLine = 0;
    const char *latchedFile = nullptr;
};
thread_local TraceState traceState;

const char *const kIndents[] = {"", "  ", "    ", "      "};

const char *FileName(const char *path) {
    if (!path) {
        return "";
    }
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            name = p + 1;
        }
    }
    return name;
}

// Questions and notices the prompt layer could not show are written here.
void PromptLine(const char *line) { TraceLine(0, nullptr, "%s", line); }
const bool promptLogSet = (platform::SetPromptLog(PromptLine), true);

}  // namespace

void TraceLineV(int line, const char *file, const char *format, va_list args) {
    TraceState &state = traceState;
    DebugLog &log = ApiLog();
    if (!log.WouldWrite()) {
        state.blankPending = false;
        state.latched = false;
        return;
    }
    if (line != 0 && !state.latched) {
        state.latched = true;
        state.latchedLine = line;
        state.latchedFile = file;
    }
    char text[kTraceSize];
    platform::ClassicLocaleScope classic;
    if (std::vsnprintf(text, sizeof text, format ? format : "", args) < 0) {
        text[0] = 0;
    }
    if (char *lineFeed = std::strrchr(text, '\n')) {
        *lineFeed = 0;
    }
    if (state.blankPending) {
        state.blankPending = false;
        // Before the first open the log writes a blank stamped line of its own.
        if (log.IsOpen()) {
            log.Write("\n", true);
        }
    }
    // "<indent><text>\n", or "<indent><text> [<line>, <file>]\n": put
    // together here, so that the text is formatted once.
    char out[kTraceSize + 96];
    size_t used = 0;
    auto put = [&](const char *piece) {
        size_t n = std::strlen(piece);
        if (n > sizeof out - 2 - used) {
            n = sizeof out - 2 - used;
        }
        std::memcpy(out + used, piece, n);
        used += n;
    };
    put(kIndents[state.level]);
    put(text);
    if (line != 0) {
        char number[16];
        std::snprintf(number, sizeof number, " [%d, ", state.latchedLine);
        put(number);
        put(FileName(state.latchedFile));
        put("]");
        state.latched = false;
    }
    out[used++] = '\n';
    out[used] = 0;
    log.Write(out, true);
}

void TraceLine(int line, const char *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    TraceLineV(line, file, format, args);
    va_end(args);
}

void SetTraceLevel(int level) {
    TraceState &state = traceState;
    if (level < 0) {
        level = 0;
    } else if (level > 3) {
        level = 3;
    }
    if (state.level > 0 && level == 0) {
        state.blankPending = true;
    }
    state.level = level;
}

void TraceExit(int code, const char *function, int line, const char *file) {
    TraceState &state = traceState;
    if (line != 0) {
        state.latched = true;
        state.latchedLine = line;
        state.latchedFile = file;
    }
    if (function && *function) {
        TraceLine(line, file, "Exiting function %s with code %d (%s)", function, code, StatusText(code));
    } else {
        TraceLine(line, file, "Exiting with code %d (%s)", code, StatusText(code));
    }
}

void TraceErrorVariable(int line, const char *file, const char *variable, int code) {
    TraceLine(line, file, "Error: variable '%s' set to %d (%s)", variable, code, StatusText(code));
}

void SystemDebugOut(const char *format, ...) {
    char text[kSystemLineSize];
    platform::ClassicLocaleScope classic;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text - 2, format, args);
    va_end(args);
    if (n < 0) {
        text[0] = 0;
    }
    std::strcat(text, "\r\n");
    platform::DebugOutput(text);
}

bool SystemDebugOutWanted() { return platform::DebugOutputWanted(); }

double ProfileStart(double t) { return ApiLog().ProfileStart(t); }

void ProfileStop(const char *message) { ApiLog().ProfileStop(message); }

void HidTrace(const char *format, ...) {
    DebugLog &log = HidLog();
    if (!log.WouldWrite()) {
        return;
    }
    va_list args;
    va_start(args, format);
    log.QueueV(false, format, args);
    va_end(args);
}

void HidDebugDisable() { HidLog().DisableLogging(); }

void HidDebugFlush() { HidLog().Flush(); }

int PacketLoggingSetting() { return ApiLog().SetPacketLogging(-1); }

std::vector<std::string> ClientTextLines(const char *text) {
    std::vector<std::string> lines(1);
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') {
            continue;  // the LF ends the line
        }
        if (*p == '\n' || *p == '\r') {
            if (p[1] != 0) {
                lines.emplace_back();
            }
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            // A control byte (a terminal's escape, a backspace) is shown,
            // not passed to whatever displays the log.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            lines.back() += escaped;
            continue;
        }
        lines.back() += *p;
    }
    return lines;
}

}  // namespace qbx::diag
