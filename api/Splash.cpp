// The splash switch export.
#include "app/Splash.h"
#include "api/Frame.h"

extern "C" QBX_API int QBX_CALL qbxSuppressSplash(int flag) {
    return qbx::api::Guarded([&] { return qbx::app::SuppressSplash(flag); });
}
