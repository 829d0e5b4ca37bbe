#include "platform/ClassicLocale.h"

#include <locale.h>

namespace qbx::platform {
namespace {

// Made once and never freed: threads may format while the library unloads.
locale_t Classic() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

}  // namespace

ClassicLocaleScope::ClassicLocaleScope() {
    if (locale_t classic = Classic()) {
        previous_ = uselocale(classic);
    }
}

ClassicLocaleScope::~ClassicLocaleScope() {
    if (previous_) {
        uselocale(static_cast<locale_t>(previous_));
    }
}

}  // namespace qbx::platform
