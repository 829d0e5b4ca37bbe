// What others can leave at the names the library opens: FIFOs, symbolic
// links, folders of absurd depth, a notification reader that has gone. Each
// case runs a client process with a time limit, so a hang fails the test
// instead of holding the suite.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Files.h"
#include "platform/Notify.h"
#include "platform/UserFolders.h"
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

// A client that hangs is ended by the alarm (and does not exit normally).
QBX_CLIENT_SCENARIO(TracedCallsWithinTenSeconds) {
    test::EndProcessAfter(10);
    char text[80];
    qbxStatus_GetText(-24, text, sizeof text);
    EXPECT_STREQ(text, "Invalid handle");
    qbxEnablePacketLogging(1);
    qbxLogComment("after the switch");
}

class PlantedFilesTest : public ::testing::Test {
protected:
    std::string Logs() const { return test::DocumentsFolderUnder(home_.Path()) + "/Quobrix/Logs"; }
    std::string Log() const { return Logs() + "/Tester API Debug.log"; }
    std::string Ini() const { return test::LocalDataFolderUnder(home_.Path()) + "/ZQ Quobrix/Tester.ini"; }
    std::string UserDirs() const { return home_.Path() + "/.config/user-dirs.dirs"; }
    int Run(const std::map<std::string, std::string> &environment = {}) {
        return test::RunClient(home_.Path(), "Tester", "TracedCallsWithinTenSeconds", environment);
    }
    void Reset() {
        fs::remove_all(test::DocumentsFolderUnder(home_.Path()));
        fs::remove_all(test::LocalDataFolderUnder(home_.Path()));
        fs::remove_all(home_.Path() + "/elsewhere");
        fs::create_directories(Logs());
        fs::create_directories(fs::path(Ini()).parent_path());
        fs::create_directories(home_.Path() + "/elsewhere");
    }

    test::TempHome home_;
};

#ifndef _WIN32
// FIFOs and symbolic links where the library reads and writes.
TEST_F(PlantedFilesTest, AFifoAtAnyFileTheLibraryReadsOrWritesIsSkippedWithoutWaiting) {
    enum Planted { Settings, DebugLog, PacketLog, UserDirsFile };
    struct Case {
        const char *name;
        Planted at;
    };
    const Case cases[] = {
        {"settings file", Settings},
        {"debug log", DebugLog},
        {"packet log", PacketLog},
        {"user-dirs.dirs", UserDirsFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::map<std::string, std::string> environment;
        std::string path;
        switch (c.at) {
        case Settings:
            path = Ini();
            break;
        case DebugLog:
            path = Log();
            break;
        case PacketLog:
            path = Logs() + "/PacketLog.log";
            WriteFile(Ini(), "[API Debug]\nSettings=6\nPacketLogging=1\n");
            break;
        case UserDirsFile:
            path = UserDirs();
            environment["XDG_DOCUMENTS_DIR"] = "";  // so that user-dirs.dirs is read
            break;
        }
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        EXPECT_EQ(Run(environment), 0);
        EXPECT_TRUE(fs::is_fifo(path)) << "left as it was";
        if (c.at != DebugLog) {
            EXPECT_NE(ReadFile(Log()).find("after the switch"), std::string::npos) << "the debug log still works";
        }
    }
}

TEST_F(PlantedFilesTest, ALinkPlantedAtALogBackupPacketLogOrLockFileIsNotFollowed) {
    struct Case {
        const char *name;
        const char *link;  // in the logs folder
        bool previousLog;  // a log of an earlier run to back up
    };
    const Case cases[] = {
        {"log backup", "Tester API Debug.log.bak", true},
        {"packet log", "PacketLog.log", false},
        {"lock file", "Tester API Debug.lck1", false},
        {"debug log", "Tester API Debug.log", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        WriteFile(Ini(), "[API Debug]\nSettings=6\nPacketLogging=1\n");
        if (c.previousLog) {
            WriteFile(Log(), "earlier run\n");
        }
        const std::string absent = home_.Path() + "/elsewhere/absent";
        const std::string existing = home_.Path() + "/elsewhere/existing";
        WriteFile(existing, "keep\n");
        // A dangling link would create its target; a link to a file would
        // write into it. Both are tried, one after the other.
        for (const std::string &target : {absent, existing}) {
            fs::remove(Logs() + "/" + c.link);
            fs::create_symlink(target, Logs() + "/" + c.link);
            EXPECT_EQ(Run(), 0);
            EXPECT_TRUE(fs::is_symlink(Logs() + "/" + c.link)) << target;
        }
        EXPECT_FALSE(fs::exists(absent));
        EXPECT_EQ(ReadFile(existing), "keep\n");
    }
}

TEST(ReplaceFile, ALinkAtTheOldTemporaryNameIsNotWrittenThrough) {
    test::TempHome home;
    const std::string path = home.Path() + "/settings.ini";
    const std::string victim = home.Path() + "/victim";
    WriteFile(path, "old\n");
    WriteFile(victim, "keep\n");
    // The name the temporary file had before: predictable from the process number.
    fs::create_symlink(victim, path + ".new" + std::to_string(getpid()));

    ASSERT_TRUE(platform::ReplaceFile(path, "new\n"));
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(ReadFile(victim), "keep\n");
    size_t leftOver = 0;
    for (const auto &entry : fs::directory_iterator(home.Path())) {
        leftOver += entry.path().filename().string().rfind("settings.ini.new", 0) == 0 && !fs::is_symlink(entry);
    }
    EXPECT_EQ(leftOver, 0u) << "no temporary file stays behind";
}

#endif

TEST(MakeFolders, AnyDepthIsMadeWithoutRecursion) {
    test::TempHome home;
    // Deep enough to overflow any thread's stack one frame a component;
    // deeper than a path may be, so the call fails, but it returns.
    std::string deep = home.Path();
    for (int i = 0; i < 60000; ++i) {
        deep += "/d";
    }
    EXPECT_FALSE(platform::MakeFolders(deep));

    std::string made = home.Path() + "/a//b/c/";
    EXPECT_TRUE(platform::MakeFolders(made));
    EXPECT_TRUE(fs::is_directory(home.Path() + "/a/b/c"));
    WriteFile(home.Path() + "/file", "x");
    EXPECT_FALSE(platform::MakeFolders(home.Path() + "/file/sub"));
}

QBX_CLIENT_SCENARIO(DeepDocumentsFolder) {
    test::EndProcessAfter(10);
    char text[80];
    qbxStatus_GetText(-24, text, sizeof text);
    EXPECT_STREQ(text, "Invalid handle");
}

TEST_F(PlantedFilesTest, ADocumentsFolderOfTensOfThousandsOfComponentsDoesNotEndTheClient) {
    // (On Windows a variable holds at most 32767 characters.)
#ifdef _WIN32
    const int components = 16000;
#else
    const int components = 40000;
#endif
    std::string deep = home_.Path();
    for (int i = 0; i < components; ++i) {
        deep += "/d";
    }
    EXPECT_EQ(test::RunClient(home_.Path(), "Tester", "DeepDocumentsFolder",
                              {{test::DocumentsFolderVariable(), deep}}),
              0);
}

#ifndef _WIN32
TEST(PostNotification, AReaderThatHasGoneRaisesNoSignal) {
    // SIGPIPE's default action would end this test program.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    EXPECT_FALSE(platform::PostNotification(ends[1], 1024, 1, 2));
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(ends[1]);

    ASSERT_EQ(pipe(ends), 0);
    EXPECT_TRUE(platform::PostNotification(ends[1], 1024, 1, 2));
    int32_t record[3] = {};
    ASSERT_EQ(read(ends[0], record, sizeof record), static_cast<ssize_t>(sizeof record));
    EXPECT_EQ(record[0], 1024);
    EXPECT_EQ(record[2], 2);
    close(ends[0]);
    close(ends[1]);
}
#endif

QBX_CLIENT_SCENARIO(OneCall) {
    char text[80];
    qbxStatus_GetText(0, text, sizeof text);
}

TEST_F(PlantedFilesTest, TheEnvironmentOverridesTheLoggingSwitchWithoutChangingTheFile) {
    struct Case {
        const char *stored;  // DebugLogging in the file
        const char *variable;
        bool logged;
    };
    const Case cases[] = {
        {"1", "0", false},
        {"0", "1", true},
        {"0", "yes", false},
        {"1", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.variable);
        Reset();
        const std::string settings = std::string("[API Debug]\nSettings=6\nDebugLogging=") + c.stored + "\n";
        WriteFile(Ini(), settings);
        EXPECT_EQ(test::RunClient(home_.Path(), "Tester", "OneCall", {{"QBX_DEBUG_LOG", c.variable}}), 0);
        EXPECT_EQ(fs::exists(Log()), c.logged);
        EXPECT_EQ(ReadFile(Ini()), settings);
    }
    // On a first run the file gets its default, not the override.
    Reset();
    EXPECT_EQ(test::RunClient(home_.Path(), "Tester", "OneCall", {{"QBX_DEBUG_LOG", "0"}}), 0);
    EXPECT_FALSE(fs::exists(Log()));
    EXPECT_NE(ReadFile(Ini()).find("DebugLogging=1\n"), std::string::npos);
}

}  // namespace
