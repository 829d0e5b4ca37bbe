// The failures that the HID backends report alike, each with its one error
// number and the text the HID layer shows for it.
#pragma once

#include <cerrno>
#include <utility>

#include "platform/Error.h"

namespace qbx::platform::hid {

// A wait ended by the connection's Cancel: the device is being closed.
inline Error Cancelled(const char *operation) {
    return Failure(operation, ECANCELED, "The I/O operation has been aborted.");
}
// A report the device did not take within the write's time limit.
inline Error TimedOut(const char *operation) {
    return Failure(operation, ETIMEDOUT, "The device did not take the report within the wait limit.");
}
// The device has left the bus.
inline Error NotConnected(const char *operation) {
    return Failure(operation, ENODEV, "The device is not connected.");
}
// The device is there but did not accept the report.
inline Error Refused(const char *operation) { return Failure(operation, EPIPE, "The device refused the report."); }
// No device at the path that was opened.
inline Error NotFound() { return Failure("open", ENOENT, "The system cannot find the file specified."); }
// Another process holds the device: the one failure of an open that callers
// tell from the others (by its number, EBUSY).
inline Error InUse() { return Failure("open", EBUSY, "The adapter is in use by another process."); }

// Stores failure in error and returns the -1 of a failed read or write.
inline int Fail(Error &error, Error failure) {
    error = std::move(failure);
    return -1;
}

}  // namespace qbx::platform::hid
