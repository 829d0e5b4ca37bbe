#include "sim/SimServer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/Mutex.h"
#include "platform/SimSocket.h"
#include "platform/WakeEvent.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::sim {
namespace {

namespace wire = platform::sim;
using namespace std::chrono;

// A client that names no purpose within this time is dropped.
constexpr int kFirstPacketMs = 5000;

std::string KeyOf(const virt::DeviceIdentity &identity) {
    return identity.path.rfind("virtual:", 0) == 0 ? identity.path.substr(8) : identity.path;
}

wire::DeviceLine LineOf(const virt::DeviceIdentity &identity, long holder) {
    wire::DeviceLine d;
    d.key = KeyOf(identity);
    d.vendorId = identity.vendorId;
    d.productId = identity.productId;
    d.hasSerialNumber = identity.hasSerialNumber;
    d.serialNumber = identity.serialNumber;
    for (wchar_t c : identity.product) {
        d.product.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    d.holder = holder;
    return d;
}

// The adapter of a serial number (control requests) or of a listed device's
// key, the serial number and its stay's node ("SERIAL/N").
std::shared_ptr<virt::VirtualAdapter> AdapterOf(const std::string &key) {
    for (auto &adapter : virt::VirtualBus::Instance().Adapters()) {
        std::string serial = adapter->SerialNumber();
        if (key == serial || key.rfind(serial + "/", 0) == 0) {
            return adapter;
        }
    }
    return nullptr;
}

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

bool Number(const std::string &text, long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == 0 && errno == 0;
}

const char *const kFaultKinds =
    "drop, delay, duplicate, bad-pec, bad-marker, oversize, short-report, wrong-report-id [COUNT [DELAY_MS]]; "
    "read-errors, drop-input, refuse-output, unplug-at-output COUNT; stall, unstall, clear; error COMMAND STATUS";

}  // namespace

bool SimLog::Open(const std::string &path, std::string &error) {
    platform::MutexLock lock(mutex_);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || !(file_ = ::fdopen(fd, "a"))) {
        error = "cannot write the log " + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    return true;
}

SimLog::~SimLog() {
    if (file_) {
        std::fclose(file_);
    }
}

void SimLog::Line(const char *format, ...) {
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    platform::MutexLock lock(mutex_);
    FILE *out = file_ ? file_ : stderr;
    std::fprintf(out, "%s.%03d ", stamp, ms);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
}

// One adapter held by one client: its host session, and the connection its
// input reports go out on once the client has attached it.
struct SimServer::Link {
    int id = 0;
    std::string key;
    pid_t pid = 0;
    std::unique_ptr<virt::HostSession> session;
    int reportsFd = -1;  // owned here from the hand-over on
};

SimServer::SimServer(ServerOptions options, SimLog &log) : options_(std::move(options)), log_(log) {}

SimServer::~SimServer() {
    for (int fd : {listen_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool SimServer::Start(std::string &error) {
    if (!wire::FitsField(options_.entries) || options_.entries.find(' ') != std::string::npos) {
        error = "adapter entries may not hold spaces or control characters";
        return false;
    }
    if (!virt::VirtualBus::Instance().Reset(options_.entries, &error)) {
        return false;
    }
    plugSubscription_ = virt::VirtualBus::Instance().Subscribe([this](const virt::PlugEvent &event) {
        log_.Line("%s %s (product 0x%04x)", KeyOf(event.identity).c_str(), event.arrived ? "arrived" : "removed",
                  event.identity.productId);
    });
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    gid_t gid = static_cast<gid_t>(-1);
    if (!options_.group.empty()) {
        struct group *g = ::getgrnam(options_.group.c_str());
        if (!g) {
            error = "no group " + options_.group;
            return false;
        }
        gid = g->gr_gid;
    }
    // Made under a name of its own and moved into place once it listens: a
    // client that sees the socket appear can connect at once, and a socket
    // another user could reach never exists even for a moment.
    const std::string &path = options_.socketPath;
    std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un address{};
    if (temporary.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    ::unlink(temporary.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    mode_t mask = ::umask(0177);
    bool bound = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(mask);
    auto fail = [&](const std::string &what) {
        error = what + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        if (listen_ >= 0) {
            ::close(listen_);
            listen_ = -1;
        }
        return false;
    };
    if (!bound) {
        return fail("cannot listen on " + path);
    }
    if (gid != static_cast<gid_t>(-1) &&
        (::chown(temporary.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(temporary.c_str(), 0660) != 0)) {
        return fail("cannot give the socket to group " + options_.group);
    }
    if (::listen(listen_, 64) != 0) {
        return fail("cannot listen on " + path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("cannot put the socket at " + path);
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    socketInode_ = st.st_ino;
    log_.Line("simulator %d listening on %s%s%s with %zu adapters: %s", static_cast<int>(::getpid()), path.c_str(),
              options_.group.empty() ? "" : " for group ", options_.group.c_str(),
              virt::VirtualBus::Instance().Adapters().size(), options_.entries.c_str());
    return true;
}

void SimServer::Run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_.Line("poll failed: %s", std::strerror(errno));
            break;
        }
        if (p[1].revents) {
            break;
        }
        if (p[0].revents & POLLIN) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            Connection &c = *connection;
            platform::MutexLock lock(mutex_);
            connections_.push_back(std::move(connection));
            c.thread = std::thread([this, &c] {
                Serve(c);
                c.done = true;
            });
        }
        Reap(false);
    }
    log_.Line("stopping");
    // The socket first: a client that sees its connection end finds no
    // simulator any more. Only our own: a later simulator may have taken the
    // place.
    struct stat st {};
    if (::stat(options_.socketPath.c_str(), &st) == 0 && st.st_ino == socketInode_) {
        ::unlink(options_.socketPath.c_str());
    }
    ::close(listen_);
    listen_ = -1;
    {
        platform::MutexLock lock(mutex_);
        for (auto &c : connections_) {
            if (c->fd >= 0) {
                ::shutdown(c->fd, SHUT_RDWR);
            }
        }
        for (auto &[id, link] : links_) {
            if (link->reportsFd >= 0) {
                ::shutdown(link->reportsFd, SHUT_RDWR);
            }
        }
    }
    Reap(true);
    virt::VirtualBus::Instance().Unsubscribe(plugSubscription_);
    virt::VirtualBus::Instance().Reset("");
    log_.Line("stopped");
}

void SimServer::Reap(bool all) {
    std::vector<std::unique_ptr<Connection>> finished;
    {
        platform::MutexLock lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : finished) {
        c->thread.join();
        if (c->fd >= 0) {
            ::close(c->fd);
        }
    }
}

void SimServer::Serve(Connection &connection) {
    const int fd = connection.fd;
    std::string request;
    if (!wire::ReceiveText(fd, request, kFirstPacketMs)) {
        return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
    std::vector<std::string> words = Words(request);
    if (words.empty()) {
        wire::SendText(fd, "ERR empty request");
        return;
    }
    if (words[0] == "LIST" && words.size() == 1) {
        wire::SendText(fd, ListLines(""));
    } else if (words[0] == "WATCH" && words.size() == 1) {
        ServeWatch(fd);
    } else if (words[0] == "OPEN" && words.size() == 2) {
        ServeOpen(fd, words[1], peer.pid);
    } else if (words[0] == "REPORTS" && words.size() == 2) {
        bool handedOver = false;
        ServeReports(fd, words[1], handedOver);
        if (handedOver) {
            platform::MutexLock lock(mutex_);
            connection.fd = -1;
        }
    } else {
        std::string answer = Control(request);
        wire::SendText(fd, answer);
        if (words[0] == "STOP" && answer.rfind("OK", 0) == 0) {
            log_.Line("stop asked for by process %d", static_cast<int>(peer.pid));
            char byte = 1;
            [[maybe_unused]] ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
        }
    }
}

std::string SimServer::ListLines(const char *prefix) {
    std::string text = "OK\n";
    for (const auto &adapter : virt::VirtualBus::Instance().Adapters()) {
        if (auto identity = adapter->PluggedIdentity()) {
            text += prefix + wire::FormatDeviceLine(LineOf(*identity, HolderOf(adapter->SerialNumber()))) + "\n";
        }
    }
    return text;
}

long SimServer::HolderOf(const std::string &key) {
    platform::MutexLock lock(mutex_);
    for (const auto &[id, link] : links_) {
        // A hold ends with the device's stay on the bus, as a node's does.
        if (link->key == key && link->session->Open()) {
            return link->pid;
        }
    }
    return 0;
}

void SimServer::ServeOpen(int fd, const std::string &path, pid_t peer) {
    // The device as listed: a node of an earlier stay on the bus is gone.
    auto adapter = AdapterOf(path);
    auto identity = adapter ? adapter->PluggedIdentity() : std::nullopt;
    if (!identity || KeyOf(*identity) != path) {
        wire::SendText(fd, "ERR not found");
        return;
    }
    const std::string key = adapter->SerialNumber();
    auto link = std::make_shared<Link>();
    {
        // One holder at a time: the check and the hold under one lock.
        platform::MutexLock lock(mutex_);
        for (const auto &[id, other] : links_) {
            if (other->key == key && other->session->Open()) {
                wire::SendText(fd, "ERR in use by process " + std::to_string(other->pid));
                log_.Line("%s refused to process %d: held by process %d", key.c_str(), static_cast<int>(peer),
                          static_cast<int>(other->pid));
                return;
            }
        }
        link->id = nextLink_++;
        link->key = key;
        link->pid = peer;
        link->session = std::make_unique<virt::HostSession>(adapter);
        links_[link->id] = link;
    }
    log_.Line("%s opened by process %d", key.c_str(), static_cast<int>(peer));
    if (wire::SendText(fd, "OK " + std::to_string(link->id))) {
        std::vector<uint8_t> packet;
        uint8_t ack[sizeof(int32_t) + 1];
        while (wire::ReceivePacket(fd, packet, -1) >= static_cast<int>(sizeof(int32_t))) {
            int32_t limit = 0;
            std::memcpy(&limit, packet.data(), sizeof limit);
            int32_t n = link->session->Write(packet.data() + sizeof limit, packet.size() - sizeof limit, limit);
            std::memcpy(ack, &n, sizeof n);
            ack[sizeof n] = link->session->Open() ? 1 : 0;
            if (!wire::SendPacket(fd, ack, sizeof ack)) {
                break;
            }
        }
    }
    {
        platform::MutexLock lock(mutex_);
        links_.erase(link->id);
        if (link->reportsFd >= 0) {
            ::shutdown(link->reportsFd, SHUT_RDWR);
        }
    }
    link->session.reset();  // ends its pump
    if (link->reportsFd >= 0) {
        ::close(link->reportsFd);
    }
    log_.Line("%s let go by process %d", key.c_str(), static_cast<int>(peer));
}

void SimServer::ServeReports(int fd, const std::string &id, bool &handedOver) {
    long number = 0;
    platform::MutexLock lock(mutex_);
    auto it = Number(id, number) ? links_.find(static_cast<int>(number)) : links_.end();
    if (it == links_.end() || it->second->reportsFd >= 0) {
        wire::SendText(fd, "ERR no such open adapter");
        return;
    }
    Link &link = *it->second;
    if (!wire::SendText(fd, "OK")) {
        return;
    }
    link.reportsFd = fd;
    handedOver = true;
    // The session is alive while its link is listed, and the link leaves the
    // list (under this lock) before its session ends.
    link.session->Pump([fd](const virt::Bytes &report) { wire::SendPacket(fd, report.data(), report.size()); },
                       [fd] { ::shutdown(fd, SHUT_RDWR); });
}

void SimServer::ServeWatch(int fd) {
    struct Queue {
        platform::Mutex mutex;
        std::vector<std::string> packets GUARDED_BY(mutex);
        platform::WakeEvent wake;
    };
    auto queue = std::make_shared<Queue>();
    if (!queue->wake.Valid()) {
        wire::SendText(fd, "ERR no wake event");
        return;
    }
    int id = virt::VirtualBus::Instance().Subscribe([queue](const virt::PlugEvent &event) {
        platform::MutexLock lock(queue->mutex);
        queue->packets.push_back((event.arrived ? "ARRIVE\t" : "REMOVE\t") +
                                 wire::FormatDeviceLine(LineOf(event.identity, 0)));
        queue->wake.Signal();
    });
    // After subscribing: an arrival in between is told twice, which the
    // monitor takes as one, rather than not at all.
    bool open = wire::SendText(fd, ListLines("ARRIVE\t"));
    while (open) {
        platform::WaitHandle handles[2] = {queue->wake.Handle(), fd};
        bool ready[2] = {false, false};
        if (platform::WaitForAny(handles, ready, 2, -1) < 0) {
            break;
        }
        if (ready[1]) {
            std::vector<uint8_t> ignored;
            if (wire::ReceivePacket(fd, ignored, 0) < 0) {
                break;  // the client has gone
            }
        }
        std::vector<std::string> packets;
        {
            platform::MutexLock lock(queue->mutex);
            queue->wake.Reset();
            packets.swap(queue->packets);
        }
        for (const std::string &packet : packets) {
            open = open && wire::SendText(fd, packet);
        }
    }
    virt::VirtualBus::Instance().Unsubscribe(id);
}

std::string SimServer::Control(const std::string &request) {
    std::vector<std::string> w = Words(request);
    const std::string &verb = w[0];
    if (verb == "STATUS" && w.size() == 1) {
        std::string text = "OK simulator " + std::to_string(::getpid()) + " on " + options_.socketPath + ", log " +
                           options_.logPath + "\n";
        for (const auto &adapter : virt::VirtualBus::Instance().Adapters()) {
            std::string key = adapter->SerialNumber();
            long holder = HolderOf(key);
            text += key + "\t" + (adapter->Plugged() ? "plugged" : "unplugged") + "\t" +
                    (adapter->InLoader() ? "loader" : "application") + "\t" +
                    (holder ? "held by process " + std::to_string(holder) : std::string("free")) + "\n";
        }
        return text;
    }
    if (verb == "STOP" && w.size() == 1) {
        return "OK stopping";  // (the stop itself once this is sent: Serve)
    }
    if (w.size() < 2) {
        return "ERR unknown request: " + request;
    }
    auto adapter = AdapterOf(w[1]);
    if (!adapter) {
        return "ERR no adapter " + w[1];
    }
    const std::string &key = w[1];
    if (verb == "PLUG" && w.size() == 2) {
        adapter->Replug();
        log_.Line("%s plugged in", key.c_str());
        return "OK " + key + " plugged in";
    }
    if (verb == "UNPLUG" && w.size() == 2) {
        adapter->Unplug();
        log_.Line("%s unplugged", key.c_str());
        return "OK " + key + " unplugged";
    }
    if (verb == "RESTART" && w.size() == 2) {
        if (!adapter->Plugged()) {
            return "ERR " + key + " is unplugged";
        }
        adapter->Reenumerate(false, milliseconds(adapter->Options().reenumerateMs));
        log_.Line("%s restarted", key.c_str());
        return "OK " + key + " restarted";
    }
    if (verb != "FAULT" || w.size() < 3 || w.size() > 5) {
        return "ERR unknown request: " + request;
    }
    const std::string &kind = w[2];
    long count = 1, argument = 0;
    if ((w.size() > 3 && !Number(w[3], count)) || (w.size() > 4 && !Number(w[4], argument))) {
        return "ERR numbers expected after " + kind;
    }
    static const std::map<std::string, virt::Fault> packetFaults = {
        {"drop", virt::Fault::Drop},
        {"delay", virt::Fault::Delay},
        {"duplicate", virt::Fault::Duplicate},
        {"bad-pec", virt::Fault::BadPec},
        {"bad-marker", virt::Fault::BadMarker},
        {"oversize", virt::Fault::Oversize},
        {"short-report", virt::Fault::ShortReport},
        {"wrong-report-id", virt::Fault::WrongReportId},
    };
    bool ranged = count >= 0 && count <= 1000000 && argument >= 0 && argument <= 600000;
    if (auto it = packetFaults.find(kind); it != packetFaults.end() && ranged) {
        long delayMs = kind == "delay" && w.size() < 5 ? 100 : argument;
        adapter->Inject(it->second, static_cast<int>(count), static_cast<int>(delayMs * 1000));
    } else if (kind == "read-errors" && ranged) {
        adapter->InjectReadErrors(static_cast<int>(count));
    } else if (kind == "drop-input" && ranged) {
        adapter->DropInputReports(static_cast<int>(count));
    } else if (kind == "refuse-output" && ranged) {
        adapter->RefuseOutputReports(static_cast<int>(count));
    } else if (kind == "unplug-at-output" && ranged) {
        adapter->UnplugAtOutputReport(static_cast<int>(count));
    } else if ((kind == "stall" || kind == "unstall") && w.size() == 3) {
        adapter->StallOutput(kind == "stall");
    } else if (kind == "clear" && w.size() == 3) {
        adapter->ClearFaults();
        adapter->StallOutput(false);
    } else if (kind == "error" && w.size() == 5 && count >= 0 && count <= 0xFF && argument >= -128 &&
               argument <= 127) {
        adapter->FailCommand(static_cast<uint8_t>(count), static_cast<int8_t>(argument));
    } else {
        return "ERR fault kinds: " + std::string(kFaultKinds);
    }
    log_.Line("%s fault: %s", key.c_str(), request.c_str() + 6);
    return "OK " + key + ": " + kind;
}

}  // namespace qbx::sim
