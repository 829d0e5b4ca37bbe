// The receive path: arbitrary input reports reach the receiver thread while
// exported calls wait for their replies, with event handlers registered, so
// that every kind of packet (replies, errors, payload streams, interrupts)
// is routed and read back.
//
// Input: reports, each a length byte and that many bytes (a report of any
// length, 0 and above 64 included); the last byte of the input picks the
// call that waits.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;

namespace {

constexpr const char *kSerial = "QBFZ0001";
int handle = 0;

void QBX_CALL Event(int, int) {}

void OpenAdapter() {
    if (handle > 0) {
        qbxClose(handle);
    }
    handle = qbxOpen(kSerial);
    if (handle > 0) {
        qbxSetReceiveTimeout(2);
        for (int channel = 0; channel < 8; ++channel) {
            qbxInterrupt_SetHandler(handle, channel, Event, 0, 0);
        }
    }
}

// One call that sends a command and waits, then the reads of what arrived on
// its own.
int Calls(uint8_t pick) {
    unsigned char bytes[256];
    unsigned short words[2048];
    int rc = 0;
    switch (pick % 6) {
    case 0:
        rc = qbxI2C_RegisterRead(handle, 0x50, pick);
        break;
    case 1:
        rc = qbxFirmwareVersion_Read(handle, reinterpret_cast<char *>(bytes), sizeof bytes);
        break;
    case 2:
        rc = qbxFEC_CountAndRead(handle);
        break;
    case 3:
        rc = qbxADC_ConvertAndRead(handle, 62, bytes);
        break;
    case 4:
        rc = qbxUART_Write(handle, 3, reinterpret_cast<const unsigned char *>("abc"));
        break;
    default:
        rc = qbxStatus_GetErrorCode(handle);
        break;
    }
    if (qbxUART_GetRxCount(handle) > 0) {  // an empty queue is waited on
        qbxUART_Read(handle, 255, bytes);
    }
    qbxADC_GetData(handle, 0, 2048, words);
    qbxDigital_GetData(handle, 2048, words);
    qbxADC_GetStatus(handle, bytes);
    qbxDigital_GetStatus(handle, bytes);
    qbxFEC_GetResult(handle);
    for (int channel = 0; channel < 8; ++channel) {
        qbxInterrupt_CheckReceived(handle, channel, 1);
    }
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::PrivateHome();
    virt::VirtualBus::Instance().Reset(std::string(kSerial) + ":latency_us=0");
    qbxSuppressFirmwareCheck(1);
    OpenAdapter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto adapter = virt::VirtualBus::Instance().Find(kSerial);
    if (!adapter) {
        return 0;
    }
    if (handle <= 0) {
        OpenAdapter();
    }
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) {
            length = size - at;
        }
        adapter->InjectReport(virt::Bytes(data + at, data + at + length));
        at += length;
    }
    int rc = Calls(size ? data[size - 1] : 0);
    // Ten bad reports in a row end the link by design: open it again.
    if (rc == ERR_PORT_NOT_OPEN || rc == ERR_INVALID_HANDLE) {
        OpenAdapter();
    }
    return 0;
}
