// The bootstrap loader exports: text images and the loader engine, under
// their plain C names.

#include "api/Frame.h"
#include "firmware/BslEngine.h"
#include "firmware/BslUsbTransport.h"
#include "firmware/TextImage.h"
#include "platform/Mutex.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::BslEngine;
using qbx::firmware::TextCursor;
using qbx::firmware::TextFile;

namespace {

// One caller at a time in the engine and its text file: the exports wait
// while another thread (or the library's own update) is inside.
template <class F>
auto WithEngine(F f) {
    return Guarded([&] {
        qbx::platform::MutexLock lock(BslEngine::Instance().Mutex());
        return f(BslEngine::Instance());
    });
}

}  // namespace

extern "C" {

QBX_API int QBX_CDECL BSL_openZQ_TextForRead(const char *path) {
    return WithEngine([&](BslEngine &) { return path ? TextFile::Instance().OpenForRead(path) : -2; });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_TextFile(int maxBytes) {
    return WithEngine([&](BslEngine &) { return TextFile::Instance().Read(maxBytes); });
}

QBX_API int QBX_CDECL BSL_moreDataToRead_TextFile(void) {
    return WithEngine([&](BslEngine &) { return TextFile::Instance().MoreData() ? 1 : 0; });
}

QBX_API int QBX_CDECL BSL_closeZQ_Text(void) {
    return WithEngine([&](BslEngine &) { return TextFile::Instance().Close(); });
}

QBX_API ImageBlock QBX_CDECL BSL_readZQ_Text(char *text, int maxBytes) {
    return Guarded([&] {
        TextCursor cursor(text);
        return cursor.Next(maxBytes);
    });
}

QBX_API int QBX_CDECL BSL_TX_TXT_File(const char *path, int address, int length) {
    return WithEngine([&](BslEngine &engine) { return engine.ReadBackToFile(path, address, length); });
}

QBX_API int QBX_CDECL BSL_setFamily(int family) {
    return WithEngine([&](BslEngine &engine) { return engine.SetFamily(family); });
}

QBX_API int QBX_CDECL BSL_setCom(int kind) {
    return WithEngine([&](BslEngine &engine) { return engine.SetCom(kind); });
}

QBX_API int QBX_CDECL BSL_initialize_BSL(const char *parameters) {
    return WithEngine([&](BslEngine &engine) { return engine.Initialize(parameters ? parameters : ""); });
}

QBX_API int QBX_CDECL BSL_close_BSL(void) {
    return WithEngine([&](BslEngine &engine) { return engine.Close(); });
}

QBX_API int QBX_CDECL BSL_SetVerbose(int on) {
    return WithEngine([&](BslEngine &engine) { return engine.SetVerbose(on); });
}

QBX_API int QBX_CDECL BSL_RX_Password(ImageBlock block) {
    return WithEngine([&](BslEngine &engine) { return engine.Password(block); });
}

QBX_API ImageBlock QBX_CDECL BSL_getDefaultPass(void) {
    return Guarded([] { return BslEngine::DefaultPassword(); });
}

QBX_API int QBX_CDECL BSL_massErase(void) {
    return WithEngine([&](BslEngine &engine) { return engine.MassErase(); });
}

QBX_API int QBX_CDECL BSL_eraseSegment(int address) {
    return WithEngine([&](BslEngine &engine) { return engine.EraseSegment(address); });
}

QBX_API int QBX_CDECL BSL_eraseMainOrInfo(int address) {
    return WithEngine([&](BslEngine &engine) { return engine.EraseMainOrInfo(address); });
}

QBX_API int QBX_CDECL BSL_eraseCheck(int address, int length) {
    return WithEngine([&](BslEngine &engine) { return engine.EraseCheck(address, length); });
}

QBX_API int QBX_CDECL BSL_toggleInfo(void) {
    return WithEngine([&](BslEngine &engine) { return engine.ToggleInfo(); });
}

QBX_API int QBX_CDECL BSL_CRC_Check(int address, int length) {
    return WithEngine([&](BslEngine &engine) { return engine.CrcCheck(address, length); });
}

QBX_API int QBX_CDECL BSL_LoadPC(int address) {
    return WithEngine([&](BslEngine &engine) { return engine.LoadPc(address); });
}

QBX_API int QBX_CDECL BSL_setMemOffset(int offset) {
    return WithEngine([&](BslEngine &engine) { return engine.SetMemOffset(offset); });
}

QBX_API int QBX_CDECL BSL_changeBaudRate(int rate) {
    return WithEngine([&](BslEngine &engine) { return engine.ChangeBaudRate(rate); });
}

QBX_API char *QBX_CDECL BSL_TX_BSL_Version_String(void) {
    return WithEngine([&](BslEngine &engine) { return const_cast<char *>(engine.VersionString()); });
}

QBX_API int QBX_CDECL BSL_TX_BufferSize(void) {
    return WithEngine([&](BslEngine &engine) { return engine.BufferSize(); });
}

QBX_API BslFrame QBX_CDECL BSL_get_RX_Buffer(void) {
    return WithEngine([&](BslEngine &engine) { return engine.ReplyFrame(); });
}

QBX_API int QBX_CDECL BSL_RX_TXT(char *text, int fast) {
    return WithEngine([&](BslEngine &engine) { return engine.DownloadText(text, fast); });
}

QBX_API int QBX_CDECL BSL_RX_TXT_File(const char *path, int fast) {
    return WithEngine([&](BslEngine &engine) { return engine.DownloadFile(path, fast); });
}

QBX_API int QBX_CDECL BSL_NumOfUSBDevices(int vendorId, int productId) {
    return Guarded([&] { return qbx::firmware::CountUsbDevices(vendorId, productId); });
}

}  // extern "C"
