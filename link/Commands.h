// Command codes of the packet protocol and their names.
#pragma once

#include <cstdint>

namespace qbx::link {

enum Command : uint8_t {
#define QBX_COMMAND(name, code) name = code,
#include "link/CommandList.inc"
#undef QBX_COMMAND
};

constexpr int kCommandCount = 128;  // Cmd_END
constexpr int kCommandNameSize = 32;

// 129 names of 32 characters indexed by code (Cmd_END at 128). The packet log
// rewrites the first 128 in place for its fixed-width column.
char (&CommandNames())[kCommandCount + 1][kCommandNameSize];
const char *CommandName(int code);

}  // namespace qbx::link
