#include "platform/Error.h"

#include <cstring>

namespace qbx::platform {
namespace {

// strerror_r comes in two forms: the GNU one returns its text (which need
// not be in the buffer), the POSIX one an error number.
[[maybe_unused]] const char *TextOf(const char *text, const char *) { return text; }
[[maybe_unused]] const char *TextOf(int rc, const char *buffer) { return rc == 0 ? buffer : "Unknown error"; }

}  // namespace

std::string ErrnoText(int number) {
    char buffer[128] = {};
#ifdef _WIN32
    return strerror_s(buffer, sizeof buffer, number) == 0 ? buffer : "Unknown error";
#else
    return TextOf(strerror_r(number, buffer, sizeof buffer), buffer);
#endif
}

Error ErrnoError(const char *operation, int number) { return Error{number, number, ErrnoText(number), operation}; }

}  // namespace qbx::platform
