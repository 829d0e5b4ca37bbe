// A fresh client process for tests of process-wide state (the debug log,
// the packet log, the settings read at start-up): the test program runs
// itself again under another executable name and runs one named scenario
// there, with the library loaded anew, and ends (unloading the library).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qbx::test {

// A scenario returns nothing; gtest assertions in it fail the client, whose
// exit status the test then sees. Registered at static initialisation:
//
//     QBX_CLIENT_SCENARIO(WritesOneLine) { qbxLogComment("x"); }
using ClientScenario = void (*)();
struct ClientScenarioRegistration {
    ClientScenarioRegistration(const char *name, ClientScenario scenario);
};
#define QBX_CLIENT_SCENARIO(name)                                                  \
  static void name();                                                              \
  static ::qbx::test::ClientScenarioRegistration name##Registration(#name, &name); \
  static void name()

// In a scenario: tells the test that the client is ready (a line on its
// standard output), then waits until the test lets it end (standard input
// closed).
void SignalReadyAndWait();

class ClientProcess {
public:
    // Starts executable exeName (a link to, or copy of, this test program in
    // home/bin; on Windows ".exe" is added to a name without it) running
    // scenario, with the user folders under home (UserFolderEnvironment) and
    // the extra environment given (an empty value removes the variable).
    ClientProcess(const std::string &home, const std::string &exeName, const std::string &scenario,
                  const std::map<std::string, std::string> &environment = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess &) = delete;
    ClientProcess &operator=(const ClientProcess &) = delete;

    bool Started() const { return process_ != kNone; }
    // Blocks until the scenario called SignalReadyAndWait (false when the
    // client ended first).
    bool WaitReady();
    // Lets the client end and waits for it (two minutes at most, then it is
    // ended): its exit status, -1 when it did not end normally.
    int Finish();
    // What the client wrote to standard error, then to standard output
    // (complete after Finish).
    std::string ErrorOutput() const;

private:
    // A process id and descriptors, or a process handle and pipe handles.
    static constexpr intptr_t kNone = -1;
    void CloseToChild();
    void CloseFromChild();
    intptr_t process_ = kNone;
    intptr_t toChild_ = kNone;
    intptr_t fromChild_ = kNone;
    std::string errorPath_;
    std::string output_;
    int status_ = -1;
};

// Runs a scenario to its end; its exit status.
int RunClient(const std::string &home, const std::string &exeName, const std::string &scenario,
              const std::map<std::string, std::string> &environment = {}, std::string *errorOutput = nullptr);

#ifdef _WIN32
// Runs another program with arguments in this process's environment with the
// given changes (an empty value removes a variable), its standard output in
// *output; its exit status, -1 when it did not start or end within two
// minutes.
int RunProgram(const std::string &program, const std::vector<std::string> &arguments,
               const std::map<std::string, std::string> &environment, std::string *output);
#endif

}  // namespace qbx::test
