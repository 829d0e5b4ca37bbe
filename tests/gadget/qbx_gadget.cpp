// Serves emulated adapters on USB gadgets: each adapter's firmware model (the
// virtual adapter, through a host session) behind a configfs HID gadget, so
// that a host on the same kernel (dummy_hcd) or on another (USB/IP) sees a
// real USB device. The gadget follows the model's plug state: it is unbound
// when the model leaves the bus and made anew with the model's identity (the
// loader's, after a loader entry) when it comes back.
//
//   qbx_gadget SOCKET ENTRY...
//
// ENTRY as one entry of QBX_VIRTUAL ("SERIAL[:options]"); adapter N is served
// on the UDC dummy_udc.N. SOCKET takes one command a line and answers "ok",
// "ok TEXT" or "error TEXT" (see Command below). The process prints "ready"
// once every adapter is on the bus.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gadget/ConfigfsGadget.h"
#include "support/PlugFollower.h"
#include "virtual/VirtualAdapter.h"

extern char **environ;

using namespace qbx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReport = 64;

std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// One adapter: its model, its gadget, and the link between the gadget's node
// and a host session of the model for the current stay on the bus.
struct Served {
    std::string serial;
    std::shared_ptr<virt::VirtualAdapter> model;
    std::unique_ptr<gadget::ConfigfsGadget> gadget;
    int node = -1;
    int stopFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stalled{false};
    std::unique_ptr<virt::HostSession> session;
    std::thread fromHost;
    std::string arrivals;  // the product IDs it had on each arrival, in order

    bool Plug(const virt::DeviceIdentity &identity);
    void Unplug();
    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

private:
    void FromHost();
    void ToHost(const virt::Bytes &report);
};

bool Served::Plug(const virt::DeviceIdentity &identity) {
    gadget::GadgetIdentity id;
    id.vendorId = identity.vendorId;
    id.productId = identity.productId;
    id.product = Narrow(identity.product);
    id.serialNumber = identity.hasSerialNumber ? identity.serialNumber : "";
    if (!gadget->Plug(id) || (node = gadget->OpenNode()) < 0) {
        std::fprintf(stderr, "qbx_gadget: %s: %s\n", serial.c_str(), gadget->Error().c_str());
        gadget->Unplug();
        return false;
    }
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    session = std::make_unique<virt::HostSession>(model);
    fromHost = std::thread([this] { FromHost(); });
    session->Pump([this](const virt::Bytes &report) { ToHost(report); });
    char product[8];
    std::snprintf(product, sizeof product, " %04x", id.productId);
    arrivals += product;
    std::fprintf(stderr, "qbx_gadget: %s plugged as %04x:%04x \"%s\"\n", serial.c_str(), id.vendorId, id.productId,
                 id.serialNumber.c_str());
    return true;
}

void Served::Unplug() {
    if (node < 0) {
        return;
    }
    // The node is closed before the gadget is unbound.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
    session->Cancel();
    fromHost.join();
    session.reset();  // its pump has ended
    ::close(node);
    ::close(stopFd);
    ::close(wakeFd);
    node = stopFd = wakeFd = -1;
    gadget->Unplug();
    std::fprintf(stderr, "qbx_gadget: %s unplugged\n", serial.c_str());
}

// Output reports of the host, one read each, to the model; none while the
// OUT endpoint is stalled, so the gadget's queued requests fill and the
// endpoint NAKs, as a hung adapter's does.
void Served::FromHost() {
    uint8_t report[kReport];
    for (;;) {
        bool taking = !stalled;
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {node, POLLIN, 0}};
        if (::poll(fds, taking ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents) {
            return;
        }
        if (fds[1].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            continue;
        }
        if (!taking || !(fds[2].revents & POLLIN)) {
            continue;
        }
        ssize_t n = ::read(node, report, sizeof report);
        if (n > 0) {
            session->Write(report, static_cast<size_t>(n));
        }
    }
}

// An input report of the model, at its time, to the host.
void Served::ToHost(const virt::Bytes &report) {
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {node, POLLOUT, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents) {
            return;
        }
        if (!(fds[1].revents & POLLOUT)) {
            continue;
        }
        ssize_t n = ::write(node, report.data(), report.size());
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return;  // the function sends a report whole, or not at all
        }
    }
}

// The attached adapter leaves the USB/IP client's port, as `usbip detach`
// does it for a user.
bool Detach() {
    const char *argv[] = {"usbip", "detach", "-p", "0", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "usbip", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Server {
public:
    bool Add(const std::string &entry, int index);
    void Run(const std::string &socketPath);
    ~Server();

private:
    Served *Find(const std::string &serial);
    std::string Command(const std::string &line, bool &quit);

    std::vector<std::unique_ptr<Served>> adapters_;
    test::PlugFollower follower_;
};

bool Server::Add(const std::string &entry, int index) {
    size_t colon = entry.find(':');
    std::string error;
    // The models answer at once: the kernel's scheduling is the link's timing here.
    std::string options = "X:latency_us=0" + (colon == std::string::npos ? "" : entry.substr(colon));
    auto parsed = virt::ParseAdapterSpec(options, &error);
    if (!parsed) {
        std::fprintf(stderr, "qbx_gadget: %s: %s\n", entry.c_str(), error.c_str());
        return false;
    }
    parsed->serialNumber = entry.substr(0, colon);
    auto served = std::make_unique<Served>();
    served->serial = parsed->serialNumber;
    served->model = std::make_shared<virt::VirtualAdapter>(*parsed);  // on its bus already
    served->gadget =
        std::make_unique<gadget::ConfigfsGadget>("qbx" + std::to_string(index), "dummy_udc." + std::to_string(index));
    if (!served->Plug(served->model->Identity())) {
        return false;
    }
    Served *raw = served.get();
    follower_.Follow(served->model, [raw](const virt::PlugEvent &event) {
        raw->Unplug();
        if (event.arrived) {
            raw->Plug(event.identity);
        }
    });
    adapters_.push_back(std::move(served));
    return true;
}

Server::~Server() {
    follower_.Stop();
    for (auto &served : adapters_) {
        served->Unplug();
    }
}

Served *Server::Find(const std::string &serial) {
    for (auto &served : adapters_) {
        if (served->serial == serial) {
            return served.get();
        }
    }
    return nullptr;
}

// Commands (SERIAL names an adapter by the serial number it was served with):
//   stall SERIAL 1|0        its OUT endpoint stops (or goes on) taking reports
//   drop SERIAL N           its next N replies are not sent
//   delay SERIAL N MS       its next N replies leave MS milliseconds late
//   unplug-at SERIAL N      the N-th output report from now unplugs it instead
//   interrupt SERIAL CH V   it raises an interrupt event on channel CH
//   unplug SERIAL, replug SERIAL
//   wait SERIAL app|loader MS   until it is on the bus in that firmware
//   state SERIAL            "ok plugged|unplugged app|loader"
//   clear SERIAL            every fault and the stall off
//   arrivals SERIAL         "ok" and the product ID of each of its arrivals
//   usbip-detach            the USB/IP port 0 detached (usbip detach -p 0)
//   settle                  every plug change so far made on the gadgets
//   quit
std::string Server::Command(const std::string &line, bool &quit) {
    std::istringstream in(line);
    std::string verb, serial;
    in >> verb;
    if (verb == "settle") {
        follower_.Settle();
        return "ok";
    }
    if (verb == "usbip-detach") {
        return Detach() ? "ok" : "error usbip detach failed";
    }
    if (verb == "quit") {
        quit = true;
        return "ok";
    }
    in >> serial;
    Served *served = Find(serial);
    if (!served) {
        return "error no adapter " + serial;
    }
    virt::VirtualAdapter &model = *served->model;
    long a = 0, b = 0;
    std::string word;
    if (verb == "stall" && (in >> a)) {
        served->stalled = a != 0;
        if (served->wakeFd >= 0) {
            served->Wake();
        }
    } else if (verb == "drop" && (in >> a)) {
        model.Inject(virt::Fault::Drop, static_cast<int>(a));
    } else if (verb == "delay" && (in >> a >> b)) {
        model.Inject(virt::Fault::Delay, static_cast<int>(a), static_cast<int>(b * 1000));
    } else if (verb == "unplug-at" && (in >> a)) {
        model.UnplugAtOutputReport(static_cast<int>(a));
    } else if (verb == "interrupt" && (in >> a >> b)) {
        model.SendInterrupt(static_cast<int>(a), static_cast<int>(b));
    } else if (verb == "unplug") {
        model.Unplug();
        follower_.Settle();
    } else if (verb == "replug") {
        model.Replug();
        follower_.Settle();
    } else if (verb == "wait" && (in >> word >> a)) {
        bool ok = model.WaitPlugged(word == "loader", Clock::now() + std::chrono::milliseconds(a));
        follower_.Settle();
        return ok ? "ok" : "error not on the bus in time";
    } else if (verb == "state") {
        return std::string("ok ") + (model.Plugged() ? "plugged " : "unplugged ") +
               (model.InLoader() ? "loader" : "app");
    } else if (verb == "arrivals") {
        follower_.Settle();
        return "ok" + served->arrivals;
    } else if (verb == "clear") {
        model.ClearFaults();
        model.ClearDeviceFaults();
        served->stalled = false;
        if (served->wakeFd >= 0) {
            served->Wake();
        }
    } else {
        return "error unknown command: " + line;
    }
    return "ok";
}

void Server::Run(const std::string &socketPath) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ::unlink(socketPath.c_str());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::perror("qbx_gadget: control socket");
        return;
    }
    // The suites run as an ordinary user.
    ::chmod(socketPath.c_str(), 0666);
    std::printf("ready\n");
    std::fflush(stdout);
    for (bool quit = false; !quit;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        std::string pending;
        char buffer[256];
        ssize_t n;
        while (!quit && (n = ::read(client, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::string answer = Command(line, quit) + "\n";
                std::fprintf(stderr, "qbx_gadget: %s -> %s", line.c_str(), answer.c_str());
                [[maybe_unused]] ssize_t w = ::write(client, answer.data(), answer.size());
            }
        }
        ::close(client);
    }
    ::close(listener);
    ::unlink(socketPath.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qbx_gadget SOCKET SERIAL[:options]...\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Server server;
    for (int i = 2; i < argc; ++i) {
        if (!server.Add(argv[i], i - 2)) {
            return 1;
        }
    }
    server.Run(argv[1]);
    return 0;
}
