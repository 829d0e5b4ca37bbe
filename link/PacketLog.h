// Packet log: one text line per packet sent or accepted while packet logging
// is on, plus the receiver thread's notes.
#pragma once

#include <cstddef>
#include <ctime>

#include "diag/Trace.h"
#include "link/Packet.h"

namespace qbx::link {

bool OpenPacketLog();
// instance: the connection's handle slot; length: header plus payload bytes
// for sent packets, the report's length byte for received ones.
void LogPacket(int instance, int length, const PACKET &packet);
int LogNote(const char *format, ...) QBX_PRINTF(1, 2);

// The process-wide switch: -1 at load (the PacketLogging setting of the
// debug log decides at the first entry), then 0 or 1. Returns the previous.
int SetPacketLoggingSwitch(int enable);

// One packet line, as LogPacket writes it, into out (size bytes).
void FormatPacketLine(char *out, size_t size, const char *timeText, int instance, int length, const PACKET &packet);
// "Wed Dec 30 05:10:27 2026\n", the time text of the NEW SESSION note.
void SessionTimeText(char *out, size_t size, const struct tm &local);
// Command names of the log: "Cmd_" dropped, cut or padded with '.' to 18
// characters, in place in the command name table (codes 0 to 127).
void RewriteCommandNames();

}  // namespace qbx::link
