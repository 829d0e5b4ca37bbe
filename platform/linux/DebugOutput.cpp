#include "platform/DebugOutput.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qbx::platform {
namespace {

enum class Sink { None, StandardError, Syslog };

Sink SinkOfEnvironment() {
    const char *mode = std::getenv("QBX_DEBUG_OUTPUT");
    if (!mode) {
        return Sink::None;
    }
    if (std::strcmp(mode, "stderr") == 0) {
        return Sink::StandardError;
    }
    if (std::strcmp(mode, "syslog") == 0) {
        return Sink::Syslog;
    }
    return Sink::None;
}

// The environment is read once (each reply asks), and again after
// RereadDebugOutputChoice.
std::atomic<int> chosenSink{-1};

Sink ChosenSink() {
    int sink = chosenSink.load(std::memory_order_relaxed);
    if (sink < 0) {
        sink = static_cast<int>(SinkOfEnvironment());
        chosenSink.store(sink, std::memory_order_relaxed);
    }
    return static_cast<Sink>(sink);
}

// Without a system logger listening, each record would cost a failed
// connection attempt: the text is dropped then, as a debugger output is when
// no debugger listens. Looked at again every few seconds.
bool LoggerListening() {
    static std::atomic<long long> nextCheck{0};
    static std::atomic<bool> listening{false};
    long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (now >= nextCheck.load(std::memory_order_relaxed)) {
        listening = access("/dev/log", W_OK) == 0;
        nextCheck = now + 5000;
    }
    return listening;
}

}  // namespace

void RereadDebugOutputChoice() { chosenSink.store(-1, std::memory_order_relaxed); }

bool DebugOutputWanted() {
    switch (ChosenSink()) {
    case Sink::StandardError:
        return true;
    case Sink::Syslog:
        return LoggerListening();
    case Sink::None:
        break;
    }
    return false;
}

void DebugOutput(const char *text) {
    if (!text) {
        return;
    }
    Sink sink = ChosenSink();
    if (sink == Sink::StandardError) {
        size_t length = std::strlen(text);
        while (length > 0) {
            ssize_t n = write(STDERR_FILENO, text, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            text += n;
            length -= static_cast<size_t>(n);
        }
        return;
    }
    if (sink != Sink::Syslog || !LoggerListening()) {
        return;
    }
    // One syslog record per text: the line ends are the record's end.
    std::string record(text);
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) {
        record.pop_back();
    }
    syslog(LOG_USER | LOG_DEBUG, "%s", record.c_str());
}

}  // namespace qbx::platform
