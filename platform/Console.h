// The process's console as the terminal dialogs use it: whether a descriptor
// is an interactive terminal, reading what the user types with a time limit,
// and writing to it.
#pragma once

#include <cstddef>

namespace qbx::platform {

constexpr int kStandardInput = 0;
constexpr int kStandardError = 2;

// A terminal (a console) a person types at; a pipe, a file or the null
// device is none.
bool IsInteractiveTerminal(int fd);
// Whether the output takes a carriage return and the erase-to-line-end
// sequence (ESC [ K) to redraw a line in place.
bool AcceptsCursorControl(int fd);

// Waits at most milliseconds (0: only looks) for input and reads what is
// there, at most size bytes. Returns the bytes read, 0 when nothing came in
// time, -1 at the end of the input or when it cannot be read.
int ReadInput(int fd, char *buffer, size_t size, int milliseconds);

// Writes all of data; false when the output refuses it.
bool WriteOutput(int fd, const char *data, size_t length);

}  // namespace qbx::platform
