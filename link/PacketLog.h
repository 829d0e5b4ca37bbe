// Packet log: one text line per packet sent or accepted while packet logging
// is on, plus the receiver thread's notes.
#pragma once

#include "diag/Trace.h"
#include "link/Packet.h"

namespace qbx::link {

bool OpenPacketLog();
// instance: the connection's handle slot; length: header plus payload bytes
// for sent packets, the report's length byte for received ones.
void LogPacket(int instance, int length, const PACKET &packet);
int LogNote(const char *format, ...) QBX_PRINTF(1, 2);

}  // namespace qbx::link
