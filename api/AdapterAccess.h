// The library's side of the loader dialogs' adapter access: each step is
// the body of the export that does it, so the dialogs' calls write the
// lines a client's call of that export writes.
#pragma once

#include "firmware/AdapterAccess.h"

namespace qbx::api {

class LibraryAdapters final : public firmware::AdapterAccess {
public:
    int ListAdapters() override;
    int ListLoaders() override;
    std::string SerialAt(int index) override;
    int Open(const std::string &serial) override;
    void Close(int handle) override;
    int ControllerType() override;
    bool FirmwareVersion(int handle, uint32_t &version) override;
    void StartLoader(int handle) override;
    int SuppressFirmwareCheck(int suppress) override;
    int SetDebugMode(int mode) override;
    void OfferUpdate(uint32_t version, const std::string &path, const std::string &serial) override;
};

}  // namespace qbx::api
