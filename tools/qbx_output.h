// Where the tool's results go: standard output and output files, every write
// checked. A write that fails ends the command with exit status 1 and says
// what could not be written and why; an output file left unfinished is
// removed (its writing failed) or kept under FILE.partial (the data stopped
// coming), and the error message says which.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qbx::tool {

// Called first in main: a standard output that is closed is remembered (and
// its descriptor kept from files opened later), so that results written to
// it fail instead of vanishing. Under --json (json true) only the tool's
// results reach standard output: other lines printed there by the library go
// to standard error.
void PrepareStandardStreams(bool json);
// Writes text to standard output (buffered); ends the command on failure.
void WriteStdout(const std::string &text);
// Flushes standard output; ends the command on failure.
void FlushStdout();

// Lines to print after the error that ended the command (what became of an
// unfinished file).
std::vector<std::string> &Afterwords();

// The message of a failed write to what (a path, or "standard output").
[[noreturn]] void WriteFailed(const std::string &what, int error);

class OutputFile {
public:
    // path "" or "-": standard output.
    OutputFile(const std::string &path, bool binary);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void Write(const void *data, size_t size);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Flush();
    // The output is complete: flushed and closed, every error reported.
    void Commit();
    bool IsStdout() const { return path_ == "standard output"; }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
    FILE *file_ = nullptr;
    bool committed_ = false;
    bool writeFailed_ = false;
};

}  // namespace qbx::tool
