// The loader's device-arrival registration exports.
#include "api/Frame.h"
#include "firmware/BslNotification.h"
#include "platform/Notify.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::BslNotification;

extern "C" {

QBX_API int QBX_CDECL BSL_RegisterUSBDeviceNotification(QBX_HWND window) {
    return Guarded([&] { return BslNotification::Instance().Register(qbx::platform::WindowOf(window)); });
}

QBX_API int QBX_CDECL BSL_UnRegisterUSBDeviceNotification(void) {
    return Guarded([] { return BslNotification::Instance().Unregister(); });
}

}  // extern "C"
