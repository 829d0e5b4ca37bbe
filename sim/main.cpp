// quobrix-sim: virtual adapters that outlive one process, shared by every
// program of the user through the library's simulator backend.
//
//   quobrix-sim start [--socket PATH] [--group NAME] [ENTRY...]   in the background
//   quobrix-sim run   [--socket PATH] [--group NAME] [ENTRY...]   in the foreground
//   quobrix-sim status | stop
//   quobrix-sim plug | unplug | restart SERIAL
//   quobrix-sim fault SERIAL KIND [COUNT [ARG]]
//
// ENTRY as QBX_VIRTUAL takes it (SERIAL[:key=value...], several separated by
// commas or given apart); QB000001 without any. The socket is QBX_SIM's, else
// the user's runtime folder's (platform/SimSocket.h); the log and a lock file
// lie beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SimSocket.h"
#include "sim/SimServer.h"

namespace wire = qbx::platform::sim;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kAnswerMs = 5000;

int stopFd = -1;

void OnStopSignal(int) {
    char byte = 1;
    if (stopFd >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(stopFd, &byte, 1);
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: quobrix-sim start|run [--socket PATH] [--group NAME] [ENTRY...]\n"
                 "       quobrix-sim status|stop [--socket PATH]\n"
                 "       quobrix-sim plug|unplug|restart SERIAL [--socket PATH]\n"
                 "       quobrix-sim fault SERIAL KIND [COUNT [ARG]] [--socket PATH]\n");
    return kExitUsage;
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "quobrix-sim: %s\n", message.c_str());
    return kExitFailed;
}

// The answer of a running simulator to STATUS; false when none answers.
bool RunningStatus(const std::string &socket, std::string &status) {
    qbx::platform::Error error;
    return wire::Request(socket, "STATUS", status, kAnswerMs, error) && status.rfind("OK", 0) == 0;
}

// Only one start at a time looks for a running simulator and starts one:
// two starts at once end with one simulator. The lock is let go by the
// kernel if a start dies.
int LockStarts(const std::string &socket, std::string &error) {
    std::string path = wire::CompanionPath(socket, ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// A socket file nobody listens on (a simulator that was killed) is removed;
// anything else at that place is left alone.
bool ClearStaleSocket(const std::string &socket, std::string &error) {
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0) {
        return true;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = socket + " exists and is not a socket";
        return false;
    }
    if (::unlink(socket.c_str()) != 0) {
        error = "cannot remove the stale socket " + socket + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Serves until stopped. readyFd (if any) gets "OK PID" once the socket
// listens, or "ERR reason"; lockFd (if any), the starts' lock, is let go then.
int Serve(qbx::sim::ServerOptions options, int readyFd, int lockFd) {
    struct LetGo {
        int fd;
        ~LetGo() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } lock{lockFd};
    qbx::sim::SimLog log;
    std::string error;
    if (!log.Open(options.logPath, error)) {
        if (readyFd >= 0) {
            std::string text = "ERR " + error;
            [[maybe_unused]] ssize_t ignored = ::write(readyFd, text.data(), text.size());
        }
        return Fail(error);
    }
    qbx::sim::SimServer server(options, log);
    if (!server.Start(error)) {
        log.Line("cannot start: %s", error.c_str());
        if (readyFd >= 0) {
            std::string text = "ERR " + error;
            [[maybe_unused]] ssize_t ignored = ::write(readyFd, text.data(), text.size());
            ::close(readyFd);
        }
        return Fail(error);
    }
    stopFd = server.StopDescriptor();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    if (readyFd >= 0) {
        std::string text = "OK " + std::to_string(::getpid());
        [[maybe_unused]] ssize_t ignored = ::write(readyFd, text.data(), text.size());
        ::close(readyFd);
    }
    ::close(lock.fd);
    lock.fd = -1;
    server.Run();
    return kExitOk;
}

int Start(const qbx::sim::ServerOptions &options, bool background) {
    qbx::platform::Error folderError;
    if (!wire::PrepareFolder(options.socketPath, folderError)) {
        return Fail(folderError.text);
    }
    std::string error;
    if (!options.group.empty() && wire::IsDefaultFolder(options.socketPath)) {
        std::fprintf(stderr,
                     "quobrix-sim: note: the runtime folder is this user's alone; for a group, name a "
                     "socket in a folder the group can reach (--socket or QBX_SIM)\n");
    }
    int lock = LockStarts(options.socketPath, error);
    if (lock < 0) {
        return Fail(error);
    }
    std::string status;
    if (RunningStatus(options.socketPath, status)) {
        size_t end = status.find('\n');
        std::printf("already running: %s\n", status.substr(3, end == std::string::npos ? end : end - 3).c_str());
        ::close(lock);
        return kExitOk;
    }
    if (!ClearStaleSocket(options.socketPath, error)) {
        ::close(lock);
        return Fail(error);
    }
    if (!background) {
        std::printf("simulator %d on %s (log %s)\n", static_cast<int>(::getpid()), options.socketPath.c_str(),
                    options.logPath.c_str());
        std::fflush(stdout);
        return Serve(options, -1, lock);
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(lock);
        return Fail(std::strerror(errno));
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(lock);
        return Fail(std::string("cannot start: ") + std::strerror(errno));
    }
    if (child == 0) {
        // The simulator: a session of its own, no terminal, its output in its
        // log. The start's lock stays with the starter.
        ::close(lock);
        ::close(ready[0]);
        ::setsid();
        if (::chdir("/") != 0) {
            std::_Exit(kExitFailed);
        }
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int out = ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        std::_Exit(Serve(options, ready[1], -1));
    }
    ::close(ready[1]);
    std::string answer;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(ready[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(ready[0]);
    ::close(lock);
    if (answer.rfind("OK ", 0) != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return Fail("the simulator did not start: " + (answer.size() > 4 ? answer.substr(4) : "it ended"));
    }
    std::printf("simulator %s started on %s (log %s)\n", answer.substr(3).c_str(), options.socketPath.c_str(),
                options.logPath.c_str());
    return kExitOk;
}

int Control(const std::string &socket, const std::string &request) {
    std::string answer;
    qbx::platform::Error error;
    int fd = wire::Connect(socket, error);
    if (fd < 0) {
        if (request == "STOP") {
            std::printf("no simulator running on %s\n", socket.c_str());
            return kExitOk;
        }
        return Fail("no simulator running on " + socket + " (" + error.text + ")");
    }
    if (!wire::SendText(fd, request) || !wire::ReceiveText(fd, answer, kAnswerMs)) {
        ::close(fd);
        return Fail("the simulator on " + socket + " did not answer");
    }
    bool ok = answer.rfind("OK", 0) == 0;
    // The text after "OK" or "ERR" and its space.
    size_t at = answer.find_first_of(" \n");
    std::string text = at == std::string::npos ? "" : answer.substr(at + 1);
    if (!ok) {
        ::close(fd);
        return Fail(text);
    }
    if (request == "STOP") {
        // It ends every connection once its socket is gone.
        std::vector<uint8_t> ignored;
        while (wire::ReceivePacket(fd, ignored, kAnswerMs) >= 0) {
        }
    }
    ::close(fd);
    std::printf("%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args;
    std::string socket = wire::SocketPath(), group;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--socket" || arg == "--group") && i + 1 < argc) {
            (arg == "--socket" ? socket : group) = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return kExitOk;
        } else {
            args.push_back(arg);
        }
    }
    if (args.empty()) {
        return Usage();
    }
    if (socket.empty()) {
        return Fail("QBX_SIM is set and empty: simulators are off for this user");
    }
    const std::string &verb = args[0];
    if (verb == "start" || verb == "run") {
        qbx::sim::ServerOptions options;
        options.socketPath = socket;
        options.logPath = wire::CompanionPath(socket, ".log");
        options.group = group;
        for (size_t i = 1; i < args.size(); ++i) {
            options.entries += (options.entries.empty() ? "" : ",") + args[i];
        }
        if (options.entries.empty()) {
            options.entries = "QB000001";
        }
        // The adapters are the ones named here, whatever this process inherited.
        ::unsetenv("QBX_VIRTUAL");
        return Start(options, verb == "start");
    }
    auto expect = [&](size_t low, size_t high) { return args.size() >= low && args.size() <= high; };
    std::string request;
    if ((verb == "status" || verb == "stop") && expect(1, 1)) {
        request = verb == "status" ? "STATUS" : "STOP";
    } else if ((verb == "plug" || verb == "unplug" || verb == "restart") && expect(2, 2)) {
        request = (verb == "plug" ? "PLUG " : verb == "unplug" ? "UNPLUG " : "RESTART ") + args[1];
    } else if (verb == "fault" && expect(3, 5)) {
        request = "FAULT";
        for (size_t i = 1; i < args.size(); ++i) {
            request += " " + args[i];
        }
    } else {
        return Usage();
    }
    for (const std::string &arg : args) {
        if (!wire::FitsField(arg) || arg.find(' ') != std::string::npos) {
            return Fail("arguments may not hold spaces or control characters");
        }
    }
    return Control(socket, request);
}
