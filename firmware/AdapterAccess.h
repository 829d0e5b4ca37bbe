// What the loader dialogs need of the adapters running their firmware and of
// the library's update entry points: list and name them, open one on trial,
// read its type and version, send it into its loader, and run an update.
// firmware/ owns this interface; the api/ layer implements it over the same
// calls its exports make and hands it over where it starts a dialog or an
// update, so that nothing in firmware/ calls an export.
#pragma once

#include <cstdint>
#include <string>

namespace qbx::firmware {

class AdapterAccess {
public:
    virtual ~AdapterAccess() = default;

    // Lists the adapters running their firmware; returns their number.
    virtual int ListAdapters() = 0;
    // Lists the adapters waiting in their loader, those without a serial
    // number too; returns their number.
    virtual int ListLoaders() = 0;
    // The serial number of entry index of the last listing; empty when
    // there is none.
    virtual std::string SerialAt(int index) = 0;

    // Opens the adapter: a handle above 0, else 0 (the user declined a
    // firmware change) or a status.
    virtual int Open(const std::string &serial) = 0;
    virtual void Close(int handle) = 0;
    // The controller type of the adapter opened last: 1, 2, or another
    // value when it is not known.
    virtual int ControllerType() = 0;
    // The firmware version the adapter reports (major << 24 | minor << 16 |
    // ...) into version; false when it cannot be read.
    virtual bool FirmwareVersion(int handle, uint32_t &version) = 0;
    // Sends the adapter into its loader.
    virtual void StartLoader(int handle) = 0;

    // Switches the open's firmware check off (true) or on; returns the
    // previous switch as the open reads it (non-zero: off).
    virtual int SuppressFirmwareCheck(int suppress) = 0;
    // Stores the firmware debug mode. A value above 0xFFFF, the mark of the
    // library's trial opens, goes to no adapter and the previous mode is
    // returned; any other value has no adapter to go to: ERR_INVALID_HANDLE.
    virtual int SetDebugMode(int mode) = 0;

    // Asks the user whether to write the firmware file at path (the
    // built-in firmware when empty), which holds version, to the adapter
    // (serial; empty for one waiting in its loader), and runs the update on
    // a yes.
    virtual void OfferUpdate(uint32_t version, const std::string &path, const std::string &serial) = 0;
};

}  // namespace qbx::firmware
