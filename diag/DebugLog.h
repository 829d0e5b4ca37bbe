// A debug log: one per-client text file in the documents folder
// ("Quobrix/Logs/<client> <name>.log"), with a backup, an archive and an
// instance lock file, or the system debugger output instead of the file.
//
// The two logs, "API Debug" and "HID Debug", belong to the library context
// (diag/DiagState.h), made at load: at unload they are closed ("SESSION
// END"), and lines that threads still write after that are dropped.
//
// The file is opened once and each line written to it at once, so another
// program may read it at any moment; one that was removed or replaced is
// opened again within 64 lines. A file that grows past the size limit (the
// setting LogSizeLimitKB, 32 MiB by default) goes to the backup as at the
// first open, and a new file starts.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "diag/Clock.h"
#include "diag/Trace.h"
#include "platform/Files.h"
#include "platform/Mutex.h"

namespace qbx::diag {

class DebugLog {
public:
    // backupLimitKb: the backup moves to the archive when it grows beyond
    // this. A log that does not load its settings starts with logging off.
    DebugLog(const char *name, int backupLimitKb, bool loadsSettings);
    DebugLog(const DebugLog &) = delete;
    DebugLog &operator=(const DebugLog &) = delete;

    // One piece of text, with the time stamp before it when stamped. The
    // text is data: it is not formatted again.
    void Write(const char *text, bool stamped);
    // The same with the text's length known (it holds no NUL).
    void Write(const char *text, size_t length, bool stamped);
    // The text stamped, after a blank stamped line when blankFirst (both
    // with the same time), in one write. The kRoomBeforeText bytes before
    // text are the caller's, for the log to write over: the line is put
    // together there without a copy of the text.
    static constexpr size_t kRoomBeforeText = 2 * kStampSize + 4;
    void WriteBefore(char *text, size_t length, bool blankFirst);
    // Formatted (1024 characters at most) and written stamped.
    void WriteF(const char *format, ...) QBX_PRINTF(2, 3);
    void WriteV(const char *format, va_list args);
    // As WriteF with a line end appended.
    void WriteLineF(const char *format, ...) QBX_PRINTF(2, 3);
    // A stamped line (elapsed: the seconds since the clock base instead of
    // the time) held until the log opens; at most 100 lines are held.
    void Queue(bool elapsed, const char *format, ...) QBX_PRINTF(3, 4);
    void QueueV(bool elapsed, const char *format, va_list args);
    // Writes the held lines as they are and forgets them.
    void Flush();

    // Switches; each returns the value before.
    int EnableLogging();
    int DisableLogging();
    int SetSuppressed(int flag);
    // -1 only asks; another value switches packet logging on (not 0) or off.
    int SetPacketLogging(int value);

    bool IsOpen() const { return isOpen_.load(); }
    bool IsLogging();
    // True when a line written now would reach the log.
    bool WouldWrite() {
        if (!settingsLoaded_.load(std::memory_order_acquire)) {
            EnsureSettings();
        }
        return debugLogging_ && !suppressed_ && !closed_;
    }
    // Empty until the log has made its paths (its first open).
    std::string LogFolder() const;
    std::string LogPath() const;
    // 1 for the first running process of a client, 2 for the second, ...
    int Instance() const;

    // The profiler: start mark (per thread) and elapsed-time lines.
    double ProfileStart(double t);
    void ProfileStop(const char *message);
    int SetProfiling(int flag);

    // At unload: "SESSION END", lock file released, settings written back.
    void Close();
    // Whether the log can be written at unload. When the process ends, the
    // system has ended the other threads first: one that was ended inside
    // a write holds the log for good, and the unload lines are left out.
    bool WritableAtUnload() const;

private:
    static constexpr long long kDefaultLogSizeLimitKb = 32 * 1024;
    static constexpr int kNoOutput = -1;
    static constexpr int kSystemOutput = -2;
    // Lines written between two looks at whether the file was replaced.
    static constexpr unsigned kWritesBetweenChecks = 64;

    void EnsureSettings();
    void LoadSettingsLocked() REQUIRES(mutex_);
    void WriteBackLocked() REQUIRES(mutex_);
    bool MakePathsLocked() REQUIRES(mutex_);
    void FirstOpenLocked() REQUIRES(mutex_);
    // The backup takes the log (moving a big backup to the archive first).
    void BackUpLocked() REQUIRES(mutex_);
    int OpenLocked() REQUIRES(mutex_);
    void CloseFileLocked() REQUIRES(mutex_);
    void WriteLocked(const char *text, bool stamped) REQUIRES(mutex_);
    void WriteLocked(const char *text, size_t length, bool stamped) REQUIRES(mutex_);
    // Where a line written now goes: the file, the debugger output, or none;
    // an open file between its checks without a call.
    int LineOutputLocked() REQUIRES(mutex_) {
        if (writesSinceCheck_ + 1 < kWritesBetweenChecks && fd_ >= 0 && isOpen_.load(std::memory_order_relaxed) &&
            firstWriteDone_.load(std::memory_order_relaxed) && settingsLoaded_.load(std::memory_order_relaxed) &&
            debugLogging_.load(std::memory_order_relaxed) && !suppressed_.load(std::memory_order_relaxed) &&
            !closed_.load(std::memory_order_relaxed) && !useSystemDebugLog_.load(std::memory_order_relaxed)) {
            ++writesSinceCheck_;
            return fd_;
        }
        return LineOutputSlowLocked();
    }
    int LineOutputSlowLocked() REQUIRES(mutex_);
    // The performance warning, when one waits, once the lock is let go.
    void AfterWriteLocked(platform::MutexLock<platform::Mutex> &lock) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS {
        if (warningPending_) {
            AfterUnlock(lock);
        }
    }
    void WriteToFileLocked(int output, const char *line, size_t used) REQUIRES(mutex_);
    void WriteVLocked(const char *format, va_list args) REQUIRES(mutex_);
    void WriteTextLocked(const char *text) REQUIRES(mutex_);  // stamped, text as it is
    void QueueVLocked(bool elapsed, const char *format, va_list args) REQUIRES(mutex_);
    void QueueTextLocked(const char *text) REQUIRES(mutex_);
    void FlushLocked() REQUIRES(mutex_);
    // Shows the performance warning when the first open asked for it; the
    // prompt runs outside the lock, so the client's prompt handler may trace.
    // Not checked by the analysis, which cannot follow a scoped lock let go
    // in the function it was handed to.
    void AfterUnlock(platform::MutexLock<platform::Mutex> &lock) REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;
    double CurrentMark() const;

    const std::string name_;
    const long long backupLimitBytes_;
    const bool loadsSettings_;

    mutable platform::Mutex mutex_;
    std::atomic<bool> settingsLoaded_{false};
    std::atomic<bool> firstWriteDone_{false};
    bool settingsLoading_ GUARDED_BY(mutex_) = false;
    bool pathsTried_ GUARDED_BY(mutex_) = false;
    bool pathsMade_ GUARDED_BY(mutex_) = false;
    bool firstOpenDone_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> isOpen_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> debugLogging_;
    int storedDebugLogging_ GUARDED_BY(mutex_) = 1;           // the settings file's value
    bool debugLoggingOverridden_ GUARDED_BY(mutex_) = false;  // QBX_DEBUG_LOG set it
    std::atomic<int> suppressed_{0};
    int appendDebugLog_ GUARDED_BY(mutex_) = 0;
    std::atomic<int> useSystemDebugLog_{0};
    std::atomic<int> packetLogging_{0};
    std::atomic<int> profiling_{0};
    std::atomic<uint64_t> profileGeneration_{1};
    bool settingsDirty_ GUARDED_BY(mutex_) = false;
    bool warningPending_ GUARDED_BY(mutex_) = false;

    long long logSizeLimitBytes_ GUARDED_BY(mutex_) = kDefaultLogSizeLimitKb << 10;
    int fd_ GUARDED_BY(mutex_) = -1;              // the open log file
    long long fileBytes_ GUARDED_BY(mutex_) = 0;  // its size as this process knows it
    unsigned writesSinceCheck_ GUARDED_BY(mutex_) = 0;

    std::string logFolder_ GUARDED_BY(mutex_);
    std::string logPath_ GUARDED_BY(mutex_);
    std::string backupPath_ GUARDED_BY(mutex_);
    std::string archivePath_ GUARDED_BY(mutex_);
    int instance_ GUARDED_BY(mutex_) = 0;
    platform::LockFile lockFile_ GUARDED_BY(mutex_);
    char stampText_[kStampSize] GUARDED_BY(mutex_) = {};
    std::vector<std::string> queue_ GUARDED_BY(mutex_);
};

// The two logs of the library context.
DebugLog &ApiLog();
DebugLog &HidLog();

// "NOTE: The following debugging option..." of the performance warning.
std::string PerformanceWarningText(bool profiling, bool packetLogging);

}  // namespace qbx::diag
