/*
 * Routes the tool's results to standard output or to a named file and reports failed writes as
 * ToolError. PrepareStandardStreams has to run before results are written or an OutputFile is
 * made, since it may replace the stream they share. An OutputFile borrows that stream for an empty
 * path or "-" and otherwise owns the file it opens. Callers write and then Commit; without Commit
 * the destructor treats an owned file as incomplete, removes or renames it and leaves a note in
 * Afterwords.
 */
#include "qbx_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qbx_common.h"

namespace qbx::tool {
namespace {

bool stdoutClosed = false;
FILE *results = stdout;  // where the tool's results go

}  // namespace

void PrepareStandardStreams(bool json) {
    // A closed standard output falls through to the check below, in JSON mode too.
    if (json && ::fcntl(STDOUT_FILENO, F_GETFD) != -1) {
        // JSON only on standard output: the tool writes its results to a
        // copy of it, and whatever else prints there goes to standard error.
        int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        FILE *file = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
        if (file) {
            results = file;
            // Text still in the buffer must leave before descriptor 1 is redirected, or it would
            // end up on standard error.
            std::fflush(stdout);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
        return;
    }
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        stdoutClosed = true;
        // Hold the descriptor, or the next file opened would take its place
        // and receive the results meant for standard output.
        int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // open returns the lowest free descriptor. That is already 1 unless standard input is
        // closed too; then it is 0 and has to be moved.
        if (fd >= 0 && fd != STDOUT_FILENO) {
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
    }
}

std::vector<std::string> &Afterwords() {
    static std::vector<std::string> lines;
    return lines;
}

void WriteFailed(const std::string &what, int error) {
    throw ToolError(kExitDevice, "cannot write " + what + ": " + std::strerror(error));
}

void WriteStdout(const std::string &text) {
    if (stdoutClosed) {
        WriteFailed("standard output", EBADF);
    }
    // Cleared so that an old error is not reported; if the failure sets none, EIO stands in.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), results) != text.size() || std::ferror(results)) {
        WriteFailed("standard output", errno ? errno : EIO);
    }
}

void FlushStdout() {
    if (stdoutClosed) {
        return;  // nothing was written (a write would have failed)
    }
    errno = 0;
    if (std::fflush(results) != 0 || std::ferror(results)) {
        int error = errno ? errno : EIO;
        // The stream's error mark would otherwise make every later flush fail again.
        std::clearerr(results);
        WriteFailed("standard output", error);
    }
}

OutputFile::OutputFile(const std::string &path, bool binary) : path_(path) {
    if (path.empty() || path == "-") {
        path_ = "standard output";
        file_ = results;
        if (stdoutClosed) {
            WriteFailed(path_, EBADF);
        }
        return;
    }
    file_ = std::fopen(path.c_str(), binary ? "wb" : "w");
    if (!file_) {
        WriteFailed(path, errno);
    }
}

OutputFile::~OutputFile() {
    // Nothing to do after a Commit, for the borrowed stream, or once Commit has closed the file.
    if (committed_ || file_ == results || !file_) {
        return;
    }
    std::fclose(file_);
    // A file whose own writing failed is deleted. If the work stopped for another reason, the data
    // is good as far as it goes, so dump.bin becomes dump.bin.partial.
    if (writeFailed_) {
        std::remove(path_.c_str());
        Afterwords().push_back("the incomplete " + path_ + " was removed");
    } else {
        std::string partial = path_ + ".partial";
        if (std::rename(path_.c_str(), partial.c_str()) == 0) {
            Afterwords().push_back("what arrived is kept in " + partial);
        } else {
            Afterwords().push_back(path_ + " is incomplete");
        }
    }
}

void OutputFile::Write(const void *data, size_t size) {
    if (file_ == results) {
        WriteStdout(std::string(static_cast<const char *>(data), size));
        return;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size || std::ferror(file_)) {
        writeFailed_ = true;
        WriteFailed(path_, errno ? errno : EIO);
    }
}

void OutputFile::Flush() {
    if (file_ == results) {
        FlushStdout();
        return;
    }
    errno = 0;
    if (std::fflush(file_) != 0) {
        writeFailed_ = true;
        WriteFailed(path_, errno ? errno : EIO);
    }
}

void OutputFile::Commit() {
    // Flushing first lets a write error surface while file_ is still set, so the destructor does
    // the cleanup.
    Flush();
    if (file_ == results) {
        committed_ = true;
        return;
    }
    errno = 0;
    int closed = std::fclose(file_);
    // fclose releases the stream even when it fails, so the pointer is dropped to prevent a second
    // close. The destructor then skips this file, which is why the removal is repeated below.
    file_ = nullptr;
    if (closed != 0) {
        writeFailed_ = true;
        int error = errno ? errno : EIO;
        std::remove(path_.c_str());
        Afterwords().push_back("the incomplete " + path_ + " was removed");
        WriteFailed(path_, error);
    }
    committed_ = true;
}

}  // namespace qbx::tool
