// The library's locks, in a form clang's thread-safety analysis can follow:
// the attribute macros that name what a lock guards and which functions take
// or need it, a mutex and a recursive mutex that carry them, and the scoped
// lock that holds either. libstdc++'s own mutexes carry no such attributes,
// so every lock of the library is one of these. With other compilers (GCC,
// mingw-w64) the macros are empty and the types cost what std::mutex and
// std::unique_lock cost.
//
// A condition variable waits on the scoped lock's Native() std::unique_lock;
// its predicate is a lambda of its own to the analysis, so a predicate that
// reads guarded data says that it runs with the lock held:
//
//     MutexLock lock(mutex_);
//     changed_.wait(lock.Native(), [&]() REQUIRES(mutex_) { return ready_; });
#pragma once

#include <mutex>

#if defined(__clang__)
#  define QBX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#  define QBX_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) QBX_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY QBX_THREAD_ATTRIBUTE(scoped_lockable)
// Data read and written only with the lock held.
#define GUARDED_BY(x) QBX_THREAD_ATTRIBUTE(guarded_by(x))
// Data reached through a pointer only with the lock held.
#define PT_GUARDED_BY(x) QBX_THREAD_ATTRIBUTE(pt_guarded_by(x))
// Locks taken in this order only.
#define ACQUIRED_BEFORE(...) QBX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QBX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// A function called with the lock held, which it leaves held.
#define REQUIRES(...) QBX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define ACQUIRE(...) QBX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// A function called with the lock held that returns without it.
#define RELEASE(...) QBX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function that holds the lock when it returns the value given.
#define TRY_ACQUIRE(...) QBX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// A function called without the lock (it takes it itself).
#define EXCLUDES(...) QBX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function after whose call the lock counts as held: for code that runs
// with the lock held by a caller the analysis cannot see (called back
// through a table of handlers or an interface).
#define ASSERT_CAPABILITY(x) QBX_THREAD_ATTRIBUTE(assert_capability(x))
// A function that returns a reference to the lock.
#define RETURN_CAPABILITY(x) QBX_THREAD_ATTRIBUTE(lock_returned(x))
// A function the analysis does not check: only where it cannot follow a
// correct pattern, with a comment that says why.
#define NO_THREAD_SAFETY_ANALYSIS QBX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace qbx::platform {

template <typename M>
class MutexLock;

// A standard mutex (std::mutex, std::recursive_mutex), annotated. The
// lower-case names are the standard's, so the standard's lock types and
// algorithms still take it.
template <typename N>
class CAPABILITY("mutex") BasicMutex {
public:
    using native_type = N;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    template <typename M>
    friend class MutexLock;
    N mutex_;
};

using Mutex = BasicMutex<std::mutex>;
// The analysis (clang 14) knows no re-entry: it reports a second lock within
// one function, and it checks a callee that takes the lock again only as far
// as its annotations say.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a lock from its construction to its end; Unlock and Lock let it go
// and take it again within the scope. Native() is the std::unique_lock a
// std::condition_variable waits on (it gives the lock up during the wait and
// holds it again when the wait returns, as the analysis assumes).
// `MutexLock lock(mutex_)` takes the type of its lock from the argument.
template <typename M>
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(M &mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void Lock() ACQUIRE() { lock_.lock(); }
    void Unlock() RELEASE() { lock_.unlock(); }
    std::unique_lock<typename M::native_type> &Native() { return lock_; }

private:
    std::unique_lock<typename M::native_type> lock_;
};

}  // namespace qbx::platform
