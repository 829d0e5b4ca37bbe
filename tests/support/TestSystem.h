// What the suites need of the operating system, in one place: environment
// variables, temporary folders, the process id, and where the library puts
// its user folders under a test home. Everything else in the suites stays
// portable.
#pragma once

#include <map>
#include <string>

namespace qbx::test {

// Sets (or, for UnsetEnv, removes) a variable of this process, as the
// library and the programs it starts see it.
void SetEnv(const std::string &name, const std::string &value);
void UnsetEnv(const std::string &name);
// The variable's value; empty when it is not set.
std::string GetEnv(const std::string &name);

// The system's folder for temporary files, without a trailing separator.
std::string TempFolder();
// A new folder named prefix-<unique> in TempFolder(); empty when none could
// be made.
std::string MakeTempFolder(const std::string &prefix);
// The same in another folder.
std::string MakeTempFolderIn(const std::string &parent, const std::string &prefix);
long ProcessId();
// This process's threads, those of them with the given name, and its open
// descriptors (handles on Windows), for tests that look for leaks.
int ThreadCount();
int ThreadsNamed(const std::string &name);
int OpenHandleCount();

// A watchdog for client processes: after the given seconds the process is
// ended abnormally (its parent sees no normal exit status of 0).
void EndProcessAfter(unsigned seconds);

#ifdef _WIN32
// A global atom every process of the session sees, until deleted.
unsigned short AddGlobalAtom(const std::string &name);
void DeleteGlobalAtom(unsigned short atom);
#endif

// C runtime descriptors, for the parts of the library that take them: a
// pipe (read end first; true when made), a file made empty for writing (-1
// when it cannot be), a write of the whole text, and closing.
bool MakePipe(int ends[2]);
int CreateForWriting(const std::string &path);
bool WriteAll(int fd, const std::string &text);
void CloseDescriptor(int fd);

// The variables that point the library's user folders into home, for this
// process (PointUserFoldersAt) or for a client it starts.
std::map<std::string, std::string> UserFolderEnvironment(const std::string &home);
void PointUserFoldersAt(const std::string &home);
// Where the library keeps its settings (the local application data folder)
// and its logs (the documents folder) once pointed at home.
std::string LocalDataFolderUnder(const std::string &home);
std::string DocumentsFolderUnder(const std::string &home);
// The variable of UserFolderEnvironment that names the documents folder.
std::string DocumentsFolderVariable();

// The path with the platform's separators and no "." or ".." parts, for
// comparing paths the library reports with paths a test puts together.
std::string NativePath(const std::string &path);

}  // namespace qbx::test
