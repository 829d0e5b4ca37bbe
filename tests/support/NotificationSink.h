// A client's window for the notifications the library posts, read as a
// client's event loop reads them: on Linux a pipe whose write end is the
// window, on Windows a message-only window whose own thread queues what is
// posted to it.
#pragma once

#include <chrono>
#include <memory>

#include "platform/Notify.h"
#include "quobrix/quobrix.h"
#include "support/NotificationRecords.h"

namespace qbx::test {

// A window argument that names no window.
#ifdef _WIN32
inline const QBX_HWND kNoWindow = nullptr;
#else
inline constexpr QBX_HWND kNoWindow = -1;
#endif

class NotificationSink {
public:
    NotificationSink();
    ~NotificationSink();
    NotificationSink(const NotificationSink &) = delete;
    NotificationSink &operator=(const NotificationSink &) = delete;

    // What the client hands the library; null when the sink could not be
    // made.
    QBX_HWND Window() const;
    // The same as the library's connections take it.
    platform::Window PlatformWindow() const;
    // The next record, waiting up to limit for it; false when none came.
    bool Read(Record &record, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True when nothing was posted before this call that has not been read:
    // a mark posted to the window now is the next record.
    bool NothingPending();
    // The client goes away: its reading end is closed (Linux) or its window
    // destroyed (Windows). Later posts fail.
    void CloseReader();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qbx::test
