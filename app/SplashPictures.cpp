#include "app/SplashPictures.h"

#include <cstdint>
#include <cstring>

// The files as they are, in the library's read-only data.
#if defined(_WIN32)
#define QBX_RODATA ".section .rdata,\"dr\"\n"
#define QBX_HIDDEN(name) ""
#else
#define QBX_RODATA ".section .rodata\n"
#define QBX_HIDDEN(name) ".hidden " name "\n"
#endif
#define QBX_EMBED(name, file)                                                                        \
    __asm__(QBX_RODATA ".balign 16\n.globl " name "\n" QBX_HIDDEN(name) name ":\n.incbin \"" file "\"\n" \
            ".globl " name "_end\n" QBX_HIDDEN(name "_end") name "_end:\n.byte 0\n.previous\n")

QBX_EMBED("qbx_splash_105", QBX_RESOURCES_DIR "/splash_105.bmp");
QBX_EMBED("qbx_splash_106", QBX_RESOURCES_DIR "/splash_106.bmp");

extern "C" const unsigned char qbx_splash_105[], qbx_splash_105_end[];
extern "C" const unsigned char qbx_splash_106[], qbx_splash_106_end[];

namespace qbx::app {
namespace {

int32_t Int32At(const unsigned char *p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

}  // namespace

Bitmap LoadBitmap(int id) {
    Bitmap bitmap;
    const unsigned char *begin = nullptr;
    const unsigned char *end = nullptr;
    if (id == 105) {
        begin = qbx_splash_105;
        end = qbx_splash_105_end;
    } else if (id == 106) {
        begin = qbx_splash_106;
        end = qbx_splash_106_end;
    }
    size_t size = begin ? static_cast<size_t>(end - begin) : 0;
    // A file header and an information header, at least.
    if (size < 54 || std::memcmp(begin, "BM", 2) != 0) {
        return bitmap;
    }
    bitmap.id = id;
    bitmap.bytes = begin;
    bitmap.size = size;
    bitmap.width = Int32At(begin + 18);
    bitmap.height = Int32At(begin + 22);
    return bitmap;
}

}  // namespace qbx::app
