// One USB HID gadget in configfs (usb_gadget/NAME): the adapter's identity,
// one HID function with the adapter's report descriptor, bound to a UDC to
// plug it and unbound to unplug it. While bound, the function's character
// device carries the reports: reading it gives the host's output reports,
// writing it sends input reports.
#pragma once

#include <cstdint>
#include <string>

namespace qbx::gadget {

struct GadgetIdentity {
    uint16_t vendorId = 0x2047;
    uint16_t productId = 0x0301;
    std::string manufacturer = "Quobrix";
    std::string product;
    std::string serialNumber;  // empty: the device has none
};

class ConfigfsGadget {
public:
    ConfigfsGadget(std::string name, std::string udc);
    ~ConfigfsGadget();  // unplugs and removes the gadget
    ConfigfsGadget(const ConfigfsGadget &) = delete;
    ConfigfsGadget &operator=(const ConfigfsGadget &) = delete;

    // Makes the gadget's tree anew with this identity (removing one left
    // before) and binds it to the UDC. false with the reason in Error().
    bool Plug(const GadgetIdentity &identity);
    // Unbinds it and removes its tree.
    void Unplug();
    bool Plugged() const { return plugged_; }

    // Opens the function's device node (non-blocking); -1 on failure.
    int OpenNode();
    const std::string &Error() const { return error_; }

private:
    bool Write(const std::string &relative, const std::string &value);
    bool Write(const std::string &relative, const void *data, size_t size);
    bool MakeDir(const std::string &relative);
    void RemoveTree();

    std::string name_;
    std::string udc_;
    std::string root_;  // /sys/kernel/config/usb_gadget/NAME
    std::string node_;  // our own node of the function's character device
    bool plugged_ = false;
    std::string error_;
};

}  // namespace qbx::gadget
