// The shared simulator's server: the virtual adapters of this process's bus,
// served to other processes on a Unix socket (the protocol of
// platform/SimSocket.h). Each open adapter is a host session of its device,
// so the model and its frame timing are the same as in-process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace qbx::sim {

struct ServerOptions {
    std::string socketPath;
    std::string logPath;
    std::string entries;  // the adapters, as QBX_VIRTUAL lists them
    std::string group;    // the socket is given to this group (mode 0660); empty: 0600
};

// The server's log: one line an event, with the time, flushed at once.
class SimLog {
public:
    bool Open(const std::string &path, std::string &error);
    void Line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    ~SimLog();

private:
    platform::Mutex mutex_;
    FILE *file_ GUARDED_BY(mutex_) = nullptr;
};

class SimServer {
public:
    SimServer(ServerOptions options, SimLog &log);
    ~SimServer();
    // Makes the adapters and starts listening; false and the reason on
    // failure (nothing is left listening then).
    bool Start(std::string &error);
    // Serves until Stop (from a control connection or a signal handler's
    // pipe, see StopDescriptor) and then ends every connection.
    void Run();
    // A descriptor whose write end stops the server: a signal handler
    // writes one byte to it.
    int StopDescriptor() const { return stopPipe_[1]; }

private:
    struct Link;
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };

    void Serve(Connection &connection);
    void ServeOpen(int fd, const std::string &path, pid_t peer);
    void ServeReports(int fd, const std::string &id, bool &handedOver);
    void ServeWatch(int fd);
    std::string Control(const std::string &request);
    std::string ListLines(const char *prefix);
    long HolderOf(const std::string &key);
    void Reap(bool all);

    ServerOptions options_;
    SimLog &log_;
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    ino_t socketInode_ = 0;
    platform::Mutex mutex_;
    std::map<int, std::shared_ptr<Link>> links_ GUARDED_BY(mutex_);
    std::vector<std::unique_ptr<Connection>> connections_ GUARDED_BY(mutex_);
    int nextLink_ GUARDED_BY(mutex_) = 1;
    int plugSubscription_ = 0;
};

}  // namespace qbx::sim
