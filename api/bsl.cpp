// The bootstrap loader exports: text images and the loader engine, under
// their plain C names.
#include <type_traits>

#include "api/Frame.h"
#include "firmware/TextImage.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::TextCursor;
using qbx::firmware::TextFile;

namespace {

// Guarded for the exports that return a record: an exception ends them with
// an empty record.
template <class Body>
auto GuardedRecord(const char *function, Body body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    static_assert(std::is_trivially_copyable_v<Result>);
    qbx::api::ExportScope scope(function);
    try {
        return body();
    } catch (const std::exception &e) {
        qbx::api::TraceInternalError(function, e.what());
    } catch (...) {
        qbx::api::TraceInternalError(function, "unknown exception");
    }
    return Result{};
}

}  // namespace

extern "C" {

QBX_API int QBX_CDECL BSL_openZQ_TextForRead(const char *path) {
    return Guarded(__func__, [&] { return path ? TextFile::Instance().OpenForRead(path) : -2; });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_TextFile(int maxBytes) {
    return GuardedRecord(__func__, [&] { return TextFile::Instance().Read(maxBytes); });
}

QBX_API int QBX_CDECL BSL_moreDataToRead_TextFile(void) {
    return Guarded(__func__, [] { return TextFile::Instance().MoreData() ? 1 : 0; });
}

QBX_API int QBX_CDECL BSL_closeZQ_Text(void) {
    return Guarded(__func__, [] { return TextFile::Instance().Close(); });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_Text(char *text, int maxBytes) {
    return GuardedRecord(__func__, [&] {
        TextCursor cursor(text);
        return cursor.Next(maxBytes);
    });
}

}  // extern "C"
