#include "link/PacketLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "diag/Clock.h"
#include "diag/StatusText.h"
#include "link/Commands.h"
#include "link/LinkState.h"
#include "platform/ClassicLocale.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/Mutex.h"
#include "platform/UserFolders.h"

namespace qbx::link {
namespace {

constexpr long long kRotateAbove = 50000;
constexpr size_t kNameWidth = 18;
constexpr size_t kNoteSize = 1024;

const char *const kTypeNames[] = {"???", "CMD", "REP", "ERR", "PLD", "INT", "???", "???"};

PacketLogState &State() { return TheLinkState().packetLog; }

int NoteLocked(PacketLogState &state, const char *text) REQUIRES(state.mutex);

// The first-entry work and the open of the file for one entry: a descriptor,
// or -1 when nothing is to be written.
int OpenLocked(PacketLogState &state) REQUIRES(state.mutex) {
    if (state.logging == -1) {
        state.logging = diag::PacketLoggingSetting() != 0 ? 1 : 0;
    }
    if (!state.prepared && state.logging == 1) {
        state.prepared = true;
        std::string documents = platform::DocumentsFolder();
        // The Logs folder is normally the debug log's; made here as well, so
        // that packet logging works with the debug log switched off.
        std::string logs = platform::JoinPath(platform::JoinPath(documents, "Quobrix"), "Logs");
        if (!documents.empty() && platform::MakeFolders(logs)) {
            state.path = platform::JoinPath(logs, "PacketLog.log");
            QBX_TRACE("Logging packets to %s", state.path.c_str());
            if (platform::FileSize(state.path) > kRotateAbove) {
                std::string backup = state.path + ".bak";
                platform::RemoveFile(backup);
                platform::RenameFile(state.path, backup);
            }
            RewriteCommandNames();
            QBX_TRACE("Packet logging enabled.");
            std::time_t now = std::time(nullptr);
            std::tm local{};
            char when[32] = {};
            platform::LocalTime(now, local);
            SessionTimeText(when, sizeof when, local);
            char note[kNoteSize];
            std::snprintf(note, sizeof note, "\n\n********** NEW SESSION ********** %s\n", when);
            NoteLocked(state, note);
        }
    }
    if (state.logging != 1 || state.path.empty()) {
        return -1;
    }
    int fd = platform::OpenAppend(state.path);
    if (fd < 0) {
        QBX_TRACE("Packet log open failed: error 0x%08X", static_cast<unsigned>(errno));
    }
    return fd;
}

int NoteLocked(PacketLogState &state, const char *text) REQUIRES(state.mutex) {
    int fd = OpenLocked(state);
    if (fd < 0) {
        return 0;
    }
    std::string line = std::string("****** ") + text + "\n";
    return platform::WriteAndClose(fd, line.data(), line.size()) ? static_cast<int>(line.size()) : 0;
}

bool LoggingOff(PacketLogState &state) { return state.logging.load(std::memory_order_relaxed) == 0; }

}  // namespace

void SessionTimeText(char *out, size_t size, const struct tm &local) {
    // The C library's standard form ("%a %b %e %H:%M:%S %Y"), made here: in
    // English whatever the client's locale, and the same on every system
    // (not every C library knows "%e").
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (size == 0) {
        return;
    }
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
        out[0] = 0;
        return;
    }
    int n = std::snprintf(out, size, "%s %s %2d %02d:%02d:%02d %d\n", kDays[local.tm_wday], kMonths[local.tm_mon],
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = 0;
    }
}

void RewriteCommandNames() {
    auto &names = CommandNames();
    for (int code = 0; code < kCommandCount; ++code) {
        char *name = names[code];
        const char *rest = std::strncmp(name, "Cmd_", 4) == 0 ? name + 4 : name;
        char cut[kNameWidth + 1];
        size_t n = std::strlen(rest);
        if (n > kNameWidth) {
            n = kNameWidth;
        }
        std::memcpy(cut, rest, n);
        std::memset(cut + n, '.', kNameWidth - n);
        cut[kNameWidth] = 0;
        std::memcpy(name, cut, sizeof cut);
    }
}

void FormatPacketLine(char *out, size_t size, const char *timeText, int instance, int length, const PACKET &packet) {
    char data[3 * kMaxPayload + 1] = {};
    int status = static_cast<int8_t>(packet.status);
    size_t payload = packet.length < kMaxPayload ? packet.length : kMaxPayload;
    if (status < 0) {
        std::snprintf(data, sizeof data, "%s", diag::StatusText(status));
    } else if (payload > 0) {
        for (size_t i = 0; i < payload; ++i) {
            std::snprintf(data + 3 * i, 4, "%02X ", packet.payload[i]);
        }
    } else {
        std::snprintf(data, sizeof data, "<none>");
    }
    char direction[16];
    int number = packet.sequence + instance * 1000;
    if (packet.sequence == 0) {
        std::snprintf(direction, sizeof direction, "ASYNC ");
    } else if (packet.type == PacketCmd) {
        std::snprintf(direction, sizeof direction, " %04d>", number);
    } else {
        std::snprintf(direction, sizeof direction, "<%04d ", number);
    }
    const char *name = packet.command < kCommandCount ? CommandNames()[packet.command] : "??????????????????";
    std::snprintf(out, size, "%s %s %s:%02X %s Len:%02X PEC:%02X Stat:%3d.  Data[%02X]: %s\n", timeText, direction,
                  kTypeNames[packet.type & 7], packet.command, name, length, packet.pec, status, packet.length, data);
}

bool OpenPacketLog() {
    PacketLogState &state = State();
    if (LoggingOff(state)) {
        return false;
    }
    platform::MutexLock lock(state.mutex);
    int fd = OpenLocked(state);
    if (fd < 0) {
        return false;
    }
    platform::WriteAndClose(fd, "", 0);
    return true;
}

void LogPacket(int instance, int length, const PACKET &packet) {
    PacketLogState &state = State();
    if (LoggingOff(state)) {
        return;
    }
    platform::MutexLock lock(state.mutex);
    int fd = OpenLocked(state);
    if (fd < 0) {
        return;
    }
    char stamp[diag::kStampSize];
    diag::MakeStamp(stamp);
    char line[512];
    FormatPacketLine(line, sizeof line, stamp, instance, length, packet);
    platform::WriteAndClose(fd, line, std::strlen(line));
}

int LogNote(const char *format, ...) {
    PacketLogState &state = State();
    if (LoggingOff(state)) {
        return 0;
    }
    char text[kNoteSize];
    platform::ClassicLocaleScope classic;
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof text, format, args) < 0) {
        text[0] = 0;
    }
    va_end(args);
    platform::MutexLock lock(state.mutex);
    return NoteLocked(state, text);
}

int SetPacketLoggingSwitch(int enable) {
    PacketLogState &state = State();
    platform::MutexLock lock(state.mutex);
    return state.logging.exchange(enable != 0 ? 1 : 0);
}

}  // namespace qbx::link
