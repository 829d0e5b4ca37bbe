#include "support/NotificationSink.h"

#ifdef _WIN32
#  include "platform/windows/Win32.h"
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <unistd.h>
#endif

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace qbx::test {

#ifdef _WIN32

struct NotificationSink::State {
    HWND window = nullptr;
    DWORD threadId = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Record> records;
};

namespace {

const wchar_t *SinkClass() {
    static const wchar_t *name = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QbxTestNotificationSink";
        RegisterClassW(&windowClass);
        return windowClass.lpszClassName;
    }();
    return name;
}

}  // namespace

NotificationSink::NotificationSink() : state_(std::make_unique<State>()) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    State *state = state_.get();
    state->thread = std::thread([state, &made] {
        HWND own = CreateWindowExW(0, SinkClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        state->threadId = GetCurrentThreadId();
        made.set_value(own);
        if (!own) {
            return;
        }
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.hwnd == own && message.message != WM_CLOSE) {
                std::lock_guard lock(state->mutex);
                state->records.push_back(
                    {message.message, static_cast<int32_t>(message.wParam), static_cast<int32_t>(message.lParam)});
                state->changed.notify_all();
                continue;
            }
            DispatchMessageW(&message);
        }
        if (IsWindow(own)) {
            DestroyWindow(own);
        }
    });
    state->window = window.get();
}

NotificationSink::~NotificationSink() {
    if (state_->threadId) {
        PostThreadMessageW(state_->threadId, WM_QUIT, 0, 0);
    }
    state_->thread.join();
}

QBX_HWND NotificationSink::Window() const { return state_->window; }

platform::Window NotificationSink::PlatformWindow() const { return (platform::Window)state_->window; }

bool NotificationSink::Read(Record &record, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return !state_->records.empty(); })) {
        return false;
    }
    record = state_->records.front();
    state_->records.pop_front();
    return true;
}

namespace {
constexpr uint32_t kMark = WM_APP + 0x3FFF;
}

bool NotificationSink::NothingPending() {
    if (!PostMessageW(state_->window, kMark, 0, 0)) {
        return false;
    }
    Record record{};
    return Read(record) && record.message == kMark;
}

void NotificationSink::CloseReader() {
    // DefWindowProc destroys the window on its own thread.
    if (state_->window && IsWindow(state_->window)) {
        SendMessageW(state_->window, WM_CLOSE, 0, 0);
    }
}

#else

struct NotificationSink::State {
    int read = -1;
    int write = -1;
};

NotificationSink::NotificationSink() : state_(std::make_unique<State>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        state_->read = fds[0];
        state_->write = fds[1];
    }
}

NotificationSink::~NotificationSink() {
    CloseReader();
    if (state_->write >= 0) {
        close(state_->write);
    }
}

QBX_HWND NotificationSink::Window() const { return state_->write; }

platform::Window NotificationSink::PlatformWindow() const { return state_->write; }

bool NotificationSink::Read(Record &record, std::chrono::milliseconds limit) {
    if (state_->read < 0) {
        return false;
    }
    pollfd p{state_->read, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) {
        return false;
    }
    return read(state_->read, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
}

bool NotificationSink::NothingPending() {
    const Record mark{0xFFFFFFFFu, 0, 0};
    if (write(state_->write, &mark, sizeof mark) != static_cast<ssize_t>(sizeof mark)) {
        return false;
    }
    Record record{};
    return Read(record) && record.message == mark.message;
}

void NotificationSink::CloseReader() {
    if (state_->read >= 0) {
        close(state_->read);
        state_->read = -1;
    }
}

#endif

}  // namespace qbx::test
