#include "support/UmockdevBus.h"

#include <fcntl.h>
#include <link.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "link/Packet.h"
#include "support/ReportDescriptor.h"

namespace qbx::test {
namespace {

constexpr uint16_t kVendorId = 0x2047;
constexpr size_t kReport = 64;

int FindAsanRuntime(dl_phdr_info *info, size_t, void *data) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libasan.so")) {
        *static_cast<std::string *>(data) = info->dlpi_name;
        return 1;
    }
    return 0;
}

}  // namespace

void RunUnderUmockdev(int argc, char **argv) {
    (void)argc;
    // A hung-up node never ends the program (should a node ever become its
    // controlling terminal).
    signal(SIGHUP, SIG_IGN);
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload")) {
        return;
    }
    if (std::getenv("QBX_UMOCKDEV_REEXEC")) {
        std::fprintf(stderr, "the umockdev preload did not take effect\n");
        std::exit(1);
    }
    // A shared sanitizer runtime must be the first object loaded.
    std::string value;
    std::string asan;
    dl_iterate_phdr(FindAsanRuntime, &asan);
    if (!asan.empty()) {
        value = asan + ":";
    }
    value += "libumockdev-preload.so.0";
    if (preload && *preload) {
        value += std::string(":") + preload;
    }
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv("QBX_UMOCKDEV_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

struct UmockdevBus::Device {
    std::string serial;
    std::shared_ptr<virt::VirtualAdapter> model;
    virt::DeviceIdentity identity;  // as on the bus now
    int number = -1;
    std::string node;                       // /dev/hidrawN
    std::string paths[4];                   // usb device, interface, hid device, hidraw node
    unsigned rdevMajor = 0, rdevMinor = 0;  // of the pseudo-terminal's slave
    int master = -1;
    int slave = -1;  // kept open to see what the host has not read yet
    int stopFd = -1;
    UMockdevIoctlBase *handler = nullptr;
    std::atomic<bool> echo{true};
    std::atomic<bool> stopping{false};
    std::unique_ptr<virt::HostSession> session;
    std::thread fromHost;
    bool lastWasShort = false;  // of the pump thread

    // A stalled OUT endpoint holds the host's write() as usbhid does: the
    // node still polls writable, and the write returns once the endpoint
    // takes the report or after the kernel's USB transfer timeout.
    std::mutex holdMutex;  // guards the fields below
    std::condition_variable holdChanged;
    bool stalled = false;
    bool holderStopping = false;
    UMockdevIoctlClient *held = nullptr;  // the host's write, waiting
    virt::Bytes heldReport;
    std::chrono::steady_clock::time_point heldUntil;
    std::thread holder;

    static gboolean OnWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    void Hold();
    void FromHost();
    void ToHost(const virt::Bytes &report);
    bool WaitWritable();
    bool WaitDrained();
};

namespace {

gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer) {
    unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    auto answer = [&](const void *data, size_t size) {
        UMockdevIoctlData *target = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        if (!target) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        std::memcpy(target->data, data, size);
        umockdev_ioctl_client_complete(client, 0, 0);
    };
    if (request == HIDIOCGRDESCSIZE) {
        int size = sizeof kReportDescriptor;
        answer(&size, sizeof size);
    } else if (request == HIDIOCGRDESC) {
        hidraw_report_descriptor descriptor{};
        descriptor.size = sizeof kReportDescriptor;
        std::memcpy(descriptor.value, kReportDescriptor, sizeof kReportDescriptor);
        answer(&descriptor, sizeof descriptor);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

// The kernel's time limit of a USB transfer that the device does not take.
constexpr auto kUsbTransferTimeout = std::chrono::seconds(5);

}  // namespace

// A write of the host. The endpoint that takes reports lets it through to the
// pseudo-terminal; a stalled one holds it.
gboolean UmockdevBus::Device::OnWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
    auto *device = static_cast<Device *>(data);
    std::lock_guard lock(device->holdMutex);
    if (!device->stalled || device->holderStopping || device->held) {
        return FALSE;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    device->heldReport.assign(arg->data, arg->data + arg->data_len);
    device->held = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
    device->heldUntil = std::chrono::steady_clock::now() + kUsbTransferTimeout;
    device->holdChanged.notify_all();
    return TRUE;
}

// Ends each held write: delivered when the endpoint takes reports again,
// ETIMEDOUT at the kernel's limit, ENODEV when the device leaves the bus.
void UmockdevBus::Device::Hold() {
    std::unique_lock lock(holdMutex);
    for (;;) {
        holdChanged.wait(lock, [&] { return held || holderStopping; });
        if (!held) {
            return;
        }
        holdChanged.wait_until(lock, heldUntil, [&] { return !stalled || holderStopping; });
        UMockdevIoctlClient *client = std::exchange(held, nullptr);
        virt::Bytes report = std::move(heldReport);
        bool taken = !stalled && !holderStopping;
        bool gone = holderStopping;
        lock.unlock();
        if (taken) {
            for (size_t at = 0; at + kReport <= report.size(); at += kReport) {
                session->Write(report.data() + at, kReport);
            }
            umockdev_ioctl_client_complete(client, static_cast<glong>(report.size()), 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : ETIMEDOUT);
        }
        g_object_unref(client);
        lock.lock();
    }
}

UmockdevBus::UmockdevBus() : testbed_(umockdev_testbed_new()) {
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    mkdir((root_ + "/dev").c_str(), 0755);
}

UmockdevBus::~UmockdevBus() {
    follower_.Stop();
    std::lock_guard lock(busMutex_);
    for (auto &[serial, device] : devices_) {
        if (device->master >= 0) {
            Remove(*device);
        }
    }
    devices_.clear();
    g_object_unref(testbed_);
}

std::shared_ptr<virt::VirtualAdapter> UmockdevBus::Plug(const std::string &entry) {
    // The serial number is taken as it stands; the rest as options.
    size_t colon = entry.find(':');
    std::string serial = entry.substr(0, colon);
    std::string error;
    std::string entryText = "X";  // a placeholder serial, then the options
    if (colon != std::string::npos) {
        entryText += entry.substr(colon);
    }
    auto options = virt::ParseAdapterSpec(entryText, &error);
    if (!options) {
        std::fprintf(stderr, "UmockdevBus: %s\n", error.c_str());
        return nullptr;
    }
    options->serialNumber = serial;
    auto device = std::make_unique<Device>();
    device->serial = serial;
    device->model = std::make_shared<virt::VirtualAdapter>(*options);  // on its bus already
    device->identity = device->model->Identity();
    {
        std::lock_guard lock(busMutex_);
        if (!Add(*device)) {
            return nullptr;
        }
    }
    Device *raw = device.get();
    follower_.Follow(device->model, [this, raw](const virt::PlugEvent &event) { Follow(*raw, event); });
    auto model = device->model;
    std::lock_guard lock(busMutex_);
    devices_[serial] = std::move(device);
    return model;
}

void UmockdevBus::Follow(Device &device, const virt::PlugEvent &event) {
    std::lock_guard bus(busMutex_);
    if (!event.arrived && device.master >= 0) {
        Remove(device);
    } else if (event.arrived && device.master < 0) {
        device.identity = event.identity;
        Add(device);
    }
}

void UmockdevBus::Settle() { follower_.Settle(); }

std::shared_ptr<virt::VirtualAdapter> UmockdevBus::ModelOf(const std::string &serial) const {
    std::lock_guard lock(busMutex_);
    auto it = devices_.find(serial);
    return it == devices_.end() ? nullptr : it->second->model;
}

void UmockdevBus::Unplug(const std::string &serial) {
    if (auto model = ModelOf(serial)) {
        model->Unplug();
        Settle();
    }
}

void UmockdevBus::Replug(const std::string &serial) {
    if (auto model = ModelOf(serial)) {
        model->Replug();
        Settle();
    }
}

void UmockdevBus::StallOut(const std::string &serial, bool stalled) {
    std::lock_guard lock(busMutex_);
    auto it = devices_.find(serial);
    if (it != devices_.end()) {
        Device &device = *it->second;
        {
            std::lock_guard hold(device.holdMutex);
            device.stalled = stalled;
        }
        device.holdChanged.notify_all();
    }
}

void UmockdevBus::EchoSequence(const std::string &serial, bool echo) {
    std::lock_guard lock(busMutex_);
    auto it = devices_.find(serial);
    if (it != devices_.end()) {
        it->second->echo = echo;
    }
}

std::string UmockdevBus::Node(const std::string &serial) const {
    std::lock_guard lock(busMutex_);
    auto it = devices_.find(serial);
    return it == devices_.end() || it->second->master < 0 ? "" : it->second->node;
}

bool UmockdevBus::Add(Device &device) {
    device.number = nextNumber_++;
    device.node = "/dev/hidraw" + std::to_string(device.number);
    if (openpty(&device.master, &device.slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("UmockdevBus: openpty");
        return false;
    }
    termios raw{};
    tcgetattr(device.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(device.slave, TCSANOW, &raw);
    fcntl(device.master, F_SETFL, fcntl(device.master, F_GETFL) | O_NONBLOCK);
    fcntl(device.master, F_SETFD, FD_CLOEXEC);
    fcntl(device.slave, F_SETFD, FD_CLOEXEC);
    struct stat st {};
    fstat(device.slave, &st);
    device.rdevMajor = major(st.st_rdev);
    device.rdevMinor = minor(st.st_rdev);
    char pts[64] = {};
    ptsname_r(device.master, pts, sizeof pts);

    // A pseudo-terminal number used by an earlier device leaves its link.
    std::string charLink =
        root_ + "/sys/dev/char/" + std::to_string(device.rdevMajor) + ":" + std::to_string(device.rdevMinor);
    unlink(charLink.c_str());

    // The ioctl handler first, or the first open finds none.
    device.handler = umockdev_ioctl_base_new();
    g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(OnIoctl), nullptr);
    g_signal_connect(device.handler, "handle-write", G_CALLBACK(&Device::OnWrite), &device);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, device.node.c_str(), device.handler, &error)) {
        std::fprintf(stderr, "UmockdevBus: %s\n", error->message);
        g_clear_error(&error);
        return false;
    }
    std::string nodeLink = root_ + device.node;
    unlink(nodeLink.c_str());
    if (symlink(pts, nodeLink.c_str()) != 0) {
        std::perror("UmockdevBus: symlink");
        return false;
    }

    bool loader = !device.identity.hasSerialNumber;
    uint16_t product = device.identity.productId;
    int index = device.number + 1;
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", kVendorId, product, index);
    device.paths[0] = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(index);
    device.paths[1] = device.paths[0] + "/1-" + std::to_string(index) + ":1.0";
    device.paths[2] = device.paths[1] + "/" + hidName;
    device.paths[3] = device.paths[2] + "/hidraw/hidraw" + std::to_string(device.number);
    std::string serial = device.identity.serialNumber;
    std::string productName = loader ? "Quobrix BSL" : "Quobrix USB adapter";
    char idProduct[8];
    std::snprintf(idProduct, sizeof idProduct, "%04x", product);
    std::string descriptorHex;
    for (uint8_t byte : kReportDescriptor) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        descriptorHex += two;
    }
    char hidId[32];
    std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", kVendorId, product);
    std::string rdev = std::to_string(device.rdevMajor) + ":" + std::to_string(device.rdevMinor);

    std::string description =
        "P: " + device.paths[0] +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=2047\nA: idProduct=" + idProduct +
        (loader ? "" : "\nA: serial=" + serial) + "\nA: manufacturer=Quobrix\nA: product=" + productName +
        "\nA: bcdDevice=0100\n\n"
        "P: " +
        device.paths[1] +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n"
        "A: bInterfaceClass=03\n\n"
        "P: " +
        device.paths[2] + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hidId + "\nE: HID_NAME=Quobrix " + productName +
        "\nE: HID_UNIQ=" + serial + "\nH: report_descriptor=" + descriptorHex +
        "\n\n"
        "P: " +
        device.paths[3] + "\nL: device=../../\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + device.node +
        "\nE: MAJOR=" + std::to_string(device.rdevMajor) + "\nE: MINOR=" + std::to_string(device.rdevMinor) +
        "\nA: dev=" + rdev + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        std::fprintf(stderr, "UmockdevBus: %s\n", error->message);
        g_clear_error(&error);
        return false;
    }

    // The host link of this stay on the bus.
    device.stopping = false;
    device.lastWasShort = false;
    device.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    device.session = std::make_unique<virt::HostSession>(device.model);
    {
        std::lock_guard hold(device.holdMutex);
        device.holderStopping = false;
    }
    device.holder = std::thread([&device] { device.Hold(); });
    device.fromHost = std::thread([&device] { device.FromHost(); });
    device.session->Pump([&device](const virt::Bytes &report) { device.ToHost(report); });
    return true;
}

void UmockdevBus::Remove(Device &device) {
    // The kernel's order: the "remove" event, the sysfs entries gone, the
    // open node hung up.
    for (int i = 3; i >= 0; --i) {
        umockdev_testbed_uevent(testbed_, ("/sys" + device.paths[i]).c_str(), "remove");
    }
    for (int i = 3; i >= 0; --i) {
        umockdev_testbed_remove_device(testbed_, ("/sys" + device.paths[i]).c_str());
    }
    device.stopping = true;
    {
        std::lock_guard hold(device.holdMutex);
        device.holderStopping = true;
    }
    device.holdChanged.notify_all();
    device.holder.join();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(device.stopFd, &one, sizeof one);
    device.session->Cancel();
    device.fromHost.join();
    device.session.reset();  // its pump has ended
    close(device.master);
    close(device.slave);
    close(device.stopFd);
    device.master = device.slave = device.stopFd = -1;
    umockdev_testbed_detach_ioctl(testbed_, device.node.c_str(), nullptr);
    g_object_unref(device.handler);
    device.handler = nullptr;
    unlink((root_ + device.node).c_str());
    unlink((root_ + "/sys/dev/char/" + std::to_string(device.rdevMajor) + ":" + std::to_string(device.rdevMinor))
               .c_str());
}

// Output reports from the host to the model, one 64-byte report at a time.
void UmockdevBus::Device::FromHost() {
    uint8_t pending[4096];
    size_t have = 0;
    while (!stopping) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents) {
            return;
        }
        if (!(fds[1].revents & POLLIN)) {
            continue;
        }
        ssize_t n = read(master, pending + have, sizeof pending - have);
        if (n <= 0) {
            continue;
        }
        have += static_cast<size_t>(n);
        size_t at = 0;
        for (; have - at >= kReport; at += kReport) {
            session->Write(pending + at, kReport);
        }
        std::memmove(pending, pending + at, have - at);
        have -= at;
    }
}

bool UmockdevBus::Device::WaitWritable() {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {master, POLLOUT, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return !fds[0].revents;
}

// The host reads a report at a time: a report that is not 64 bytes long goes
// out only when the host has read all before it, or the two would merge.
bool UmockdevBus::Device::WaitDrained() {
    for (;;) {
        int queued = 0;
        if (ioctl(slave, FIONREAD, &queued) != 0 || queued == 0) {
            return true;
        }
        pollfd stop = {stopFd, POLLIN, 0};
        if (poll(&stop, 1, 1) > 0) {  // the host's next look at the endpoint
            return false;
        }
    }
}

// An input report of the adapter, at its frame time, to the host.
void UmockdevBus::Device::ToHost(const virt::Bytes &input) {
    if (stopping) {
        return;
    }
    virt::Bytes report = input;
    size_t n = report.size();
    if (!echo && n >= 10) {
        link::PACKET packet{};
        std::memcpy(&packet, report.data() + 2, std::min(sizeof packet, n - 2));
        packet.sequence = 0;
        report[2 + 1] = link::PacketPec(packet);
        report[2 + 5] = 0;
    }
    bool isShort = n != kReport;
    if ((isShort || lastWasShort) && !WaitDrained()) {
        return;
    }
    lastWasShort = isShort;
    for (size_t done = 0; done < n;) {
        if (!WaitWritable()) {
            return;
        }
        ssize_t w = write(master, report.data() + done, n - done);
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        done += w > 0 ? static_cast<size_t>(w) : 0;
    }
}

}  // namespace qbx::test
