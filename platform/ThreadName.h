// The name of a library thread as debuggers and process tools show it.
#pragma once

namespace qbx::platform {

// Names the calling thread; a name longer than the system keeps is cut
// (15 bytes on Linux). Nothing happens where the system has no names.
void NameThisThread(const char *name);

}  // namespace qbx::platform
