// Arrivals and removals of hidraw nodes through libudev: a monitor of the
// hidraw subsystem when a udev daemon runs (or a test bed stands in for it),
// else a poll of the hidraw device list, as in containers without udev.
#include "platform/HidrawWatch.h"

#include <libudev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace qbx::platform {
namespace {

constexpr int kDefaultPollMs = 500;

std::wstring Widen(const char *text) {
    std::wstring out;
    for (; text && *text; ++text) {
        out.push_back(static_cast<unsigned char>(*text));
    }
    return out;
}

// A hidraw node as the HID backend lists it: the ids and strings come from
// its parent hid device (HID_ID "bus:vendor:product", HID_UNIQ, HID_NAME).
std::optional<HidDeviceInfo> InfoOf(udev_device *hidraw) {
    const char *node = udev_device_get_devnode(hidraw);
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!node || !hid) {
        return std::nullopt;
    }
    const char *id = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (!id || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3) {
        return std::nullopt;
    }
    HidDeviceInfo info;
    info.path = node;
    info.vendorId = static_cast<uint16_t>(vendor);
    info.productId = static_cast<uint16_t>(product);
    const char *serial = udev_device_get_property_value(hid, "HID_UNIQ");
    info.hasSerialNumber = serial && *serial;
    info.serialNumber = Widen(serial);
    info.product = Widen(udev_device_get_property_value(hid, "HID_NAME"));
    return info;
}

bool UdevRuns() {
    if (const char *forced = std::getenv("QBX_HOTPLUG")) {
        if (std::strcmp(forced, "poll") == 0) {
            return false;
        }
        if (std::strcmp(forced, "udev") == 0) {
            return true;
        }
    }
    // A test bed that fakes the udev daemon says so in the environment.
    return access("/run/udev/control", F_OK) == 0 || std::getenv("UMOCKDEV_DIR") != nullptr;
}

int PollInterval() {
    const char *text = std::getenv("QBX_HOTPLUG_POLL_MS");
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : kDefaultPollMs;
}

class HidrawWatch final : public HidDeviceWatch {
public:
    explicit HidrawWatch(udev *context) : udev_(context) {
        if (UdevRuns()) {
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                             udev_monitor_enable_receiving(monitor_) < 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
        if (!monitor_) {
            interval_ = PollInterval();
            for (HidDeviceInfo &info : List()) {
                std::string path = info.path;
                last_.emplace(std::move(path), std::move(info));
            }
        }
    }
    ~HidrawWatch() override {
        if (monitor_) {
            udev_monitor_unref(monitor_);
        }
        udev_unref(udev_);
    }

    const char *Kind() const override { return monitor_ ? "udev" : "polling"; }
    WaitHandle Handle() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : kNoWaitHandle; }
    int PollIntervalMs() const override { return monitor_ ? -1 : interval_; }
    std::vector<HidDeviceInfo> Present() override { return List(); }

    std::vector<HidDeviceEvent> Collect() override {
        std::vector<HidDeviceEvent> events;
        if (monitor_) {
            // The monitor's socket does not block: this takes what is there.
            while (udev_device *device = udev_monitor_receive_device(monitor_)) {
                const char *action = udev_device_get_action(device);
                const char *node = udev_device_get_devnode(device);
                if (action && std::strcmp(action, "add") == 0) {
                    if (auto info = InfoOf(device)) {
                        events.push_back({true, std::move(*info)});
                    }
                } else if (action && std::strcmp(action, "remove") == 0 && node) {
                    HidDeviceEvent event;
                    event.device.path = node;  // the rest has gone with it
                    events.push_back(std::move(event));
                }
                udev_device_unref(device);
            }
            return events;
        }
        std::map<std::string, HidDeviceInfo> now;
        for (HidDeviceInfo &info : List()) {
            std::string path = info.path;
            now.emplace(std::move(path), std::move(info));
        }
        for (const auto &[path, info] : last_) {
            if (!now.count(path)) {
                events.push_back({false, info});
            }
        }
        for (const auto &[path, info] : now) {
            if (!last_.count(path)) {
                events.push_back({true, info});
            }
        }
        last_ = std::move(now);
        return events;
    }

private:
    std::vector<HidDeviceInfo> List() {
        std::vector<HidDeviceInfo> list;
        udev_enumerate *enumerate = udev_enumerate_new(udev_);
        if (!enumerate) {
            return list;
        }
        udev_enumerate_add_match_subsystem(enumerate, "hidraw");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device *device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!device) {
                continue;
            }
            if (auto info = InfoOf(device)) {
                list.push_back(std::move(*info));
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
        return list;
    }

    udev *udev_;
    udev_monitor *monitor_ = nullptr;
    int interval_ = -1;
    std::map<std::string, HidDeviceInfo> last_;  // polling: the list of the last poll
};

}  // namespace

std::unique_ptr<HidDeviceWatch> MakeHidrawWatch() {
    udev *context = udev_new();
    if (!context) {
        return nullptr;
    }
    return std::make_unique<HidrawWatch>(context);
}

}  // namespace qbx::platform
