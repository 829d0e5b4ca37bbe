// A Windows system error code as the platform's Error: its errno value (the
// one number space every layer tests) and the system's text.
#pragma once

#include <cerrno>

#include "platform/Error.h"
#include "platform/windows/Win32.h"

namespace qbx::platform::win32 {

// The errno value of a system error code.
inline int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_OPERATION_ABORTED:
        return ECANCELED;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
        return ETIMEDOUT;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
        return ENODEV;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_USER_BUFFER:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
        return ENOMEM;
    default:
        return EIO;
    }
}

// operation failed with the system's code (GetLastError's).
inline Error SystemError(const char *operation, DWORD code) {
    return Error{ErrnoOf(code), static_cast<long>(code), ErrorText(code), operation};
}

}  // namespace qbx::platform::win32
