/*
 * Runs a named test scenario in a process of its own. The running test binary is linked or copied
 * under another program name and started with the scenario's name in an environment variable,
 * which makes the new process register one extra test that runs the scenario and exits. Two pipes
 * join parent and child: the child can write "ready" and block until its input ends, and Finish
 * closes that input, drains the output and collects the exit status. Standard error goes to a file
 * under the home folder. The Windows and POSIX halves follow the same protocol.
 */
#include "support/ClientProcess.h"

#ifdef _WIN32
#  include "platform/windows/Win32.h"
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/TestSystem.h"

#ifndef _WIN32
extern char **environ;
#endif

namespace qbx::test {
namespace {

constexpr const char *kScenarioVariable = "QBX_TEST_CLIENT_SCENARIO";

// A function-local static, made on first use: registrations can run while static objects are being
// set up, in an order that differs between source files.
std::map<std::string, ClientScenario> &Scenarios() {
    static std::map<std::string, ClientScenario> scenarios;
    return scenarios;
}

class ScenarioTest : public ::testing::Test {
public:
    explicit ScenarioTest(ClientScenario scenario) : scenario_(scenario) {}
    void TestBody() override {
        // The exit below skips the rest of the test runner, so recorded assertion failures are
        // turned into the exit status here: 1 with a failure, 0 without.
        scenario_();
        std::fflush(nullptr);
        // Ends here, so that the library unloads as in any client: the
        // static objects are destroyed on the way out.
        std::exit(HasFailure() ? 1 : 0);
    }

private:
    ClientScenario scenario_;
};

// In a client process, the only test is its scenario.
[[maybe_unused]] const bool registered = [] {
    // Evaluated during static initialization. Without the variable, as in an ordinary test run,
    // nothing is registered.
    const char *name = std::getenv(kScenarioVariable);
    if (!name) {
        return false;
    }
    ::testing::RegisterTest("ClientProcess", "Run", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test * {
        // The scenario is looked up when the test is created, not when it is registered, because
        // scenarios of other source files may not be in the map yet at that point. An unknown name
        // exits with 2, which keeps it apart from a failed assertion.
        const char *wanted = std::getenv(kScenarioVariable);
        auto found = Scenarios().find(wanted ? wanted : "");
        if (found == Scenarios().end()) {
            std::fprintf(stderr, "no client scenario %s\n", wanted ? wanted : "");
            std::exit(2);
        }
        return new ScenarioTest(found->second);
    });
    return true;
}();

// The client's whole environment: this process's, with the user folders
// under home, the scenario and the extra variables.
std::map<std::string, std::string> ClientEnvironment(const std::map<std::string, std::string> &current,
                                                     const std::string &home, const std::string &scenario,
                                                     const std::map<std::string, std::string> &environment) {
    // The layers are applied in rising priority, so a variable in environment wins over the same
    // key from the user folders or from this process.
    std::map<std::string, std::string> variables = current;
    for (const auto &[key, value] : UserFolderEnvironment(home)) {
        variables[key] = value;
    }
    variables[kScenarioVariable] = scenario;
    for (const auto &[key, value] : environment) {
        variables[key] = value;
    }
    return variables;
}

#ifdef _WIN32

namespace win32 = platform::win32;

// Gives the path of a copy of this executable in home\bin, or an empty string when it cannot be
// made. The name "tool" becomes tool.exe, while "Tool.EXE" stays as it is; the length is tested
// first so that the suffix pointer never starts before the string.
std::string LinkedProgram(const std::string &home, std::string exeName) {
    std::string folder = home + "\\bin";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (exeName.size() < 4 || _stricmp(exeName.c_str() + exeName.size() - 4, ".exe") != 0) {
        exeName += ".exe";
    }
    std::string path = folder + "\\" + exeName;
    // A file already there is used again as it is, so clients with the same home and name share
    // one copy.
    if (GetFileAttributesW(win32::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return path;
    }
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    // A result equal to the buffer size means that the path was cut short, so it counts as a
    // failure too.
    if (n == 0 || n >= MAX_PATH * 4) {
        return "";
    }
    return CopyFileW(self, win32::Widen(path).c_str(), TRUE) ? path : "";
}

// Variable names are not case-sensitive here: the given spelling replaces
// any other.
std::map<std::string, std::string> CurrentEnvironment() {
    std::map<std::string, std::string> variables;
    wchar_t *block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one; each step skips an
    // entry and its terminator.
    for (const wchar_t *e = block; e && *e; e += wcslen(e) + 1) {
        std::string entry = win32::Narrow(e);
        size_t equals = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
        if (equals != std::string::npos && entry[0] != '=') {
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    FreeEnvironmentStringsW(block);
    return variables;
}

// Builds the block CreateProcessW takes. Keying by the upper-case name merges different spellings
// of one variable and leaves the entries sorted by name, while each entry keeps its own spelling.
std::wstring EnvironmentBlock(const std::map<std::string, std::string> &variables) {
    std::map<std::wstring, std::wstring> byUpperName;
    for (const auto &[key, value] : variables) {
        std::wstring name = win32::Widen(key);
        std::wstring upper = name;
        for (wchar_t &c : upper) {
            c = static_cast<wchar_t>(towupper(c));
        }
        byUpperName.erase(upper);
        // An empty value removes the variable here; the POSIX half passes it on as "NAME=".
        if (!value.empty()) {
            byUpperName[upper] = name + L"=" + win32::Widen(value);
        }
    }
    std::wstring block;
    for (const auto &[upper, entry] : byUpperName) {
        block += entry;
        block.push_back(L'\0');
    }
    // A second null after the last entry's own ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
    block.push_back(L'\0');
    return block;
}

#else

std::string LinkedProgram(const std::string &home, const std::string &exeName) {
    std::string folder = home + "/bin";
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + exeName;
    if (access(path.c_str(), X_OK) == 0) {
        return path;
    }
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the null added
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = 0;
    // A hard link costs no copying and, unlike a symbolic link, lets the child's /proc/self/exe
    // show the new name. It fails across file systems, for instance, and then the binary is copied
    // and made executable.
    if (link(self, path.c_str()) != 0) {
        std::error_code error;
        std::filesystem::copy_file(self, path, error);
        chmod(path.c_str(), 0755);
    }
    return path;
}

std::map<std::string, std::string> CurrentEnvironment() {
    std::map<std::string, std::string> variables;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // The first '=' ends the name, so "A=b=c" gives A the value "b=c".
        size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    return variables;
}

#endif

}  // namespace

ClientScenarioRegistration::ClientScenarioRegistration(const char *name, ClientScenario scenario) {
    // A later registration under the same name replaces the earlier one.
    Scenarios()[name] = scenario;
}

#ifdef _WIN32

void SignalReadyAndWait() {
    // Straight to the handle after what the C runtime holds: its buffer of a
    // pipe is not always written out by fflush.
    std::fflush(stdout);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c;
    DWORD n = 0;
    // Bytes received are dropped. The loop ends once the parent's end of the pipe is closed, by
    // CloseToChild or by the parent's own exit.
    while (ReadFile(input, &c, 1, &n, nullptr) && n > 0) {
    }
}

// process_ and the two pipe ends are assigned only after a successful start; each earlier return
// closes the handles opened so far.
ClientProcess::ClientProcess(const std::string &home, const std::string &exeName, const std::string &scenario,
                             const std::map<std::string, std::string> &environment) {
    std::string program = LinkedProgram(home, exeName);
    errorPath_ = home + "\\" + exeName + "." + scenario + ".stderr";
    if (program.empty()) {
        return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherited, 0)) {
        return;
    }
    if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
        CloseHandle(inputRead);
        CloseHandle(inputWrite);
        return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    // A child holding its own copy of inputWrite would keep its input open after the parent closed
    // its end, and SignalReadyAndWait would not return.
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE errorFile =
        CreateFileW(win32::Widen(errorPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    std::wstring block = EnvironmentBlock(ClientEnvironment(CurrentEnvironment(), home, scenario, environment));
    // CreateProcessW may write to the command line, so it is passed from a local, modifiable
    // string. The filter limits the child to its scenario test.
    std::wstring commandLine = L"\"" + win32::Widen(program) + L"\" --gtest_filter=ClientProcess.Run";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    // If the error file cannot be created, errors go down the output pipe instead, and ErrorOutput
    // still includes them through output_.
    startup.hStdError = errorFile != INVALID_HANDLE_VALUE ? errorFile : outputWrite;
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(win32::Widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    // The parent must give up its copies of the child's ends: with outputWrite still open here,
    // reading the child's output would never reach an end.
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    if (errorFile != INVALID_HANDLE_VALUE) {
        CloseHandle(errorFile);
    }
    if (!started) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), win32::ErrorText(GetLastError()).c_str());
        CloseHandle(inputWrite);
        CloseHandle(outputRead);
        return;
    }
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    toChild_ = reinterpret_cast<intptr_t>(inputWrite);
    fromChild_ = reinterpret_cast<intptr_t>(outputRead);
}

// Closing this end is what tells a waiting child to go on. kNone marks it closed, so a further
// call does nothing.
void ClientProcess::CloseToChild() {
    if (toChild_ != kNone) {
        CloseHandle(reinterpret_cast<HANDLE>(toChild_));
        toChild_ = kNone;
    }
}

void ClientProcess::CloseFromChild() {
    if (fromChild_ != kNone) {
        CloseHandle(reinterpret_cast<HANDLE>(fromChild_));
        fromChild_ = kNone;
    }
}

// Blocks until the last six bytes read are "ready\n", so text printed before it, such as the test
// runner's banner, does no harm. Reading one byte at a time leaves everything after the line in
// the pipe for Finish. Returns false if the output ends first.
bool ClientProcess::WaitReady() {
    std::string seen;
    char c;
    DWORD n = 0;
    while (fromChild_ != kNone) {
        if (!ReadFile(reinterpret_cast<HANDLE>(fromChild_), &c, 1, &n, nullptr) || n == 0) {
            return false;
        }
        seen.push_back(c);
        output_.push_back(c);
        if (seen.size() >= 6 && seen.compare(seen.size() - 6, 6, "ready\n") == 0) {
            return true;
        }
    }
    return false;
}

// The order matters: the input is closed first so that a waiting child can continue, then the
// output is drained, then the exit is awaited. Once the process has been collected, a further call
// returns the stored status.
int ClientProcess::Finish() {
    if (process_ == kNone) {
        return status_;
    }
    CloseToChild();
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    // Its output up to its end, so that it never blocks on a full pipe. The
    // pipe ends when the client and every process it started have gone.
    char piece[4096];
    DWORD n = 0;
    while (fromChild_ != kNone && ReadFile(reinterpret_cast<HANDLE>(fromChild_), piece, sizeof piece, &n, nullptr) &&
           n > 0) {
        output_.append(piece, n);
    }
    DWORD code = 0;
    // The two minutes start only after the output has ended. A client stopped this way reports -1,
    // not the 3 given to TerminateProcess.
    if (WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "client did not end within two minutes: ended\n");
        TerminateProcess(process, 3);
        WaitForSingleObject(process, 10000);
        status_ = -1;
    } else {
        // The unsigned code is cast to int, so an access violation, 0xC0000005, shows as
        // -1073741819.
        status_ = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    }
    CloseHandle(process);
    process_ = kNone;
    CloseFromChild();
    return status_;
}

// Runs a program to its end with this process's environment plus the given variables. Its standard
// output replaces *output and its errors go to this process's standard error. Returns the exit
// code, or -1 if it could not be started or did not end in time.
int RunProgram(const std::string &program, const std::vector<std::string> &arguments,
               const std::map<std::string, std::string> &environment, std::string *output) {
    std::map<std::string, std::string> variables = CurrentEnvironment();
    for (const auto &[key, value] : environment) {
        variables[key] = value;
    }
    std::wstring block = EnvironmentBlock(variables);
    std::wstring commandLine = L"\"" + win32::Widen(program) + L"\"";
    for (const std::string &argument : arguments) {
        // The quotes keep an argument that contains spaces in one piece.
        commandLine += L" \"" + win32::Widen(argument) + L"\"";
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
        return -1;
    }
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = outputWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(win32::Widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    // As in the constructor above, the read loop below could not end while this process held a
    // write end.
    CloseHandle(outputWrite);
    if (!started) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), win32::ErrorText(GetLastError()).c_str());
        CloseHandle(outputRead);
        return -1;
    }
    CloseHandle(info.hThread);
    char piece[4096];
    DWORD n = 0;
    output->clear();
    while (ReadFile(outputRead, piece, sizeof piece, &n, nullptr) && n > 0) {
        output->append(piece, n);
    }
    CloseHandle(outputRead);
    int status = -1;
    DWORD code = 0;
    // The wait begins after the output has closed. On a timeout status keeps its -1 and the
    // program is terminated.
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code)) {
        status = static_cast<int>(code);
    } else {
        TerminateProcess(info.hProcess, 3);
    }
    CloseHandle(info.hProcess);
    return status;
}

#else

void SignalReadyAndWait() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // errno is looked at only after a failed read: a stale EINTR must not
    // keep the client waiting after the test closed its input.
    char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        break;
    }
}

ClientProcess::ClientProcess(const std::string &home, const std::string &exeName, const std::string &scenario,
                             const std::map<std::string, std::string> &environment) {
    std::string program = LinkedProgram(home, exeName);
    errorPath_ = home + "/" + exeName + "." + scenario + ".stderr";
    int input[2];
    int output[2];
    // With O_CLOEXEC the child loses all four original descriptors when it starts the program and
    // keeps only the copies made by dup2, which do not carry the flag. So it cannot hold its own
    // input open.
    if (program.empty() || pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }

    std::vector<std::string> entries;
    for (const auto &[key, value] : ClientEnvironment(CurrentEnvironment(), home, scenario, environment)) {
        entries.push_back(key + "=" + value);
    }
    std::vector<char *> envp;
    // Pointers are taken only once entries is complete, since a growing vector may move its
    // strings. Both entries and filter must outlive the spawn call.
    for (std::string &entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=ClientProcess.Run";
    std::vector<char *> argv = {program.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns its error code directly and does not report through errno. On failure
    // the parent's two pipe ends are closed as well, and no member is set.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. Keeping output[1] open here would stop the reads in
    // WaitReady and Finish from ever seeing the end of the output.
    close(input[0]);
    close(output[1]);
    if (rc != 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    process_ = pid;
    toChild_ = input[1];
    fromChild_ = output[0];
}

void ClientProcess::CloseToChild() {
    if (toChild_ != kNone) {
        close(static_cast<int>(toChild_));
        toChild_ = kNone;
    }
}

void ClientProcess::CloseFromChild() {
    if (fromChild_ != kNone) {
        close(static_cast<int>(fromChild_));
        fromChild_ = kNone;
    }
}

// Matches the end of what was read so far, one byte at a time, as the Windows half does. An
// interrupted read is repeated; an end of the output or another error gives false.
bool ClientProcess::WaitReady() {
    std::string seen;
    char c;
    while (fromChild_ != kNone) {
        ssize_t n = read(static_cast<int>(fromChild_), &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        seen.push_back(c);
        output_.push_back(c);
        if (seen.size() >= 6 && seen.compare(seen.size() - 6, 6, "ready\n") == 0) {
            return true;
        }
    }
    return false;
}

int ClientProcess::Finish() {
    if (process_ == kNone) {
        return status_;
    }
    CloseToChild();
    // Its output up to its end, so that it never blocks on a full pipe.
    char piece[4096];
    // The end comes when no process holds the write end any more, which includes processes the
    // client started and left running with its output.
    while (fromChild_ != kNone) {
        ssize_t n = read(static_cast<int>(fromChild_), piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output_.append(piece, static_cast<size_t>(n));
    }
    int status = 0;
    // Collects the child so that no zombie remains. There is no time limit on this side; only an
    // interruption by a signal repeats the call.
    while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    process_ = kNone;
    CloseFromChild();
    // An exit with 2 gives 2, while a client killed by a signal gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

#endif

ClientProcess::~ClientProcess() {
    // A client nobody finished is still released and waited for here, so destruction can block as
    // long as Finish does; its status is dropped.
    if (process_ != kNone) {
        Finish();
    }
}

// The error file comes first, then the standard output collected so far, so the text is complete
// only after Finish. A file that cannot be opened adds nothing.
std::string ClientProcess::ErrorOutput() const {
    std::ifstream in(errorPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str() + output_;
}

int RunClient(const std::string &home, const std::string &exeName, const std::string &scenario,
              const std::map<std::string, std::string> &environment, std::string *errorOutput) {
    ClientProcess client(home, exeName, scenario, environment);
    // Finish comes before ErrorOutput so that both streams are complete. It also closes the
    // client's input at once, so a scenario that calls SignalReadyAndWait is not held up.
    int status = client.Finish();
    std::string text = client.ErrorOutput();
    if (status != 0) {
        std::fprintf(stderr, "client %s (%s) ended with %d:\n%s\n", exeName.c_str(), scenario.c_str(), status,
                     text.c_str());
    }
    // The text is optional for the caller; a null pointer skips it.
    if (errorOutput) {
        *errorOutput = text;
    }
    return status;
}

}  // namespace qbx::test
