#include "diag/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/DiagState.h"
#include "diag/LineFormat.h"
#include "diag/Settings.h"
#include "platform/ClassicLocale.h"
#include "platform/DebugOutput.h"
#include "platform/LibraryModule.h"
#include "platform/Mutex.h"
#include "platform/Prompt.h"
#include "platform/UserFolders.h"

namespace qbx::diag {
namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kMaxQueued = 100;
// Instance lock files tried before the log gives up (and drops its lines):
// a folder where no lock file can be made would otherwise be searched
// forever.
constexpr int kMaxInstances = 64;

const char *EnabledText(int flag) { return flag ? "Enabled" : "Disabled"; }

// QBX_DEBUG_LOG=0 or 1 overrides the DebugLogging setting, for deployments
// that cannot change the client; -1 when not set (or set to anything else).
int DebugLogOverride() {
    const char *value = std::getenv("QBX_DEBUG_LOG");
    if (value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)) {
        return value[0] - '0';
    }
    return -1;
}

// Formats into a line buffer; text that does not fit is cut, keeping the
// line end the format asked for.
void FormatLine(char (&line)[kLineSize], const char *format, va_list args) {
    int n = FormatTextV(line, sizeof line, format, args);
    if (n < 0) {
        line[0] = 0;
        return;
    }
    size_t formatLength = std::strlen(format);
    if (static_cast<size_t>(n) >= sizeof line && formatLength > 0 && format[formatLength - 1] == '\n') {
        line[sizeof line - 2] = '\n';
    }
}

// The start mark of the profiler for the calling thread: concurrent calls
// each time themselves.
struct ProfileMark {
    const void *owner = nullptr;
    uint64_t generation = 0;
    double start = 0;
};
thread_local ProfileMark profileMark;

}  // namespace

std::string PerformanceWarningText(bool profiling, bool packetLogging) {
    std::string text = "NOTE: The following debugging option";
    text += profiling && packetLogging ? "s are" : " is";
    text += " enabled and may slightly affect performance:\r\n";
    if (profiling) {
        text += "\r\n    - API function profiling";
    }
    if (packetLogging) {
        text += "\r\n    - Communications packet logging";
    }
    return text;
}

DebugLog::DebugLog(const char *name, int backupLimitKb, bool loadsSettings)
    : name_(name),
      backupLimitBytes_(static_cast<long long>(backupLimitKb) << 10),
      loadsSettings_(loadsSettings),
      debugLogging_(loadsSettings ? 1 : 0) {
    StartClock();
    if (!loadsSettings_) {
        settingsLoaded_ = true;
    }
}

void DebugLog::EnsureSettings() {
    if (!settingsLoaded_.load(std::memory_order_acquire)) {
        platform::MutexLock lock(mutex_);
        LoadSettingsLocked();
    }
}

void DebugLog::LoadSettingsLocked() {
    if (settingsLoaded_.load(std::memory_order_relaxed) || settingsLoading_) {
        return;
    }
    settingsLoading_ = true;
    const char *section = name_.c_str();
    int format = ReadSetting(section, "Settings", 0);
    storedDebugLogging_ = ReadSetting(section, "DebugLogging", 1) != 0;
    debugLoggingOverridden_ = false;
    debugLogging_ = storedDebugLogging_;
    if (int forced = DebugLogOverride(); forced >= 0) {
        debugLogging_ = forced;
        debugLoggingOverridden_ = true;
    }
    appendDebugLog_ = ReadSetting(section, "AppendDebugLog", 0) != 0;
    useSystemDebugLog_ = ReadSetting(section, "UseSystemDebugLog", 0) != 0;
    profiling_ = ReadSetting(section, "Profiling", 0) != 0;
    packetLogging_ = ReadSetting(section, "PacketLogging", 0);
    // Not written back: a limit for deployments that need another one.
    long long limitKb = ReadSetting(section, "LogSizeLimitKB", static_cast<int>(kDefaultLogSizeLimitKb));
    logSizeLimitBytes_ = (limitKb < 16 ? 16 : limitKb) << 10;
    settingsDirty_ = format != 6;
    if (!isOpen_) {
        QueueTextLocked((std::string("DebugLogging is ") + EnabledText(debugLogging_)).c_str());
        QueueTextLocked((std::string("PacketLogging is ") + EnabledText(packetLogging_)).c_str());
        QueueTextLocked((std::string("Profiling is ") + EnabledText(profiling_)).c_str());
    }
    settingsLoading_ = false;
    settingsLoaded_.store(true, std::memory_order_release);
}

void DebugLog::WriteBackLocked() {
    if (!settingsDirty_) {
        return;
    }
    const char *section = name_.c_str();
    WriteSetting(section, "Settings", 6);
    // An override from the environment is not the user's setting: the file
    // keeps what it had.
    WriteSetting(section, "DebugLogging", debugLoggingOverridden_ ? storedDebugLogging_ : debugLogging_.load());
    WriteSetting(section, "AppendDebugLog", appendDebugLog_);
    WriteSetting(section, "UseSystemDebugLog", useSystemDebugLog_);
    WriteSetting(section, "Profiling", profiling_);
    WriteSetting(section, "PacketLogging", packetLogging_);
    settingsDirty_ = false;
}

bool DebugLog::MakePathsLocked() {
    if (pathsTried_) {
        return pathsMade_;
    }
    pathsTried_ = true;
    std::string documents = platform::DocumentsFolder();
    if (documents.empty()) {
        return false;
    }
    std::string folder = platform::JoinPath(platform::JoinPath(documents, "Quobrix"), "Logs");
    if (!platform::MakeFolders(folder)) {
        return false;
    }
    logFolder_ = folder;
    std::string base = platform::ExecutableBaseName() + " " + name_ + ".log";
    std::string logPath = platform::JoinPath(folder, base);
    backupPath_ = logPath + ".bak";
    std::string archive = platform::JoinPath(folder, "Archive");
    platform::MakeFolders(archive);
    archivePath_ = platform::JoinPath(archive, base + ".bak");

    std::string stem = logPath.substr(0, logPath.size() - 3);  // up to the last '.'
    int instance = 0;
    for (int i = 1; i <= kMaxInstances; ++i) {
        if (lockFile_.TryAcquire(stem + "lck" + std::to_string(i))) {
            instance = i;
            break;
        }
    }
    if (instance == 0) {
        return false;
    }
    instance_ = instance;
    if (instance > 1) {
        logPath = logPath.substr(0, logPath.size() - 4) + "_" + std::to_string(instance) + ".log";
    }
    logPath_ = logPath;
    pathsMade_ = true;
    return true;
}

void DebugLog::FirstOpenLocked() {
    if (firstOpenDone_) {
        return;
    }
    firstOpenDone_ = true;
    if (!MakePathsLocked()) {
        return;
    }
    BackUpLocked();
    if (profiling_ || packetLogging_) {
        warningPending_ = true;
    }
}

void DebugLog::BackUpLocked() {
    if (platform::FileSize(backupPath_) > backupLimitBytes_) {
        platform::RemoveFile(archivePath_);
        platform::RenameFile(backupPath_, archivePath_);
    }
    if (platform::FileSize(logPath_) < 0) {
        return;
    }
    // With no backup left, the log becomes it without being copied.
    if (!platform::PathExists(backupPath_) && platform::RenameFile(logPath_, backupPath_)) {
        return;
    }
    if (platform::AppendFileTo(logPath_, backupPath_)) {
        platform::RemoveFile(logPath_);
    }
}

void DebugLog::CloseFileLocked() {
    platform::CloseFile(fd_);
    fd_ = -1;
}

int DebugLog::OpenLocked() {
    if (!isOpen_ && !useSystemDebugLog_) {
        FirstOpenLocked();
    }
    int output = kNoOutput;
    if (useSystemDebugLog_) {
        output = kSystemOutput;
    } else if (pathsMade_) {
        // Now and then: is the file at the path still the one written here?
        // (Where a removal waits for the file to close, it is let go of.)
        if (fd_ >= 0 && ++writesSinceCheck_ >= kWritesBetweenChecks) {
            writesSinceCheck_ = 0;
            if (platform::RemovalWaitsForClose() || platform::FileSize(logPath_) != fileBytes_) {
                CloseFileLocked();
            }
        }
        if (fd_ < 0) {
            fd_ = platform::OpenAppend(logPath_);
            fileBytes_ = fd_ >= 0 ? platform::FileSize(logPath_) : 0;
            writesSinceCheck_ = 0;
        }
        output = fd_ >= 0 ? fd_ : kNoOutput;
    }
    if (!isOpen_ && output != kNoOutput) {
        isOpen_ = true;
        MakeStamp(stampText_);
        FlushLocked();
        WriteLocked(" \n", true);
        WriteBackLocked();
    }
    return output;
}

void DebugLog::WriteLocked(const char *text, bool stamped) { WriteLocked(text, std::strlen(text), stamped); }

int DebugLog::LineOutputSlowLocked() {
    if (!settingsLoaded_.load(std::memory_order_relaxed)) {
        LoadSettingsLocked();
    }
    // The profiler starts with the log's first write, which loads the
    // settings for the log's own part: the first call's start mark comes
    // before it.
    if (!firstWriteDone_.load(std::memory_order_relaxed)) {
        firstWriteDone_.store(true, std::memory_order_release);
    }
    if (closed_ || !debugLogging_ || suppressed_) {
        return kNoOutput;
    }
    if (isOpen_.load(std::memory_order_relaxed) && fd_ >= 0 && !useSystemDebugLog_.load(std::memory_order_relaxed) &&
        writesSinceCheck_ + 1 < kWritesBetweenChecks) {
        ++writesSinceCheck_;  // OpenLocked's way for an open file between its checks
        return fd_;
    }
    return OpenLocked();
}

void DebugLog::WriteToFileLocked(int output, const char *line, size_t used) {
    if (!platform::WriteTo(output, line, used)) {
        CloseFileLocked();  // opened again for the next line
        return;
    }
    fileBytes_ += static_cast<long long>(used);
    if (fileBytes_ > logSizeLimitBytes_) {
        CloseFileLocked();
        BackUpLocked();
    }
}

void DebugLog::WriteLocked(const char *text, size_t length, bool stamped) {
    int output = LineOutputLocked();
    if (output == kNoOutput) {
        return;
    }
    // Lines are made in place; a longer client text in a string of its own.
    char buffer[kStampSize + kLineSize + 4];
    std::string longLine;
    char *line = buffer;
    if (length > kLineSize) {
        longLine.resize(kStampSize + length + 4);
        line = longLine.data();
    }
    size_t used = 0;
    if (stamped) {
        used = PutStamp(line);
        line[used++] = ' ';
    }
    std::memcpy(line + used, text, length);
    used += length;
    if (output == kSystemOutput) {
        if (used + 2 >= kLineSize) {
            used = kLineSize - 3;
        }
        line[used++] = '\r';
        line[used++] = '\n';
        line[used] = 0;
        platform::DebugOutput(line);
        return;
    }
    WriteToFileLocked(output, line, used);
}

void DebugLog::WriteVLocked(const char *format, va_list args) {
    char line[kLineSize];
    FormatLine(line, format, args);
    WriteLocked(line, true);
}

void DebugLog::WriteTextLocked(const char *text) { WriteLocked(text, true); }

void DebugLog::QueueTextLocked(const char *text) {
    LoadSettingsLocked();
    if (!debugLogging_ || suppressed_ || queue_.size() >= kMaxQueued) {
        return;
    }
    char stamp[kStampSize];
    MakeStamp(stamp);
    queue_.push_back(std::string(stamp) + " " + text + "\n");
}

void DebugLog::QueueVLocked(bool elapsed, const char *format, va_list args) {
    LoadSettingsLocked();
    if (!debugLogging_ || suppressed_ || queue_.size() >= kMaxQueued) {
        return;
    }
    char prefix[kStampSize];
    if (elapsed) {
        platform::ClassicLocaleScope classic;
        std::snprintf(prefix, sizeof prefix, "%10.04f ", ElapsedSeconds());
    } else {
        MakeStamp(prefix);
        std::strncat(prefix, " ", sizeof prefix - std::strlen(prefix) - 1);
    }
    char text[kLineSize];
    FormatLine(text, format, args);
    queue_.push_back(std::string(prefix) + text + "\n");
}

void DebugLog::FlushLocked() {
    std::vector<std::string> lines;
    lines.swap(queue_);
    for (const std::string &line : lines) {
        WriteLocked(line.c_str(), false);
    }
}

void DebugLog::AfterUnlock(platform::MutexLock<platform::Mutex> &lock) {
    if (!warningPending_) {
        lock.Unlock();
        return;
    }
    bool warn = warningPending_;
    warningPending_ = false;
    bool profiling = profiling_ != 0;
    bool packetLogging = packetLogging_ != 0;
    lock.Unlock();
    if (warn) {
        platform::Ask("Quobrix Performance Warning", PerformanceWarningText(profiling, packetLogging),
                      platform::PromptButtons::Ok, platform::PromptKind::Warning);
    }
}

void DebugLog::Write(const char *text, bool stamped) {
    platform::MutexLock lock(mutex_);
    WriteLocked(text ? text : "", stamped);
    AfterUnlock(lock);
}

void DebugLog::Write(const char *text, size_t length, bool stamped) {
    platform::MutexLock lock(mutex_);
    WriteLocked(text, length, stamped);
    if (warningPending_) {
        AfterUnlock(lock);
    }
}

void DebugLog::WriteBefore(char *text, size_t length, bool blankFirst) {
    platform::MutexLock lock(mutex_);
    int output = LineOutputLocked();
    if (output == kNoOutput) {
        AfterWriteLocked(lock);
        return;
    }
    if (output == kSystemOutput) {
        // The debugger output takes one line a message.
        if (blankFirst) {
            WriteLocked("\n", 1, true);
        }
        WriteLocked(text, length, true);
        AfterWriteLocked(lock);
        return;
    }
    // "<stamp> \n<stamp> <text>" or "<stamp> <text>", put together before
    // the text; both stamps are of the same millisecond.
    text[-1] = ' ';
    char *start = PutStampBefore(text - 1);
    if (blankFirst) {
        // The same stamp again: its whole buffer, copies of a known size.
        char stamp[kStampSize];
        std::memcpy(stamp, text - 1 - kStampSize, kStampSize);
        size_t stampLength = static_cast<size_t>(text - 1 - start);
        start[-1] = '\n';
        start[-2] = ' ';
        std::memcpy(start - 2 - kStampSize, stamp, kStampSize);
        start -= 2 + stampLength;
    }
    WriteToFileLocked(output, start, static_cast<size_t>(text + length - start));
    AfterWriteLocked(lock);
}

void DebugLog::WriteV(const char *format, va_list args) {
    platform::MutexLock lock(mutex_);
    WriteVLocked(format, args);
    AfterUnlock(lock);
}

void DebugLog::WriteF(const char *format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void DebugLog::WriteLineF(const char *format, ...) {
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    int n = FormatTextV(text, sizeof text - 1, format, args);
    va_end(args);
    if (n < 0) {
        text[0] = 0;
    }
    std::strcat(text, "\n");
    Write(text, true);
}

void DebugLog::QueueV(bool elapsed, const char *format, va_list args) {
    platform::MutexLock lock(mutex_);
    QueueVLocked(elapsed, format, args);
}

void DebugLog::Queue(bool elapsed, const char *format, ...) {
    va_list args;
    va_start(args, format);
    QueueV(elapsed, format, args);
    va_end(args);
}

void DebugLog::Flush() {
    platform::MutexLock lock(mutex_);
    FlushLocked();
    AfterUnlock(lock);
}

int DebugLog::EnableLogging() {
    platform::MutexLock lock(mutex_);
    LoadSettingsLocked();
    int old = debugLogging_.exchange(1);
    if (!old) {
        if (isOpen_) {
            WriteTextLocked("Logging enabled.\n");
        } else {
            QueueTextLocked("Logging enabled.");
        }
    }
    AfterUnlock(lock);
    return old;
}

int DebugLog::DisableLogging() {
    platform::MutexLock lock(mutex_);
    LoadSettingsLocked();
    return debugLogging_.exchange(0);
}

int DebugLog::SetSuppressed(int flag) { return suppressed_.exchange(flag); }

int DebugLog::SetPacketLogging(int value) {
    platform::MutexLock lock(mutex_);
    LoadSettingsLocked();
    int old = packetLogging_;
    if (value != -1) {
        int now = value != 0;
        packetLogging_ = now;
        if ((old != 0) != (now != 0)) {
            std::string text = std::string("Packet logging ") + (now ? "enabled" : "disabled") + ".";
            if (isOpen_) {
                WriteTextLocked((text + "\n").c_str());
            } else {
                QueueTextLocked(text.c_str());
            }
        }
    }
    AfterUnlock(lock);
    return old;
}

bool DebugLog::IsLogging() {
    EnsureSettings();
    return debugLogging_ != 0;
}

std::string DebugLog::LogFolder() const {
    platform::MutexLock lock(mutex_);
    return logFolder_;
}

std::string DebugLog::LogPath() const {
    platform::MutexLock lock(mutex_);
    return logPath_;
}

int DebugLog::Instance() const {
    platform::MutexLock lock(mutex_);
    return instance_;
}

double DebugLog::CurrentMark() const {
    const ProfileMark &mark = profileMark;
    return mark.owner == this && mark.generation == profileGeneration_.load() ? mark.start : 0;
}

double DebugLog::ProfileStart(double t) {
    // The mark does not load the settings: it is taken before the first
    // call's trace does, so with profiling on in the settings only later
    // calls are timed.
    if (firstWriteDone_.load(std::memory_order_acquire) && profiling_) {
        profileMark = {this, profileGeneration_.load(), t != 0 ? t : ElapsedSeconds()};
    }
    return CurrentMark();
}

void DebugLog::ProfileStop(const char *message) {
    double start = CurrentMark();
    if (start <= 0) {
        return;
    }
    double et = (ElapsedSeconds() - start) * 1000;
    if (message && *message) {
        WriteF("MSG: %s (ET=%10.05f ms.)\n", message, et);
    } else {
        WriteF("  Elapsed time: %10.05f ms.\n", et);
    }
}

int DebugLog::SetProfiling(int flag) {
    EnsureSettings();
    // Kept as given: the next call returns it as the previous flag.
    int old = profiling_.exchange(flag);
    profileGeneration_.fetch_add(1);  // every thread's start mark is cleared
    return old;
}

bool DebugLog::WritableAtUnload() const {
    if (!platform::ProcessEnding()) {
        return true;
    }
    // No other thread runs now: a lock that is free stays free.
    if (!mutex_.try_lock()) {
        return false;
    }
    mutex_.unlock();
    return true;
}

void DebugLog::Close() {
    if (!WritableAtUnload()) {
        return;
    }
    platform::MutexLock lock(mutex_);
    if (closed_) {
        return;
    }
    if (isOpen_) {
        MakeStamp(stampText_);
        char line[kLineSize];
        std::snprintf(line, sizeof line, "##################### SESSION END  %s #####################\n", stampText_);
        WriteLocked(line, true);
    }
    closed_ = true;
    CloseFileLocked();
    lockFile_.Release();
    WriteBackLocked();
}

DebugLog &ApiLog() { return TheDiagState().apiLog; }

DebugLog &HidLog() { return TheDiagState().hidLog; }

}  // namespace qbx::diag
