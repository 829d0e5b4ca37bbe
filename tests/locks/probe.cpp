// Faults clang's thread-safety analysis must report in code that uses
// platform/Mutex.h, one a line marked "expect:" with a word of the warning,
// beside the correct forms, which must pass unreported. check_probe.cmake
// compiles it and compares; it fails if the macros or the types lose their
// attributes (and with them every check of the library's locks).
#include <condition_variable>

#include "platform/Mutex.h"

namespace {

using qbx::platform::Mutex;
using qbx::platform::MutexLock;
using qbx::platform::RecursiveMutex;

class Account {
public:
    // Correct forms: nothing reported.
    int Read() {
        MutexLock lock(mutex_);
        return balance_;
    }
    void Relock() {
        MutexLock lock(mutex_);
        balance_ = 1;
        lock.Unlock();
        lock.Lock();
        balance_ = 2;
    }
    void Wait() {
        MutexLock lock(mutex_);
        changed_.wait(lock.Native(), [&]() REQUIRES(mutex_) { return balance_ > 0; });
    }
    void Try() {
        if (mutex_.try_lock()) {
            balance_ = 3;
            mutex_.unlock();
        }
    }
    void Recursive() {
        MutexLock lock(recursive_);
        ++depth_;
    }
    void Helper() REQUIRES(mutex_) { balance_ = 4; }
    void TakesLock() EXCLUDES(mutex_) { MutexLock lock(mutex_); }

    // Faults.
    int Unlocked() {
        return balance_;  // expect: reading
    }
    void AfterUnlock() {
        MutexLock lock(mutex_);
        lock.Unlock();
        balance_ = 5;  // expect: writing
    }
    void CallsHelper() {
        Helper();  // expect: calling
    }
    void WaitUnannotated() {
        MutexLock lock(mutex_);
        changed_.wait(lock.Native(), [&] { return balance_ > 0; });  // expect: reading
    }
    void CallsWhileHeld() {
        MutexLock lock(mutex_);
        TakesLock();  // expect: cannot call
    }
    void LeftHeld() { mutex_.lock(); }  // expect: still held
    void RecursiveUnlocked() {
        ++depth_;  // expect: writing
    }

private:
    Mutex mutex_;
    std::condition_variable changed_;
    int balance_ GUARDED_BY(mutex_) = 0;
    RecursiveMutex recursive_;
    int depth_ GUARDED_BY(recursive_) = 0;
};

}  // namespace

// The correct forms and the faults are compiled, not run.
void UseAccount(Account &account);
void UseAccount(Account &account) {
    account.Read();
    account.Relock();
    account.Wait();
    account.Try();
    account.Recursive();
    account.TakesLock();
    account.Unlocked();
    account.AfterUnlock();
    account.CallsHelper();
    account.WaitUnannotated();
    account.CallsWhileHeld();
    account.LeftHeld();
    account.RecursiveUnlocked();
}
