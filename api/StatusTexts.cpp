// The status text exports.
#include <cstdio>
#include <cwchar>

#include "api/Frame.h"

using qbx::api::Frame;
using qbx::api::InFrame;

namespace {

constexpr int kOwnBuffer = 80;

unsigned Address(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

QBX_API char *QBX_CALL qbxStatus_GetText(int code, char *buffer, int bufsize) {
    static char own[kOwnBuffer];
    return InFrame()
        .Enter("qbxStatus_GetText(code=%d, buffer=0x%08X, bufsize=%d)", code, Address(buffer), bufsize)
        .Run([&](Frame &f) -> char * {
            const char *text = qbx::diag::StatusText(code);
            if (!buffer) {
                buffer = own;
                bufsize = kOwnBuffer;
            }
            if (bufsize > 0) {
                std::snprintf(buffer, static_cast<size_t>(bufsize), "%s", text);
                f.Trace("*buffer = \"%s\"", buffer);
            }
            qbx::diag::ProfileStop(nullptr);
            f.Trace("Returning pointer value 0x%08X", Address(buffer));
            return buffer;
        });
}

QBX_API wchar_t *QBX_CALL qbxStatus_GetTextW(int code, wchar_t *buffer, int bufsize) {
    static wchar_t own[kOwnBuffer];
    return InFrame()
        .Enter("qbxStatus_GetTextW(code=%d, buffer=0x%08X, bufsize=%d)", code, Address(buffer), bufsize)
        .Run([&](Frame &f) -> wchar_t * {
            const char *text = qbx::diag::StatusText(code);
            if (!buffer) {
                buffer = own;
                bufsize = kOwnBuffer;
            }
            if (bufsize > 0) {
                int i = 0;
                for (; text[i] && i + 1 < bufsize; ++i) {
                    buffer[i] = static_cast<unsigned char>(text[i]);
                }
                buffer[i] = 0;
                f.Trace("*buffer = \"%ls\"", buffer);
            }
            qbx::diag::ProfileStop(nullptr);
            f.Trace("Returning pointer value 0x%08X", Address(buffer));
            return buffer;
        });
}

QBX_API char *QBX_CALL qbxGetStatusText(int code, char *buffer, int bufsize) {
    return qbxStatus_GetText(code, buffer, bufsize);
}

}  // extern "C"
