// The bootstrap loader exports: text images and the loader engine, under
// their plain C names.
#include "api/Frame.h"
#include "firmware/BslEngine.h"
#include "firmware/BslUsbTransport.h"
#include "firmware/TextImage.h"
#include "quobrix/quobrix.h"

using qbx::api::Guarded;
using qbx::firmware::BslEngine;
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

QBX_API int QBX_CDECL BSL_TX_TXT_File(const char *path, int address, int length) {
    return Guarded([&] { return BslEngine::Instance().ReadBackToFile(path, address, length); });
}

QBX_API int QBX_CDECL BSL_setFamily(int family) {
    return Guarded([&] { return BslEngine::Instance().SetFamily(family); });
}

QBX_API int QBX_CDECL BSL_setCom(int kind) {
    return Guarded([&] { return BslEngine::Instance().SetCom(kind); });
}

QBX_API int QBX_CDECL BSL_initialize_BSL(const char *parameters) {
    return Guarded([&] { return BslEngine::Instance().Initialize(parameters ? parameters : ""); });
}

QBX_API int QBX_CDECL BSL_close_BSL(void) {
    return Guarded([] { return BslEngine::Instance().Close(); });
}

QBX_API int QBX_CDECL BSL_SetVerbose(int on) {
    return Guarded([&] { return BslEngine::Instance().SetVerbose(on); });
}

QBX_API int QBX_CDECL BSL_RX_Password(ImageBlock block) {
    return Guarded([&] { return BslEngine::Instance().Password(block); });
}

QBX_API ImageBlock QBX_CDECL BSL_getDefaultPass(void) {
    return Guarded([] {
        ImageBlock block{};
        for (int i = 0; i < 32; ++i) {
            block.bytes[i] = 0xFF;
        }
        block.count = 32;
        block.address = 0xFFE0;
        return block;
    });
}

QBX_API int QBX_CDECL BSL_massErase(void) {
    return Guarded([] { return BslEngine::Instance().MassErase(); });
}

QBX_API int QBX_CDECL BSL_eraseSegment(int address) {
    return Guarded([&] { return BslEngine::Instance().EraseSegment(address); });
}

QBX_API int QBX_CDECL BSL_eraseMainOrInfo(int address) {
    return Guarded([&] { return BslEngine::Instance().EraseMainOrInfo(address); });
}

QBX_API int QBX_CDECL BSL_eraseCheck(int address, int length) {
    return Guarded([&] { return BslEngine::Instance().EraseCheck(address, length); });
}

QBX_API int QBX_CDECL BSL_toggleInfo(void) {
    return Guarded([] { return BslEngine::Instance().ToggleInfo(); });
}

QBX_API int QBX_CDECL BSL_CRC_Check(int address, int length) {
    return Guarded([&] { return BslEngine::Instance().CrcCheck(address, length); });
}

QBX_API int QBX_CDECL BSL_LoadPC(int address) {
    return Guarded([&] { return BslEngine::Instance().LoadPc(address); });
}

QBX_API int QBX_CDECL BSL_setMemOffset(int offset) {
    return Guarded([&] { return BslEngine::Instance().SetMemOffset(offset); });
}

QBX_API int QBX_CDECL BSL_changeBaudRate(int rate) {
    return Guarded([&] { return BslEngine::Instance().ChangeBaudRate(rate); });
}

QBX_API char *QBX_CDECL BSL_TX_BSL_Version_String(void) {
    return Guarded([] { return const_cast<char *>(BslEngine::Instance().VersionString()); });
}

QBX_API int QBX_CDECL BSL_TX_BufferSize(void) {
    return Guarded([] { return BslEngine::Instance().BufferSize(); });
}

QBX_API BslFrame QBX_CDECL BSL_get_RX_Buffer(void) {
    return Guarded([] { return BslEngine::Instance().ReplyFrame(); });
}

QBX_API int QBX_CDECL BSL_RX_TXT(char *text, int fast) {
    return Guarded([&] { return BslEngine::Instance().DownloadText(text, fast); });
}

QBX_API int QBX_CDECL BSL_RX_TXT_File(const char *path, int fast) {
    return Guarded([&] { return BslEngine::Instance().DownloadFile(path, fast); });
}

QBX_API int QBX_CDECL BSL_NumOfUSBDevices(int vendorId, int productId) {
    return Guarded([&] { return qbx::firmware::CountUsbDevices(vendorId, productId); });
}

}  // extern "C"
