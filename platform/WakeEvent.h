// Waking a thread that waits on several sources at once: a wake event one
// thread signals and another waits on, and a wait for any of a set of the
// system's waitable handles with a time limit. The hot-plug monitor sleeps in
// it until a watch has news, a sync is asked for or it is stopped.
#pragma once

#include <cstddef>

namespace qbx::platform {

// What the system waits on: a file descriptor (readable means signalled), or
// on Windows an event, thread or other waitable object.
#if defined(_WIN32)
using WaitHandle = void *;
inline constexpr WaitHandle kNoWaitHandle = nullptr;
#else
using WaitHandle = int;
inline constexpr WaitHandle kNoWaitHandle = -1;
#endif

// A flag another thread can wait on. It stays signalled until Reset, however
// often it was signalled. Signal and Reset may run on any thread.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    // False when the system could not make one; Handle() is then
    // kNoWaitHandle and Signal and Reset do nothing.
    bool Valid() const { return handle_ != kNoWaitHandle; }
    void Signal();
    void Reset();
    WaitHandle Handle() const { return handle_; }

private:
    WaitHandle handle_ = kNoWaitHandle;
};

// Waits until at least one of the count handles is signalled, at most
// timeoutMs (below 0: no limit). Handles that are kNoWaitHandle are left out.
// ready[i] tells whether handles[i] was found signalled. Returns how many
// were, 0 at the time limit, -1 when the wait itself failed.
int WaitForAny(const WaitHandle *handles, bool *ready, size_t count, int timeoutMs);

}  // namespace qbx::platform
