#include "support/ClientProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace qbx::test {
namespace {

constexpr const char *kScenarioVariable = "QBX_TEST_CLIENT_SCENARIO";

std::map<std::string, ClientScenario> &Scenarios() {
    static std::map<std::string, ClientScenario> scenarios;
    return scenarios;
}

class ScenarioTest : public ::testing::Test {
public:
    explicit ScenarioTest(ClientScenario scenario) : scenario_(scenario) {}
    void TestBody() override {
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
    const char *name = std::getenv(kScenarioVariable);
    if (!name) {
        return false;
    }
    ::testing::RegisterTest("ClientProcess", "Run", nullptr, nullptr, __FILE__, __LINE__, []() -> ::testing::Test * {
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

std::string LinkedProgram(const std::string &home, const std::string &exeName) {
    std::string folder = home + "/bin";
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + exeName;
    if (access(path.c_str(), X_OK) == 0) {
        return path;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = 0;
    if (link(self, path.c_str()) != 0) {
        std::error_code error;
        std::filesystem::copy_file(self, path, error);
        chmod(path.c_str(), 0755);
    }
    return path;
}

}  // namespace

ClientScenarioRegistration::ClientScenarioRegistration(const char *name, ClientScenario scenario) {
    Scenarios()[name] = scenario;
}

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
    if (program.empty() || pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }

    std::map<std::string, std::string> variables;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    variables["HOME"] = home;
    variables["XDG_CONFIG_HOME"] = home + "/.config";
    variables["XDG_DOCUMENTS_DIR"] = home + "/Documents";
    variables[kScenarioVariable] = scenario;
    for (const auto &[key, value] : environment) {
        variables[key] = value;
    }
    std::vector<std::string> entries;
    for (const auto &[key, value] : variables) {
        entries.push_back(key + "=" + value);
    }
    std::vector<char *> envp;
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
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (rc != 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    pid_ = pid;
    toChild_ = input[1];
    fromChild_ = output[0];
}

ClientProcess::~ClientProcess() {
    if (pid_ > 0) {
        Finish();
    }
}

bool ClientProcess::WaitReady() {
    std::string seen;
    char c;
    while (fromChild_ >= 0) {
        ssize_t n = read(fromChild_, &c, 1);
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
    if (pid_ <= 0) {
        return status_;
    }
    if (toChild_ >= 0) {
        close(toChild_);
        toChild_ = -1;
    }
    // Its output up to its end, so that it never blocks on a full pipe.
    char piece[4096];
    while (fromChild_ >= 0) {
        ssize_t n = read(fromChild_, piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output_.append(piece, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (fromChild_ >= 0) {
        close(fromChild_);
        fromChild_ = -1;
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::string ClientProcess::ErrorOutput() const {
    std::ifstream in(errorPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str() + output_;
}

int RunClient(const std::string &home, const std::string &exeName, const std::string &scenario,
              const std::map<std::string, std::string> &environment, std::string *errorOutput) {
    ClientProcess client(home, exeName, scenario, environment);
    int status = client.Finish();
    std::string text = client.ErrorOutput();
    if (status != 0) {
        std::fprintf(stderr, "client %s (%s) ended with %d:\n%s\n", exeName.c_str(), scenario.c_str(), status,
                     text.c_str());
    }
    if (errorOutput) {
        *errorOutput = text;
    }
    return status;
}

}  // namespace qbx::test
