// Loading and unloading the library, and the splash at the first open, each
// in a fresh client process: the state is the process's.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <fcntl.h>
#  include <limits.h>
#  include <spawn.h>
#  include <stdlib.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Splash.h"
#include "diag/DebugLog.h"
#include "quobrix/quobrix.h"
#include "support/ClientProcess.h"
#include "support/TestSystem.h"
#include "support/TextFiles.h"
#include "support/VirtualFixture.h"

using namespace qbx;
namespace fs = std::filesystem;

using qbx::test::ReadFile;
using qbx::test::WriteFile;

namespace {

// The position of each piece in text, in order; npos for the first missing.
size_t InOrder(const std::string &text, const std::vector<std::string> &pieces, std::string *missing) {
    // Each search starts where the last piece ended, so pieces cannot overlap and a piece listed
    // twice must occur twice. On success the result is the end of the last piece, and *missing is
    // left as it was.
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

// Starts client processes in a temporary home and checks what they leave there. A scenario runs
// inside the client, and its outcome comes back as the exit status, 0 when it passed; the log is
// read after the client has ended, so it includes the lines written while unloading.
class LifecycleTest : public ::testing::Test {
protected:
    std::string Exe() const { return test::NativePath(home_.Path() + "/bin/Tester.exe"); }
    std::string Logs() const { return test::DocumentsFolderUnder(home_.Path()) + "/Quobrix/Logs"; }
    // The log is named after the client program without its extension: Tester.exe gives "Tester
    // API Debug.log", shared_client gives "shared_client API Debug.log".
    std::string Log() const { return Logs() + "/Tester API Debug.log"; }
    int Run(const std::string &scenario, std::map<std::string, std::string> environment = {},
            std::string *output = nullptr) {
        // emplace leaves a key that is already there, so a test's own value wins over these
        // defaults. The splash test relies on this to put its own folder in QBX_SDK_PATH.
        environment.emplace("QBX_VIRTUAL", "QBT0001:latency_us=0");
        environment.emplace("QBX_DEBUG_OUTPUT", "stderr");
        environment.emplace("QBX_SDK_PATH", "/opt/quobrix-sdk");
        environment.emplace("XDG_RUNTIME_DIR", home_.Path() + "/run");
        return test::RunClient(home_.Path(), "Tester.exe", scenario, environment, output);
    }

    // New for each test, but shared by all the clients one test runs. A test that runs several has
    // to clear old logs and marks itself.
    test::TempHome home_;
};

char textBuffer[80];

// Makes a single API call, so the log has one known line between the loading and the unloading
// lines.
QBX_CLIENT_SCENARIO(LoadAndOneCall) {
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
    // The folder looked up while loading is the one the export gives later.
    char sdk[260] = {};
    // The value that Run puts in QBX_SDK_PATH by default; the test below looks for the same folder
    // in the log.
    EXPECT_STREQ(qbxGetSDKPath(sdk), "/opt/quobrix-sdk");
}

// Checks two channels of one run: the log file, whose lines are matched with LF ends, and the
// debugger output, sent to stderr by Run's environment and matched with CR LF ends.
TEST_F(LifecycleTest, LoadAndUnloadLinesReachTheLogAndTheDebuggerOutput) {
    std::string output;
    ASSERT_EQ(Run("LoadAndOneCall", {}, &output), 0);
    std::string log = ReadFile(Log());
    std::string missing;
    // The library is linked into this program here, so its file is the
    // program's.
    EXPECT_NE(InOrder(log,
                      {" Loading ...\n", " \n",
                       " ################################  SESSION START  "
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
#ifdef _WIN32
// Runs the C client of the shared library with one argument (none when
// empty) in the test home, with the library's folder on its path; its exit
// status, its standard output (LF line ends) in *output.
int RunSharedClient(const std::string &home, const std::string &argument, const std::string &adapters,
                    std::string *output) {
    std::map<std::string, std::string> environment = test::UserFolderEnvironment(home);
    environment["QBX_VIRTUAL"] = adapters;
    environment["QBX_ASSUME"] = "no";
    // The library's folder goes in front of the existing PATH, so it is searched before the other
    // folders listed there.
    environment["PATH"] =
        fs::path(test::NativePath(QBX_SHARED_LIBRARY)).parent_path().string() + ";" + test::GetEnv("PATH");
    std::vector<std::string> arguments;
    if (!argument.empty()) {
        arguments.push_back(argument);
    }
    int status = test::RunProgram(test::NativePath(QBX_SHARED_CLIENT), arguments, environment, output);
    // Its standard output is in text mode: CR LF line ends.
    for (size_t at = output->find("\r\n"); at != std::string::npos; at = output->find("\r\n", at)) {
        // Removes only the CR. The position then points at the LF, and the next search goes on
        // from there: "a\r\nb" is found at 1 and becomes "a\nb".
        output->erase(at, 1);
    }
    return status;
}

std::string FullPath(const char *path) { return test::NativePath(path); }
#else
// Resolves links and relative parts, since the test compares the result with the paths in the log.
// An empty result means the file could not be resolved, and the caller checks for that.
std::string FullPath(const char *path) {
    char full[PATH_MAX];
    return realpath(path, full) ? std::string(full) : std::string();
}

// Runs the C client of the shared library with one argument (none when
// empty) in the test home; its exit status, its standard output in *output.
int RunSharedClient(const std::string &home, const std::string &argument, const std::string &adapters,
                    std::string *output) {
    // This is the client's whole environment: posix_spawn gets it in place of the test's own, so
    // no variable set for the test run leaks into the client.
    std::vector<std::string> entries = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DOCUMENTS_DIR=" + home + "/Documents", "QBX_VIRTUAL=" + adapters,
                                        "QBX_ASSUME=no"};
    std::vector<char *> envp;
    for (std::string &entry : entries) {
        // The pointers lead into the strings of entries, so entries must not grow or change from
        // here until the spawn.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // argv needs a writable char pointer, which the const argument cannot give.
    std::string arg = argument;
    std::vector<char *> argv = {const_cast<char *>(QBX_SHARED_CLIENT)};
    if (!arg.empty()) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::string outPath = home + "/shared_client.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file and not a pipe, so the client cannot block on a full pipe while this
    // process sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, QBX_SHARED_CLIENT, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, 0 on success. After a failure there is no child
    // to wait for.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *output = ReadFile(outPath);
    // A client ended by a signal gives -1, which no normal exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST_F(LifecycleTest, SharedLibraryWritesItsOwnFileInTheLoadLines) {
    std::string output;
    ASSERT_EQ(RunSharedClient(home_.Path(), "", "", &output), 0);

    const std::string library = FullPath(QBX_SHARED_LIBRARY);
    const std::string client = FullPath(QBX_SHARED_CLIENT);
    // An unresolved path stops the test here, where the cause is plain, and not later as a missing
    // log line.
    ASSERT_FALSE(library.empty());
    ASSERT_FALSE(client.empty());
    std::string log = ReadFile(Logs() + "/shared_client API Debug.log");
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

// Arrival detection through the shared library: the adapter sent into its
// loader leaves the bus and comes back as the loader device.
TEST_F(LifecycleTest, SharedLibraryReportsTheAdapterGoingIntoItsLoader) {
    std::string output;
    ASSERT_EQ(RunSharedClient(home_.Path(), "detect", "QBT0001:latency_us=0", &output), 0) << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), "0 qbt0001");
    // The second line is checked only for its leading "1 ", not for the name after it. With no
    // line end in the output, npos + 1 wraps to 0 and the check sees the start of the first line,
    // so it fails without an exception.
    EXPECT_EQ(output.substr(output.find('\n') + 1, 2), "1 ") << output;
}

QBX_CLIENT_SCENARIO(LoggingStaysOff) {
    EXPECT_FALSE(diag::ApiLog().IsLogging());
    EXPECT_EQ(qbxEnableDebugLogging(2), 0) << "2 only asks";
    // A call that would add a log line if logging were on; the test then checks that no log file
    // exists.
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
}

TEST_F(LifecycleTest, LoadingWithLoggingOffLeavesItOff) {
    // Written before the client starts, because the setting has to be there while the library
    // loads. The file carries the client's name, like the log.
    WriteFile(test::LocalDataFolderUnder(home_.Path()) + "/ZQ Quobrix/Tester.ini",
              "[API Debug]\nSettings=6\nDebugLogging=0\n");
    std::string output;
    ASSERT_EQ(Run("LoggingStaysOff", {}, &output), 0);
    EXPECT_FALSE(fs::exists(Log()));
    // The debugger output has its load line even though the log is off.
    EXPECT_NE(output.find("Quobrix.dll instance 1 Loaded by"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unloading"), std::string::npos) << "the log was never open";
}

// Splash cases: QBX_TEST_SPLASH lists the qbxSuppressSplash flags passed
// before the first open, QBX_TEST_SPLASH_VIEW "1" gives the client a dialog
// handler (its own user interface), QBX_TEST_SPLASH_EXPECT the states those
// calls return and then the dialogs opened, e.g. "-1,0;105".
struct DialogEvent {
    int dialog;
    int event;
    int control;
    // A copy of the handler's text, so the record does not depend on how long the passed pointer
    // stays valid.
    std::string text;
    // Taken from the steady clock, so a change of the system time cannot distort the measured
    // display time.
    std::chrono::steady_clock::time_point time;
};
// Guards dialogEvents, which the handler fills and the scenario reads; dialogChanged is signalled
// after each added event.
std::mutex dialogMutex;
std::condition_variable dialogChanged;
std::vector<DialogEvent> dialogEvents;

// Records the event and wakes the scenario. A null text is stored as an empty string, since a
// std::string must not be built from null.
int QBX_CALL OnDialog(void *, int dialog, int event, int control, int, const char *text) {
    std::lock_guard lock(dialogMutex);
    dialogEvents.push_back({dialog, event, control, text ? text : "", std::chrono::steady_clock::now()});
    dialogChanged.notify_all();
    return 0;
}

// Builds a string from what happened, in the form of QBX_TEST_SPLASH_EXPECT, and compares the two.
// For flags "1,0" the calls return -1 and then 0, and one dialog 105 opens: "-1,0;105".
QBX_CLIENT_SCENARIO(FirstAndSecondOpen) {
    bool view = test::GetEnv("QBX_TEST_SPLASH_VIEW") == "1";
    if (view) {
        qbxDialog_SetHandler(OnDialog, nullptr);
    }
    std::string previous;
    std::stringstream flags(test::GetEnv("QBX_TEST_SPLASH"));
    // With no flags the loop body does not run and previous stays empty, so the result begins with
    // the semicolon.
    for (std::string flag; std::getline(flags, flag, ',');) {
        previous += (previous.empty() ? "" : ",") + std::to_string(qbxSuppressSplash(std::stoi(flag)));
    }
    int handle = qbxOpen("QBT0001");
    ASSERT_GT(handle, 0);
    qbxClose(handle);
    // The second open must not show the splash again: another dialog would add its number to
    // opened and break the comparison below.
    ASSERT_GT(qbxOpen("QBT0001"), 0);
    std::string opened;
    {
        std::unique_lock lock(dialogMutex);
        for (const DialogEvent &e : dialogEvents) {
            if (e.event == QBX_DIALOG_OPEN) {
                opened += (opened.empty() ? "" : ",") + std::to_string(e.dialog);
            }
        }
        if (!opened.empty()) {
            // The picture at once, and closed after its 1500 ms.
            ASSERT_GE(dialogEvents.size(), 2u);
            EXPECT_EQ(dialogEvents[1].event, QBX_DIALOG_PICTURE);
            EXPECT_EQ(dialogEvents[1].control, 105);
            EXPECT_EQ(test::NativePath(dialogEvents[1].text),
                      test::NativePath(test::GetEnv("QBX_SDK_PATH") + "/Bitmaps/splash_105.bmp"));
            // The wait gives up the mutex while it sleeps, so OnDialog can add the close event;
            // ten seconds is only the limit for a splash that does not close.
            ASSERT_TRUE(
                dialogChanged.wait_for(lock, std::chrono::seconds(10), [] { return dialogEvents.size() >= 3; }));
            EXPECT_EQ(dialogEvents[2].event, QBX_DIALOG_CLOSE);
            EXPECT_EQ(dialogEvents[2].dialog, 105);
            // 50 ms less than the 1500 ms display time, to allow for small differences in when the
            // two events are recorded.
            EXPECT_GE(dialogEvents[2].time - dialogEvents[1].time, std::chrono::milliseconds(1450));
        }
    }
    EXPECT_EQ(previous + ";" + opened, test::GetEnv("QBX_TEST_SPLASH_EXPECT"));
    EXPECT_EQ(app::SplashState(), 0) << "shown or off: never again";
}

// Runs the same scenario under different conditions and checks it twice: inside the client against
// the expected string, and here by the splash line in the log.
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
        {"suppressed and back",
         "1,0",
         true,
         false,
         {},
         "-1,0;105",
         "Splash screen was enabled by qbxSuppressSplash()"},
        {"no-splash mark", "", true, true, {}, ";", "Splash screen is disabled (0)"},
        {"no-splash variable", "", true, false, {{"Quobrix_NoSplash", "1"}}, ";", "Splash screen is disabled (0)"},
    };
    const std::string sdk = home_.Path() + "/sdk";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home. A log left by the case before could satisfy the search for
        // this one's trace, and a mark left in the run folder would turn its splash off.
        fs::remove_all(test::DocumentsFolderUnder(home_.Path()));
        fs::remove_all(home_.Path() + "/run");
        fs::remove_all(sdk);
        fs::create_directories(home_.Path() + "/run");
#ifdef _WIN32
        // The mark on Windows: a global atom, seen by the client process.
        unsigned short atom = c.mark ? test::AddGlobalAtom("Quobrix_NoSplash") : 0;
#else
        if (c.mark) {
            WriteFile(home_.Path() + "/run/Quobrix_NoSplash", "");
        }
#endif
        // The picture where an installed library has it.
        fs::create_directories(sdk + "/Bitmaps");
        fs::copy_file(QBX_RESOURCES_DIR "/splash_105.bmp", sdk + "/Bitmaps/splash_105.bmp");
        std::map<std::string, std::string> environment = c.environment;
        environment["QBX_TEST_SPLASH"] = c.flags;
        environment["QBX_TEST_SPLASH_VIEW"] = c.view ? "1" : "0";
        environment["QBX_TEST_SPLASH_EXPECT"] = c.expect;
        environment["QBX_SDK_PATH"] = sdk;
        int status = Run("FirstAndSecondOpen", environment);
#ifdef _WIN32
        // A global atom outlives the process that added it, so it is deleted before the ASSERT
        // below can leave the test.
        if (atom) {
            test::DeleteGlobalAtom(atom);
        }
#endif
        ASSERT_EQ(status, 0);
        std::string log = ReadFile(Log());
        EXPECT_NE(log.find(c.trace), std::string::npos) << log;
        size_t first = log.find("Splash screen is");
        // Looks for a second "Splash screen is" behind the first. When there is none at all, as
        // with the "was disabled" trace, the search starts at 0 and again finds nothing, which is
        // also accepted.
        EXPECT_EQ(log.find("Splash screen is", first == std::string::npos ? 0 : first + 1), std::string::npos)
            << "looked at once";
    }
}

TEST(SplashPictures, AreFourHundredByTwoHundredFiftyAt24Bits) {
    for (const char *name : {"/splash_105.bmp", "/splash_106.bmp"}) {
        SCOPED_TRACE(name);
        std::string bmp = ReadFile(std::string(QBX_RESOURCES_DIR) + name);
        // 14 bytes of file header, 40 of information header and 250 rows of 400 * 3 = 1200 bytes:
        // 300054 in all. 1200 is a multiple of four, so the rows need no padding.
        ASSERT_EQ(bmp.size(), 54u + 400u * 3u * 250u);
        // Reads a little-endian 32-bit value on any host. The casts through unsigned char keep
        // bytes of 0x80 and above from being sign-extended into the higher bits.
        auto word = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<unsigned char>(bmp[at])) |
                   static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 1])) << 8 |
                   static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 2])) << 16 |
                   static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 3])) << 24;
        };
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(word(14), 40u) << "an information header of 40 bytes: 300040 bytes without the file header";
        EXPECT_EQ(word(18), 400u);
        // A positive height means the rows are stored bottom-up.
        EXPECT_EQ(word(22), 250u);
        // The bit count is a 16-bit field; the mask drops the first half of the compression field,
        // which follows it at 30.
        EXPECT_EQ(word(28) & 0xFFFF, 24u);
        EXPECT_EQ(word(30), 0u) << "uncompressed";
    }
}

}  // namespace
