/*
 * Builds a USB HID gadget as a configfs tree, step by step, and binds it to a UDC. Plug clears
 * away any earlier tree, fills in the new one and binds last; Unplug goes the other way and also
 * runs from the destructor. OpenNode works on a plugged gadget, since it reads the device number
 * from the function's directory. The steps report failure as false or -1 and leave the reason in
 * error_.
 */
#include "gadget/ConfigfsGadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/ReportDescriptor.h"

namespace qbx::gadget {
namespace {

constexpr const char *kConfigfs = "/sys/kernel/config/usb_gadget/";

// The longest result, such as "0x2047", takes six characters and the terminator, so it fits the
// buffer.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Gives "" both for a file that cannot be opened and for an empty one; trailing newlines and
// spaces are dropped, so "236:0\n" becomes "236:0".
std::string ReadLine(const std::string &path) {
    char buffer[256] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string line(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

// root_ and node_ are built from the member name_, as the parameter has been moved from by then;
// this relies on name_ being declared before them.
ConfigfsGadget::ConfigfsGadget(std::string name, std::string udc)
    : name_(std::move(name)), udc_(std::move(udc)), root_(kConfigfs + name_), node_("/run/qbx-gadget-" + name_) {}

ConfigfsGadget::~ConfigfsGadget() { Unplug(); }

bool ConfigfsGadget::Write(const std::string &relative, const void *data, size_t size) {
    std::string path = root_ + relative;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    // A file of configfs takes its value in one write.
    ssize_t n = ::write(fd, data, size);
    // Kept before close, which may change errno.
    int number = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(size)) {
        error_ = path + ": " + (n < 0 ? std::strerror(number) : "short write");
        return false;
    }
    return true;
}

bool ConfigfsGadget::Write(const std::string &relative, const std::string &value) {
    // An empty string clears the value (and unbinds, for UDC); "\n" is what
    // configfs takes as empty.
    std::string text = value.empty() ? "\n" : value;
    return Write(relative, text.data(), text.size());
}

bool ConfigfsGadget::MakeDir(const std::string &relative) {
    std::string path = root_ + relative;
    // A directory that already exists counts as made.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Results are ignored on purpose: after a Plug that failed halfway some of these paths don't
// exist, and the rest must still go. error_ therefore keeps the reason for the failure.
void ConfigfsGadget::RemoveTree() {
    // The reverse of the making: link, configuration, function, strings, gadget.
    ::unlink((root_ + "/configs/c.1/hid.usb0").c_str());
    ::rmdir((root_ + "/configs/c.1/strings/0x409").c_str());
    ::rmdir((root_ + "/configs/c.1").c_str());
    ::rmdir((root_ + "/functions/hid.usb0").c_str());
    ::rmdir((root_ + "/strings/0x409").c_str());
    ::rmdir(root_.c_str());
}

bool ConfigfsGadget::Plug(const GadgetIdentity &identity) {
    Unplug();
    // Cleared only after Unplug, whose own write may have set it.
    error_.clear();
    if (!MakeDir("")) {
        return false;
    }
    // The chain stops at the first step that fails, so error_ names that one.
    bool ok = Write("/idVendor", Hex4(identity.vendorId)) && Write("/idProduct", Hex4(identity.productId)) &&
              Write("/bcdUSB", "0x0200") && Write("/bcdDevice", "0x0100") && Write("/max_speed", "full-speed") &&
              MakeDir("/strings/0x409") && Write("/strings/0x409/manufacturer", identity.manufacturer) &&
              Write("/strings/0x409/product", identity.product);
    // Without a serial number the string stays unset: the host then has none.
    if (ok && !identity.serialNumber.empty()) {
        ok = Write("/strings/0x409/serialnumber", identity.serialNumber);
    }
    // The descriptor goes through the overload with a size because it is binary and may hold zero
    // bytes.
    ok = ok && MakeDir("/functions/hid.usb0") && Write("/functions/hid.usb0/protocol", "0") &&
         Write("/functions/hid.usb0/subclass", "0") && Write("/functions/hid.usb0/report_length", "64") &&
         Write("/functions/hid.usb0/report_desc", test::kReportDescriptor, sizeof test::kReportDescriptor) &&
         MakeDir("/configs/c.1") && MakeDir("/configs/c.1/strings/0x409") &&
         Write("/configs/c.1/strings/0x409/configuration", "adapter") && Write("/configs/c.1/MaxPower", "100");
    // The link puts the function into the configuration, which has to hold one before the gadget
    // can be bound.
    if (ok && ::symlink((root_ + "/functions/hid.usb0").c_str(), (root_ + "/configs/c.1/hid.usb0").c_str()) != 0) {
        error_ = "link of the function: " + std::string(std::strerror(errno));
        ok = false;
    }
    if (ok) {
        ok = Write("/UDC", udc_);
    }
    if (!ok) {
        RemoveTree();
        return false;
    }
    plugged_ = true;
    return true;
}

void ConfigfsGadget::Unplug() {
    if (plugged_) {
        Write("/UDC", "");
        plugged_ = false;
    }
    ::unlink(node_.c_str());
    // Asks the file system rather than plugged_, so a tree left by an earlier process is removed
    // too.
    if (::access(root_.c_str(), F_OK) == 0) {
        RemoveTree();
    }
}

int ConfigfsGadget::OpenNode() {
    unsigned major = 0, minor = 0;
    // The file holds "major:minor"; a missing one reads as "" and fails here as well.
    if (std::sscanf(ReadLine(root_ + "/functions/hid.usb0/dev").c_str(), "%u:%u", &major, &minor) != 2) {
        error_ = "the function has no device number";
        return -1;
    }
    ::unlink(node_.c_str());
    // mknod fails on an existing path, hence the unlink before it. The node stays until the next
    // OpenNode or Unplug, while the descriptor returned is the caller's to close.
    if (::mknod(node_.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) {
        error_ = node_ + ": " + std::strerror(errno);
        return -1;
    }
    // The function adds its character device as the UDC takes the gadget,
    // before the write of UDC returns.
    int fd = ::open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = node_ + ": " + std::strerror(errno);
    }
    return fd;
}

}  // namespace qbx::gadget
