#include "link/Commands.h"

#include <cstdio>

namespace qbx::link {

char (&CommandNames())[kCommandCount + 1][kCommandNameSize] {
    static char names[kCommandCount + 1][kCommandNameSize];
    static const bool filled = [] {
        for (int code = 0; code < kCommandCount; ++code) {
            std::snprintf(names[code], kCommandNameSize, "Cmd_Reserved_%d", code);
        }
#define QBX_COMMAND(name, code) std::snprintf(names[code], kCommandNameSize, "%s", #name);
#include "link/CommandList.inc"
#undef QBX_COMMAND
        std::snprintf(names[kCommandCount], kCommandNameSize, "Cmd_END");
        return true;
    }();
    (void)filled;
    return names;
}

const char *CommandName(int code) {
    if (code < 0 || code > kCommandCount) {
        return "";
    }
    return CommandNames()[code];
}

}  // namespace qbx::link
