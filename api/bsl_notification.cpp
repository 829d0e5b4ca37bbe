// The loader's device-arrival registration exports.
#include "api/Frame.h"
#include "firmware/BslNotification.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::BslNotification;

namespace {

qbx::platform::Window WindowOf(QBX_HWND window) {
#if defined(_WIN32)
    return reinterpret_cast<qbx::platform::Window>(window);
#else
    return static_cast<qbx::platform::Window>(window);
#endif
}

}  // namespace

extern "C" {

QBX_API int QBX_CDECL BSL_RegisterUSBDeviceNotification(QBX_HWND window) {
    return Guarded([&] { return BslNotification::Instance().Register(WindowOf(window)); });
}

QBX_API int QBX_CDECL BSL_UnRegisterUSBDeviceNotification(void) {
    return Guarded([] { return BslNotification::Instance().Unregister(); });
}

}  // extern "C"
