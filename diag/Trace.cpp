// The trace front end. Its indent, latched source position and pending
// blank line are per thread: concurrent callers, the receiver and the
// callback threads each keep their own, so one thread's call does not
// indent or interrupt another's.
#include "diag/Trace.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/DebugLog.h"
#include "diag/LineFormat.h"
#include "diag/StatusText.h"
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

const char *FileName(const char *path) {
    if (!path) {
        return "";
    }
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    const char *last = slash;
    if (backslash && (!last || backslash > last)) {
        last = backslash;
    }
    return last ? last + 1 : path;
}

// " [<line>, <file name>]" of a source position. A source path (__FILE__)
// lives as long as the program and does not change: the texts of the last
// few positions a thread traced are kept.
struct PositionText {
    const char *file = nullptr;
    int line = 0;
    size_t length = 0;
    char text[120];
};
constexpr size_t kKeptPositions = 16;
thread_local PositionText keptPositions[kKeptPositions];

// The text, or null for a file name too long to keep. Each position has
// one place (a position that comes to another's place takes it).
const PositionText *Position(int line, const char *file) {
    size_t slot = (static_cast<size_t>(line) ^ (reinterpret_cast<uintptr_t>(file) >> 4)) % kKeptPositions;
    PositionText &made = keptPositions[slot];
    if (made.line == line && made.file == file && made.length) {
        return &made;
    }
    const char *name = FileName(file);
    size_t nameLength = std::strlen(name);
    if (nameLength > sizeof made.text - 24) {
        return nullptr;
    }
    size_t n = 0;
    made.text[n++] = ' ';
    made.text[n++] = '[';
    n += PutDecimal(made.text + n, line);
    made.text[n++] = ',';
    made.text[n++] = ' ';
    std::memcpy(made.text + n, name, nameLength);
    n += nameLength;
    made.text[n++] = ']';
    made.file = file;
    made.line = line;
    made.length = n;
    return &made;
}

// Questions and notices the prompt layer could not show are written here.
void PromptLine(const char *line) { TraceLine(0, nullptr, "%s", line); }
const bool promptLogSet = (platform::SetPromptLog(PromptLine), true);

}  // namespace

// Whether the "API Debug" log takes a line now; when it does not, the pending
// blank line and the latched position are dropped, as a written line would.
static inline bool TraceWanted(TraceState &state, DebugLog &log) {
    if (log.WouldWrite()) {
        return true;
    }
    state.blankPending = false;
    state.latched = false;
    return false;
}

// The line itself, out of line: a call with the log off does not pay for
// its frame.
[[gnu::noinline]] static void WriteTraceLine(TraceState &state, DebugLog &log, int line, const char *file,
                                             const char *format, va_list args) {
    if (line != 0 && !state.latched) {
        state.latched = true;
        state.latchedLine = line;
        state.latchedFile = file;
    }
    // Before the first open the log writes a blank stamped line of its own.
    bool blank = state.blankPending && log.IsOpen();
    state.blankPending = false;
    // "<indent><text>\n", or "<indent><text> [<line>, <file>]\n", the text
    // formatted in place (kTraceSize - 1 characters at most, up to its last
    // line feed).
    char whole[DebugLog::kRoomBeforeText + kTraceSize + 96];
    char *out = whole + DebugLog::kRoomBeforeText;
    constexpr size_t kOutSize = kTraceSize + 96;
    size_t used = static_cast<size_t>(state.level) * 2;
    std::memcpy(out, "        ", 8);  // a copy of a known size: no call
    char *text = out + used;
    size_t length = 0;
    if (FormatStoredV(text, kTraceSize, &length, format ? format : "", args) <= 0) {
        length = 0;
    }
    if (std::memchr(text, '\n', length)) {
        for (size_t i = length; i > 0; --i) {
            if (text[i - 1] == '\n') {
                length = i - 1;
                break;
            }
        }
    }
    used += length;
    auto put = [&](const char *piece, size_t n) {
        if (n > kOutSize - 2 - used) {
            n = kOutSize - 2 - used;
        }
        std::memcpy(out + used, piece, n);
        used += n;
    };
    if (line != 0) {
        if (const PositionText *position = Position(state.latchedLine, state.latchedFile)) {
            if (position->length <= 32 && kOutSize - 2 - used >= 32) {
                std::memcpy(out + used, position->text, 32);  // a copy of a known size: no call
                used += position->length;
            } else {
                put(position->text, position->length);
            }
        } else {
            char number[24] = {' ', '['};
            size_t n = 2 + PutDecimal(number + 2, state.latchedLine);
            number[n++] = ',';
            number[n++] = ' ';
            put(number, n);
            const char *name = FileName(state.latchedFile);
            put(name, std::strlen(name));
            put("]", 1);
        }
        state.latched = false;
    }
    out[used++] = '\n';
    log.WriteBefore(out, used, blank);
}

void TraceLineV(int line, const char *file, const char *format, va_list args) {
    TraceState &state = traceState;
    DebugLog &log = ApiLog();
    if (TraceWanted(state, log)) {
        WriteTraceLine(state, log, line, file, format, args);
    }
}

void TraceLine(int line, const char *file, const char *format, ...) {
    TraceState &state = traceState;
    DebugLog &log = ApiLog();
    if (!TraceWanted(state, log)) {
        return;
    }
    va_list args;
    va_start(args, format);
    WriteTraceLine(state, log, line, file, format, args);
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
    va_list args;
    va_start(args, format);
    int n = FormatTextV(text, sizeof text - 2, format, args);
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
