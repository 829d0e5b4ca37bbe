// The bootstrap loader exports: text images and the loader engine, under
// their plain C names.
#include "api/Frame.h"
#include "firmware/TextImage.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::TextCursor;
using qbx::firmware::TextFile;

extern "C" {

QBX_API int QBX_CDECL BSL_openZQ_TextForRead(const char *path) {
    return Guarded([&] { return path ? TextFile::Instance().OpenForRead(path) : -2; });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_TextFile(int maxBytes) {
    return Guarded([&] { return TextFile::Instance().Read(maxBytes); });
}

QBX_API int QBX_CDECL BSL_moreDataToRead_TextFile(void) {
    return Guarded([] { return TextFile::Instance().MoreData() ? 1 : 0; });
}

QBX_API int QBX_CDECL BSL_closeZQ_Text(void) {
    return Guarded([] { return TextFile::Instance().Close(); });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_Text(char *text, int maxBytes) {
    return Guarded([&] {
        TextCursor cursor(text);
        return cursor.Next(maxBytes);
    });
}

}  // extern "C"
