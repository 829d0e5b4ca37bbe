#include "api/AdapterAccess.h"

#include "api/ExportBodies.h"
#include "link/ApiClass.h"

namespace qbx::api {
namespace {

// Loader mode 2 of the listing: the adapters waiting in their loader only.
constexpr int kLoadersOnly = 2;

}  // namespace

int LibraryAdapters::ListAdapters() { return body::qbxFindControllers(); }

int LibraryAdapters::ListLoaders() { return body::qbxFindControllersBSL(kLoadersOnly); }

std::string LibraryAdapters::SerialAt(int index) {
    char serial[link::kSerialSize + 1] = {};
    if (body::qbxGetSerialNumber(index, serial) != 0) {
        serial[0] = 0;
    }
    return serial;
}

int LibraryAdapters::Open(const std::string &serial) { return body::qbxOpen(serial.c_str()); }

void LibraryAdapters::Close(int handle) { body::qbxClose(handle); }

int LibraryAdapters::ControllerType() { return body::qbxStatus_GetControllerType(); }

bool LibraryAdapters::FirmwareVersion(int handle, uint32_t &version) {
    char bytes[5] = {};
    if (body::qbxFirmwareVersion_Read(handle, bytes, 5) < 0) {
        return false;
    }
    version = static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
              static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
              static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
              static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
    return true;
}

void LibraryAdapters::StartLoader(int handle) { body::qbxInvokeBSL(handle); }

int LibraryAdapters::SuppressFirmwareCheck(int suppress) { return body::qbxSuppressFirmwareCheck(suppress); }

int LibraryAdapters::SetDebugMode(int mode) { return body::SetFirmwareDebugMode(0, mode); }

void LibraryAdapters::OfferUpdate(uint32_t version, const std::string &path, const std::string &serial) {
    body::DoFirmwareUpdate(version, path.c_str(), serial.c_str());
}

}  // namespace qbx::api
