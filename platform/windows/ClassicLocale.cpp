#include "platform/ClassicLocale.h"

#include <locale.h>

#include <cstring>
#include <string>

namespace qbx::platform {

// The C runtime keeps one locale for the process unless a thread asks for one
// of its own. A thread that formats in another locale switches to a locale of
// its own for the time of the scope; where the C runtime cannot give threads
// their own locale, the process's locale is left alone: changing it would
// change the client's other threads as well.
ClassicLocaleScope::ClassicLocaleScope() {
    const char *current = setlocale(LC_ALL, nullptr);
    if (!current || std::strcmp(current, "C") == 0) {
        return;  // the usual case: nothing to do
    }
    int mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (mode == -1) {
        return;
    }
    const char *own = setlocale(LC_ALL, nullptr);
    if (!own) {
        _configthreadlocale(mode);
        return;
    }
    auto *saved = new std::string(own);
    if (!setlocale(LC_ALL, "C")) {
        delete saved;
        _configthreadlocale(mode);
        return;
    }
    previous_ = saved;
    previousMode_ = mode;
}

ClassicLocaleScope::~ClassicLocaleScope() {
    if (!previous_) {
        return;
    }
    auto *saved = static_cast<std::string *>(previous_);
    setlocale(LC_ALL, saved->c_str());
    delete saved;
    _configthreadlocale(previousMode_);
}

}  // namespace qbx::platform
