// Wake events as manual-reset event objects, waits through
// WaitForMultipleObjects.
#include "platform/WakeEvent.h"

#include <vector>

#include "platform/windows/Win32.h"

namespace qbx::platform {

WakeEvent::WakeEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeEvent::~WakeEvent() {
    if (Valid()) {
        CloseHandle(handle_);
    }
}

void WakeEvent::Signal() {
    if (Valid()) {
        SetEvent(handle_);
    }
}

void WakeEvent::Reset() {
    if (Valid()) {
        ResetEvent(handle_);
    }
}

int WaitForAny(const WaitHandle *handles, bool *ready, size_t count, int timeoutMs) {
    std::vector<HANDLE> waited;
    std::vector<size_t> index;
    for (size_t i = 0; i < count; ++i) {
        ready[i] = false;
        if (handles[i] != kNoWaitHandle) {
            waited.push_back(handles[i]);
            index.push_back(i);
        }
    }
    DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (waited.empty()) {
        if (timeoutMs < 0) {
            return -1;  // nothing could ever end it
        }
        Sleep(limit);
        return 0;
    }
    if (waited.size() > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, limit);
    if (rc == WAIT_TIMEOUT) {
        return 0;
    }
    DWORD first;
    if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + waited.size()) {
        first = rc - WAIT_OBJECT_0;
    } else if (rc >= WAIT_ABANDONED_0 && rc < WAIT_ABANDONED_0 + waited.size()) {
        first = rc - WAIT_ABANDONED_0;
    } else {
        return -1;
    }
    // The wait names the first signalled handle only; the later ones are
    // looked at without waiting.
    int signalled = 1;
    ready[index[first]] = true;
    for (size_t k = first + 1; k < waited.size(); ++k) {
        DWORD state = WaitForSingleObject(waited[k], 0);
        if (state == WAIT_OBJECT_0 || state == WAIT_ABANDONED) {
            ready[index[k]] = true;
            ++signalled;
        }
    }
    return signalled;
}

}  // namespace qbx::platform
