// The splash switch export.
#include "api/Frame.h"
#include "app/Splash.h"

extern "C" QBX_API int QBX_CALL qbxSuppressSplash(int flag) {
    return qbx::api::Guarded([&] { return qbx::app::SuppressSplash(flag); });
}
