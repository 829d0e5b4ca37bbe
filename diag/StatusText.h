// Texts of the status codes.
#pragma once

namespace qbx::diag {

// The fixed text of a listed code, "Success" above 0, null otherwise.
const char *LookupStatusText(int code);
// The text, or "Unexpected error code %d", in the library's 64-character
// buffer (valid until the next call on this thread).
const char *StatusText(int code);

}  // namespace qbx::diag
