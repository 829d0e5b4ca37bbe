// Loading and unloading the library, and the splash at the first open, each
// in a fresh client process: the state is the process's.
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Splash.h"
#include "diag/DebugLog.h"
#include "quobrix/quobrix.h"
#include "support/ClientProcess.h"
#include "support/TextFiles.h"
#include "support/VirtualFixture.h"

using namespace qbx;
namespace fs = std::filesystem;

using qbx::test::ReadFile;
using qbx::test::WriteFile;

namespace {

// The position of each piece in text, in order; npos for the first missing.
size_t InOrder(const std::string &text, const std::vector<std::string> &pieces, std::string *missing) {
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            *missing = piece;
            return found;
        }
        at = found + piece.size();
    }
    return at;
}

class LifecycleTest : public ::testing::Test {
protected:
    std::string Exe() const { return home_.Path() + "/bin/Tester.exe"; }
    std::string Log() const { return home_.Path() + "/Documents/Quobrix/Logs/Tester API Debug.log"; }
    int Run(const std::string &scenario, std::map<std::string, std::string> environment = {},
            std::string *output = nullptr) {
        environment.emplace("QBX_VIRTUAL", "QBT0001:latency_us=0");
        environment.emplace("QBX_DEBUG_OUTPUT", "stderr");
        environment.emplace("QBX_SDK_PATH", "/opt/quobrix-sdk");
        environment.emplace("XDG_RUNTIME_DIR", home_.Path() + "/run");
        return test::RunClient(home_.Path(), "Tester.exe", scenario, environment, output);
    }

    test::TempHome home_;
};

char textBuffer[80];

QBX_CLIENT_SCENARIO(LoadAndOneCall) { qbxStatus_GetText(0, textBuffer, sizeof textBuffer); }

TEST_F(LifecycleTest, LoadAndUnloadLinesReachTheLogAndTheDebuggerOutput) {
    std::string output;
    ASSERT_EQ(Run("LoadAndOneCall", {}, &output), 0);
    std::string log = ReadFile(Log());
    std::string missing;
    // The library is linked into this program here, so its file is the
    // program's.
    EXPECT_NE(InOrder(log,
                      {" Loading ...\n", " \n", " ################################  SESSION START  "
                                                "################################\n",
                       " Loading " + Exe() + " (v2.6.3.0)\n", " Loaded by " + Exe() + ")\n",
                       " SDK path is '/opt/quobrix-sdk'\n", "qbxStatus_GetText(code=0", " \n",
                       " Unloading " + Exe() + "\n", "SESSION END"},
                      &missing),
              std::string::npos)
        << missing << "\n"
        << log;
    EXPECT_EQ(log.find("Logging enabled."), std::string::npos) << "logging was on already";
    EXPECT_NE(InOrder(output,
                      {"Quobrix.dll instance 1 Loaded by " + Exe() + "\r\n",
                       "CQuobrix_SDKApp::ExitInstance(): " + Exe() + "\r\n"},
                      &missing),
              std::string::npos)
        << missing << "\n"
        << output;
}

// The same through the shared library, loaded by a plain C client.
TEST_F(LifecycleTest, SharedLibraryWritesItsOwnFileInTheLoadLines) {
    std::vector<std::string> entries = {"HOME=" + home_.Path(), "XDG_CONFIG_HOME=" + home_.Path() + "/.config",
                                        "XDG_DOCUMENTS_DIR=" + home_.Path() + "/Documents", "QBX_VIRTUAL="};
    std::vector<char *> envp;
    for (std::string &entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(QBX_SHARED_CLIENT), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QBX_SHARED_CLIENT, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    char library[PATH_MAX];
    char client[PATH_MAX];
    ASSERT_TRUE(realpath(QBX_SHARED_LIBRARY, library));
    ASSERT_TRUE(realpath(QBX_SHARED_CLIENT, client));
    std::string log = ReadFile(home_.Path() + "/Documents/Quobrix/Logs/shared_client API Debug.log");
    std::string missing;
    EXPECT_NE(InOrder(log,
                      {"SESSION START", std::string(" Loading ") + library + " (v2.6.3.0)\n",
                       std::string(" Loaded by ") + client + ")\n", "qbxStatus_GetText(code=0",
                       std::string(" Unloading ") + library + "\n", "SESSION END"},
                      &missing),
              std::string::npos)
        << missing << "\n"
        << log;
}

QBX_CLIENT_SCENARIO(LoggingStaysOff) {
    EXPECT_FALSE(diag::ApiLog().IsLogging());
    EXPECT_EQ(qbxEnableDebugLogging(2), 0) << "2 only asks";
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
}

TEST_F(LifecycleTest, LoadingWithLoggingOffLeavesItOff) {
    WriteFile(home_.Path() + "/.config/ZQ Quobrix/Tester.ini", "[API Debug]\nSettings=6\nDebugLogging=0\n");
    std::string output;
    ASSERT_EQ(Run("LoggingStaysOff", {}, &output), 0);
    EXPECT_FALSE(fs::exists(Log()));
    EXPECT_NE(output.find("Quobrix.dll instance 1 Loaded by"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unloading"), std::string::npos) << "the log was never open";
}

// Splash cases: QBX_TEST_SPLASH lists the qbxSuppressSplash flags passed
// before the first open, QBX_TEST_SPLASH_VIEW "1" gives the client a view,
// QBX_TEST_SPLASH_EXPECT the previous states those calls return and then
// the pictures shown, e.g. "-1,0;105".
struct Shown {
    int id;
    int ms;
    int width;
    int height;
    size_t size;
};
std::vector<Shown> shown;

QBX_CLIENT_SCENARIO(FirstAndSecondOpen) {
    if (std::string(std::getenv("QBX_TEST_SPLASH_VIEW")) == "1") {
        app::SetSplashView([](const app::Bitmap &picture, int ms) {
            shown.push_back({picture.id, ms, picture.width, picture.height, picture.size});
            return true;
        });
    }
    std::string previous;
    std::stringstream flags(std::getenv("QBX_TEST_SPLASH"));
    for (std::string flag; std::getline(flags, flag, ',');) {
        previous += (previous.empty() ? "" : ",") + std::to_string(qbxSuppressSplash(std::stoi(flag)));
    }
    diag::ApiLog().EnableLogging();
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    qbxClose(handle);
    ASSERT_GT(qbxOpen("QBT0001"), 0);
    std::string pictures;
    for (const Shown &s : shown) {
        pictures += (pictures.empty() ? "" : ",") + std::to_string(s.id);
        EXPECT_EQ(s.ms, 1500);
        EXPECT_EQ(s.width, 400);
        EXPECT_EQ(s.height, 250);
        EXPECT_EQ(s.size, 300054u);
    }
    EXPECT_EQ(previous + ";" + pictures, std::getenv("QBX_TEST_SPLASH_EXPECT"));
    EXPECT_EQ(app::SplashState(), 0) << "shown or off: never again";
}

TEST_F(LifecycleTest, SplashAtTheFirstOpenOnlyAndOnlyWithAWindow) {
    struct Case {
        const char *name;
        std::string flags;
        bool view;
        bool mark;  // the no-splash file
        std::map<std::string, std::string> environment;
        std::string expect;
        std::string trace;
    };
    const Case cases[] = {
        {"console client", "", false, false, {}, ";", "Splash screen is enabled (1)"},
        {"client with a view", "", true, false, {}, ";105", "Splash screen is enabled (1)"},
        {"suppressed", "1", true, false, {}, "-1;", "Splash screen was disabled by qbxSuppressSplash()"},
        {"suppressed and back", "1,0", true, false, {}, "-1,0;105", "Splash screen was enabled by qbxSuppressSplash()"},
        {"no-splash file", "", true, true, {}, ";", "Splash screen is disabled (0)"},
        {"no-splash variable", "", true, false, {{"Quobrix_NoSplash", "1"}}, ";", "Splash screen is disabled (0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.Path() + "/Documents");
        fs::remove_all(home_.Path() + "/run");
        fs::create_directories(home_.Path() + "/run");
        if (c.mark) {
            WriteFile(home_.Path() + "/run/Quobrix_NoSplash", "");
        }
        std::map<std::string, std::string> environment = c.environment;
        environment["QBX_TEST_SPLASH"] = c.flags;
        environment["QBX_TEST_SPLASH_VIEW"] = c.view ? "1" : "0";
        environment["QBX_TEST_SPLASH_EXPECT"] = c.expect;
        ASSERT_EQ(Run("FirstAndSecondOpen", environment), 0);
        std::string log = ReadFile(Log());
        EXPECT_NE(log.find(c.trace), std::string::npos) << log;
        size_t first = log.find("Splash screen is");
        EXPECT_EQ(log.find("Splash screen is", first == std::string::npos ? 0 : first + 1), std::string::npos)
            << "looked at once";
    }
}

}  // namespace
