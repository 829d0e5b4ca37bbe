// The settings store: the initialisation-file text and ReadSetting /
// WriteSetting on this client's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/Settings.h"
#include "platform/IniFile.h"
#include "platform/UserFolders.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"

using namespace qbx;
namespace fs = std::filesystem;

namespace {

// Spaces around key and value are dropped, and the CR of a line end is not part of the value. Top
// stands before the first section and so belongs to none, and a line without an equals sign is no
// key.
TEST(IniText, FindsValuesByCaseInsensitiveSectionAndKey) {
    const std::string text =
        "; comment\r\nTop=1\r\n[API Debug]\r\n  DebugLogging =  0 \r\nbroken line\r\n[settings]\r\nReadTimeout=30\r\n";
    EXPECT_EQ(platform::FindIniValue(text, "api debug", "debuglogging"), "0");
    EXPECT_EQ(platform::FindIniValue(text, "Settings", "ReadTimeout"), "30");
    EXPECT_FALSE(platform::FindIniValue(text, "Settings", "Top"));
    EXPECT_FALSE(platform::FindIniValue(text, "API Debug", "broken line"));
    EXPECT_FALSE(platform::FindIniValue(text, "Missing", "ReadTimeout"));
}

TEST(IniText, SettingAKeyKeepsEverythingElse) {
    struct Case {
        const char *before;
        const char *after;
    };
    // A key that exists is replaced where it stands and keeps its line end, but takes the caller's
    // spelling: k=1 becomes K=7. A new key goes after the section's last entry, before the blank
    // line that parts it from the next. A missing section is added at the end after a blank line,
    // once an unfinished last line has been closed.
    const Case cases[] = {
        {"", "[S]\nK=7\n"},
        {"[S]\nA=1\n\n[T]\nK=1\n", "[S]\nA=1\nK=7\n\n[T]\nK=1\n"},
        {"[s]\nk=1\r\nB=2\n", "[s]\nK=7\r\nB=2\n"},
        {"; note\n[T]\nX=1", "; note\n[T]\nX=1\n\n[S]\nK=7\n"},
        {"\x01\x02garbage\xff", "\x01\x02garbage\xff\n\n[S]\nK=7\n"},
        // A file made with CR LF line ends (by the system's profile functions)
        // keeps them for the lines added to it.
        {"[S]\r\nA=1\r\n", "[S]\r\nA=1\r\nK=7\r\n"},
        {"[T]\r\nX=1", "[T]\r\nX=1\r\n\r\n[S]\r\nK=7\r\n"},
        // An editor's byte order mark does not hide the first section.
        {"\xEF\xBB\xBF[S]\nK=1\n", "\xEF\xBB\xBF[S]\nK=7\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::SetIniValue(c.before, "S", "K", "7"), c.after) << c.before;
    }
}

class SettingsTest : public ::testing::Test {
protected:
    // The library runs inside the test program here, so the client's file is named after this
    // executable.
    std::string Path() const { return Folder() + "/" + platform::ExecutableBaseName() + ".ini"; }
    std::string Folder() const { return test::LocalDataFolderUnder(home_.Path()) + "/ZQ Quobrix"; }
    // The folder is made first, since opening a stream creates none. Binary mode keeps the line
    // ends as given, and the temporary stream closes the file before the next call reads it.
    void Write(const std::string &content) {
        fs::create_directories(fs::path(Path()).parent_path());
        std::ofstream(Path(), std::ios::binary) << content;
    }
    // A missing file reads as an empty string.
    std::string Read() const {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    test::TempHome home_;
};

TEST_F(SettingsTest, FileIsTheClientsInTheConfigFolder) {
    EXPECT_EQ(test::NativePath(diag::SettingsPath()), test::NativePath(Path()));
    // Write is not called in this test, so the folder does not come from the fixture's own helper.
    EXPECT_TRUE(fs::is_directory(Folder()));
}

TEST_F(SettingsTest, ValuesAreDecimalIntegersWithDefaults) {
    struct Case {
        const char *file;
        int expected;
    };
    // The default of 20 appears only when the key is not found. A key that is present gives its
    // leading digits (12ms is 12), 0 if it has none, and the largest int on overflow. The last
    // text ends at its first zero byte, so seven bytes reach the file.
    const Case cases[] = {
        {"[Settings]\nReadTimeout=30\n", 30},
        {"[Settings]\nReadTimeout=-7\n", -7},
        {"[Settings]\nReadTimeout=abc\n", 0},
        {"[Settings]\nReadTimeout=12ms\n", 12},
        {"[Settings]\nReadTimeout=99999999999\n", 2147483647},
        {"[Settings]\nReadTimeout=\n", 0},
        {"[Settings]\nReadTime", 20},   // truncated
        {"[Settings]\nOther=3\n", 20},  // missing key
        {"\x7f"
         "ELF\x01\x01\x01\0\0\0",
         20},  // garbage
    };
    for (const Case &c : cases) {
        Write(c.file);
        // The file changes between calls, so each read has to see its current content.
        EXPECT_EQ(diag::ReadSetting("Settings", "ReadTimeout", 20), c.expected) << c.file;
    }
    fs::remove(Path());
    EXPECT_EQ(diag::ReadSetting("Settings", "ReadTimeout", 20), 20);
}

TEST_F(SettingsTest, WritingAKeyKeepsTheOtherSectionsAndKeys) {
    Write("[Settings]\nReadTimeout=30\n[API Debug]\nProfiling=1\n");
    diag::WriteSetting("API Debug", "DebugLogging", 0);
    // Replaced in place, so Profiling stays ahead of DebugLogging, although that key was written
    // first.
    diag::WriteSetting("API Debug", "Profiling", -5);
    EXPECT_EQ(Read(), "[Settings]\nReadTimeout=30\n[API Debug]\nProfiling=-5\nDebugLogging=0\n");
    EXPECT_EQ(diag::ReadSetting("API Debug", "Profiling", 0), -5);
    EXPECT_EQ(diag::ReadSetting("Settings", "ReadTimeout", 20), 30);
}

#ifndef _WIN32
// The folders from the environment (the known-folder service has no such
// variables).
TEST_F(SettingsTest, ARelativeConfigFolderIsIgnored) {
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    // The relative folder is passed over, and the path falls back to the one under the test's
    // home.
    EXPECT_EQ(diag::SettingsPath(), Path());
}

TEST_F(SettingsTest, ARelativeDocumentsFolderIsIgnored) {
    setenv("XDG_DOCUMENTS_DIR", "relative/docs", 1);
    EXPECT_EQ(platform::DocumentsFolder(), home_.Path() + "/Documents");
    // Nothing may be created below the working directory either.
    EXPECT_FALSE(fs::exists("relative/docs"));
}
#endif

}  // namespace
