// Placeholder packet log: logging stays off.
#include "link/PacketLog.h"

namespace qbx::link {

bool OpenPacketLog() { return false; }
void LogPacket(int, int, const PACKET &) {}
int LogNote(const char *, ...) { return 0; }

}  // namespace qbx::link
