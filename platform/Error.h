// A failure of a system service, as each layer passes it up to the one that
// reports it: the error number (errno values on every system, so that
// callers test one set of numbers), the system's own code where a line of
// the interface prints that, the text the interface shows for it, and the
// operation that failed.
//
// The convention: a function returns its value as it would anyway (a count,
// a pointer, a bool) and fills an Error& only when it fails, so that a call
// that succeeds pays nothing for it.
#pragma once

#include <string>
#include <utility>

namespace qbx::platform {

struct Error {
    int number = 0;              // an errno value; 0: no failure
    long code = 0;               // the system's own code: the errno value on Linux, GetLastError's on Windows
    std::string text;            // the system's text, or the interface's own for this failure
    const char *operation = "";  // the call that failed: "open", "write", "CreateFile", ...
};

// The C library's text for an errno value.
std::string ErrnoText(int number);

// operation failed with number, described by the C library's text.
Error ErrnoError(const char *operation, int number);

// operation failed with number (its code too); text is what the interface
// says for it.
inline Error Failure(const char *operation, int number, std::string text) {
    return Error{number, number, std::move(text), operation};
}

}  // namespace qbx::platform
