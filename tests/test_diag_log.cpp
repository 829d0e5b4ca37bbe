// The debug log, the trace front end, the log's settings and the profiler,
// seen from client processes: the log is process-wide, so each case runs a
// fresh client (this program under another name) and reads what it left.
// GCC 12 warns falsely inside <regex> (and the <functional> it uses) in
// sanitizer builds; they come first, so that the pragma covers them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/DebugLog.h"
#include "diag/LineFormat.h"
#include "quobrix/quobrix.h"
#include "support/ClientProcess.h"
#include "support/TestSystem.h"
#include "support/TextFiles.h"
#include "support/VirtualFixture.h"

using namespace qbx;
namespace fs = std::filesystem;

using qbx::test::ReadFile;
using qbx::test::WriteFile;

using qbx::test::Count;
using qbx::test::Lines;

namespace {

// Only the stamp itself, down to three digits of milliseconds, without anchors or capture groups,
// so tests can join it into longer patterns at any position, even twice in one line.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

// Each test gets its own temporary home, and every client started through Run works inside it.
// Files written before a run are therefore what the client finds, and files it leaves stay
// readable afterwards. The home outlives a single run, so a test that starts several clients must
// clear or rewrite whatever it does not want carried over.
class DebugLogTest : public ::testing::Test {
protected:
    std::string Logs() const { return test::DocumentsFolderUnder(home_.Path()) + "/Quobrix/Logs"; }
    // The base is the client's executable name up to its first '.', so "Tester.exe" gives "Tester
    // API Debug.log". Further instances and backups put their marks after this stem.
    std::string Log(const std::string &base = "Tester") const { return Logs() + "/" + base + " API Debug.log"; }
    std::string Ini(const std::string &base = "Tester") const {
        return test::LocalDataFolderUnder(home_.Path()) + "/ZQ Quobrix/" + base + ".ini";
    }
    // Gives back the client's exit code, which tests compare with 0 before they trust the files it
    // left. A test that needs a second client while the first still runs holds a ClientProcess
    // instead.
    int Run(const std::string &scenario, const std::map<std::string, std::string> &environment = {},
            std::string *errorOutput = nullptr, const std::string &exeName = "Tester.exe") {
        return test::RunClient(home_.Path(), exeName, scenario, environment, errorOutput);
    }

    test::TempHome home_;
};

// Shared by the single-threaded scenarios. Its size shows in the trace as "bufsize=80", which a
// pattern below expects, so the two must change together.
char textBuffer[80];

QBX_CLIENT_SCENARIO(OneTracedCall) { qbxStatus_GetText(0, textBuffer, sizeof textBuffer); }

// The traced call comes before the ready signal, so the log file and its lock exist by the time
// the parent goes on.
QBX_CLIENT_SCENARIO(HoldsTheLog) {
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
    test::SignalReadyAndWait();
}

// Runs while another client holds instance 1. The traced call has to come first, since it opens
// the log and so settles the instance number. The lock files are checked from inside the process
// because lck2 is gone once it ends.
QBX_CLIENT_SCENARIO(SecondInstance) {
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
    diag::DebugLog &log = diag::ApiLog();
    EXPECT_EQ(log.Instance(), 2);
    EXPECT_TRUE(fs::exists(log.LogFolder() + "/Tester API Debug.lck2"));
    EXPECT_TRUE(fs::exists(log.LogFolder() + "/Tester API Debug.lck1"));  // the first process's
}

TEST_F(DebugLogTest, ClientNameGivesTheFileAndASecondProcessTheNextInstance) {
    // Tester.Main.exe and Tester.exe are the same client: the name is cut at
    // its first '.'.
    test::ClientProcess first(home_.Path(), "Tester.Main.exe", "HoldsTheLog");
    // Without this wait the second client could open its log first and become instance 1 itself.
    ASSERT_TRUE(first.WaitReady()) << first.ErrorOutput();
    EXPECT_TRUE(fs::exists(Log()));
    EXPECT_TRUE(fs::exists(Logs() + "/Tester API Debug.lck1"));

    // Returns after the second client has ended, while the first is still held. That is why lck2
    // must be gone below and lck1 must still be there.
    EXPECT_EQ(Run("SecondInstance"), 0);
    std::string second = ReadFile(Logs() + "/Tester API Debug_2.log");
    EXPECT_NE(second.find("qbxStatus_GetText(code=0"), std::string::npos);
    EXPECT_FALSE(fs::exists(Logs() + "/Tester API Debug.lck2")) << "removed when the second process ended";
    EXPECT_TRUE(fs::exists(Logs() + "/Tester API Debug.lck1"));

    // Lets the held client end; its own lock may disappear only now.
    EXPECT_EQ(first.Finish(), 0) << first.ErrorOutput();
    EXPECT_FALSE(fs::exists(Logs() + "/Tester API Debug.lck1"));
    EXPECT_EQ(Count(ReadFile(Log()), "qbxStatus_GetText(code=0"), 1u) << "each process has its own file";
}

// The two cases sit on either side of the backup's limit: 256000 bytes are still added to, one
// byte more sends the backup to the archive.
TEST_F(DebugLogTest, FirstOpenMovesTheLogToTheBackupAndABigBackupToTheArchive) {
    struct Case {
        size_t backupSize;
        bool archived;
    };
    for (Case c : {Case{256001, true}, Case{256000, false}}) {
        SCOPED_TRACE(c.backupSize);
        // Both cases share one home, so the files of the first must not reach the second.
        fs::remove_all(Logs());
        const std::string backup = Log() + ".bak";
        const std::string archive = Logs() + "/Archive/Tester API Debug.log.bak";
        WriteFile(Log(), "previous session\n");
        WriteFile(backup, std::string(c.backupSize, 'b'));
        WriteFile(archive, "older archive\n");

        ASSERT_EQ(Run("OneTracedCall"), 0);

        std::string log = ReadFile(Log());
        EXPECT_EQ(log.find("previous session"), std::string::npos);
        EXPECT_NE(log.find("qbxStatus_GetText(code=0"), std::string::npos);
        if (c.archived) {
            // The archive is replaced, not added to: with the 14 bytes of "older archive\n" kept,
            // it would be 256015 bytes instead of 256001.
            EXPECT_EQ(fs::file_size(archive), c.backupSize);
            EXPECT_EQ(ReadFile(backup), "previous session\n");
        } else {
            // At exactly the limit nothing moves to the archive, and the old log is appended to
            // the backup: 256000 + 17 bytes.
            EXPECT_EQ(ReadFile(archive), "older archive\n");
            EXPECT_EQ(ReadFile(backup), std::string(c.backupSize, 'b') + "previous session\n");
        }
    }
}

// Produces one example of each line shape that the test below looks for. The counts there depend
// on these calls, so adding or removing one here means adjusting them.
QBX_CLIENT_SCENARIO(TraceShapes) {
    qbxStatus_GetText(-24, textBuffer, sizeof textBuffer);
    qbxStatus_GetText(-24, textBuffer, sizeof textBuffer);
    EXPECT_EQ(qbxClose(0x3099), ERR_INVALID_HANDLE);
    qbxLogComment("50% of %s and %d");
    // Longer than the 260-character trace buffer, to force the cut.
    qbxLogComment(std::string(600, 'x').c_str());
    // The call returns the previous state: 0 here, 1 when it is switched back. The call with code
    // 5 lies between the two and must leave no line.
    EXPECT_EQ(qbxSuppressDebugLogging(1), 0);
    qbxStatus_GetText(5, textBuffer, sizeof textBuffer);
    EXPECT_EQ(qbxSuppressDebugLogging(0), 1);
}

TEST_F(DebugLogTest, LinesCarryStampIndentPositionAndABlankStampedLineBeforeEachCall) {
    ASSERT_EQ(Run("TraceShapes"), 0);
    std::vector<std::string> lines = Lines(ReadFile(Log()));
    // Stops here if the log is too short, since the fixed indexes and lines.back() below need
    // lines to exist.
    ASSERT_GT(lines.size(), 10u);

    const std::regex line("^" + kStamp + " .*$");
    const std::regex blank("^" + kStamp + "  ?$");
    // The buffer's address and the source line vary between builds, so only their form is matched:
    // eight upper-case hex digits, and a decimal number before the file name.
    const std::regex entry(
        "^" + kStamp +
        R"( qbxStatus_GetText\(code=-24, buffer=0x[0-9A-F]{8}, bufsize=80\) \[\d+, StatusTexts.cpp\]$)");
    // Three spaces after the stamp instead of one: a line written inside a call is indented deeper
    // than the call's own line.
    const std::regex inner("^" + kStamp + R"(   \*buffer = "Invalid handle" \[\d+, StatusTexts.cpp\]$)");
    int entries = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
        if (std::regex_match(lines[i], entry)) {
            ++entries;
            // Guards the lines[i - 1] below; at 0 the unsigned index would wrap round.
            ASSERT_GT(i, 0u);
            EXPECT_TRUE(std::regex_match(lines[i - 1], blank)) << lines[i - 1];
            EXPECT_TRUE(std::regex_match(lines[i + 1], inner)) << lines[i + 1];
        }
    }
    // Shows that the neighbour checks in the loop really ran, once for each of the two calls with
    // code -24. Had no line matched the pattern, the loop alone would have passed.
    EXPECT_EQ(entries, 2);

    std::string log = ReadFile(Log());
    EXPECT_NE(log.find(" Exiting function qbxClose with code -24 (Invalid handle) ["), std::string::npos);
    // The comment is data, and its line has no source position.
    EXPECT_NE(log.find(" COMMENT: 50% of %s and %d\n"), std::string::npos);
    // The runs of '#' around SESSION END are much shorter than 70, so they do not add to this
    // count.
    EXPECT_EQ(Count(log, std::string(70, '#') + " ["), 4u);
    // Trace text is cut to its 260-character buffer.
    EXPECT_NE(log.find(" COMMENT: " + std::string(250, 'x') + "\n"), std::string::npos);
    // "COMMENT: " takes 9 characters, so 250 of the 600 x's fit: 9 + 250 + the NUL = 260. A run of
    // 251 would mean that the cut had moved.
    EXPECT_EQ(log.find(std::string(251, 'x')), std::string::npos);
    EXPECT_EQ(log.find("code=5"), std::string::npos) << "suppressed";
    // The closing line comes at process exit, after everything else, and carries a second stamp
    // within its text.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("^" + kStamp + " ##################### SESSION END  " +
                                                          kStamp + " #####################$")))
        << lines.back();
    // The lines queued before the first open come first.
    EXPECT_NE(lines[0].find(" DebugLogging is Enabled"), std::string::npos);
    EXPECT_NE(lines[1].find(" PacketLogging is Disabled"), std::string::npos);
    EXPECT_NE(lines[2].find(" Profiling is Disabled"), std::string::npos);
}

// The order matters: the path is asked for before anything has opened the log, and again after the
// packet logging calls. The buffer starts as "x" so that an empty result proves it was written to.
QBX_CLIENT_SCENARIO(FreshProcess) {
    char path[260] = "x";
    EXPECT_EQ(qbxGetDebugLogPath(path, sizeof path), path);
    EXPECT_STREQ(path, "");
    // The first call answers -1, neither on nor off, as no state is known yet. The second sees the
    // 1 that the first one set.
    EXPECT_EQ(qbxEnablePacketLogging(1), -1);
    EXPECT_EQ(qbxEnablePacketLogging(1), 1);
    qbxGetDebugLogPath(path, sizeof path);
    // The expected value is the log folder without a file name, handed over by the parent in the
    // environment because only the parent's fixture works it out.
    const std::string expected = test::NativePath(test::GetEnv("QBX_TEST_EXPECTED_LOGS"));
    EXPECT_EQ(test::NativePath(path), expected);
    // Five bytes hold four characters and the NUL. The conversion to std::string below relies on
    // that NUL being written in spite of the cut.
    char small[5] = "zzzz";
    qbxGetDebugLogPath(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(path).substr(0, 4));
}

TEST_F(DebugLogTest, LogPathIsEmptyUntilTheFirstTracedCall) {
    EXPECT_EQ(Run("FreshProcess", {{"QBX_TEST_EXPECTED_LOGS", Logs()}}), 0);
}

// Each call returns the previous state, so the results also check the call before. The first 1
// comes from the default settings, which have logging on.
QBX_CLIENT_SCENARIO(SwitchLogging) {
    EXPECT_EQ(qbxEnableDebugLogging(0), 1);
    qbxStatus_GetText(-1, textBuffer, sizeof textBuffer);
    EXPECT_EQ(qbxEnableDebugLogging(1), 0);
    qbxStatus_GetText(-2, textBuffer, sizeof textBuffer);
    EXPECT_EQ(qbxEnableDebugLogging(2), 1) << "bit 0 clear and not 0: no change";
}

TEST_F(DebugLogTest, LoggingSwitchedOffAndOnAgain) {
    ASSERT_EQ(Run("SwitchLogging"), 0);
    std::string log = ReadFile(Log());
    EXPECT_NE(log.find(" Logging disabled.\n"), std::string::npos);
    // The comma ends the number, so a code such as -10 could not be mistaken for -1.
    EXPECT_EQ(log.find("code=-1,"), std::string::npos);
    EXPECT_NE(log.find(" Logging enabled.\n"), std::string::npos);
    EXPECT_NE(log.find("code=-2,"), std::string::npos);
}

// Logging is off before the first trace, so not even the folder may be made. The settings file has
// the current format mark, and its missing keys are therefore not filled in.
TEST_F(DebugLogTest, DebugLoggingOffInTheSettingsCreatesNoFile) {
    const std::string settings = "[API Debug]\nSettings=6\nDebugLogging=0\n";
    WriteFile(Ini(), settings);
    ASSERT_EQ(Run("OneTracedCall"), 0);
    EXPECT_FALSE(fs::exists(Logs()));
    EXPECT_EQ(ReadFile(Ini()), settings);
}

TEST_F(DebugLogTest, SettingsGetTheirKeysOnTheFirstRunAndAreNotRewrittenLater) {
    ASSERT_EQ(Run("OneTracedCall"), 0);
    // No settings file existed, so all six keys are written with their defaults, in this order.
    // The test compares the whole file, byte for byte.
    EXPECT_EQ(ReadFile(Ini()),
              "[API Debug]\nSettings=6\nDebugLogging=1\nAppendDebugLog=0\nUseSystemDebugLog=0\nProfiling=0\n"
              "PacketLogging=0\n");
    // A comment, a blank line and a foreign section show whether a later run rewrites the file;
    // with Settings=6 in place it must not.
    std::string edited = ReadFile(Ini()) + "\n; the user's own\n[Settings]\nReadTimeout=30\n";
    WriteFile(Ini(), edited);
    ASSERT_EQ(Run("OneTracedCall"), 0);
    EXPECT_EQ(ReadFile(Ini()), edited);

    // An old format mark has all six written back, the rest kept.
    WriteFile(Ini(), "[Other]\nA=1\n[API Debug]\nSettings=5\nProfiling=0\n");
    ASSERT_EQ(Run("OneTracedCall"), 0);
    // Settings is updated where it stands and Profiling keeps its place. The four missing keys
    // follow them at the end of the section, in their usual order.
    EXPECT_EQ(ReadFile(Ini()),
              "[Other]\nA=1\n[API Debug]\nSettings=6\nProfiling=0\nDebugLogging=1\nAppendDebugLog=0\n"
              "UseSystemDebugLog=0\nPacketLogging=0\n");
}

// The comment holds conversion specifiers and passes no arguments for them, so it must get through
// as plain data in this output mode too.
QBX_CLIENT_SCENARIO(CommentWithPercent) {
    qbxLogComment("100% %s %d");
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
}

// QBX_DEBUG_OUTPUT=stderr sends the system debugger's output to the client's error stream, where
// the test can capture it.
TEST_F(DebugLogTest, SystemDebuggerModeSendsEveryLineWithCrLfAndOpensNoFile) {
    WriteFile(Ini(), "[API Debug]\nSettings=6\nUseSystemDebugLog=1\n");
    std::string output;
    ASSERT_EQ(Run("CommentWithPercent", {{"QBX_DEBUG_OUTPUT", "stderr"}}, &output), 0);
    EXPECT_FALSE(fs::exists(Logs()));
    // The line keeps its own "\n" and gets CR LF after it, hence "\n\r\n". The same ending is
    // checked on an ordinary call line below.
    EXPECT_TRUE(std::regex_search(output, std::regex(kStamp + " +COMMENT: 100% %s %d\n\r\n")));
    EXPECT_TRUE(std::regex_search(output, std::regex(kStamp + R"( qbxStatus_GetText\(code=0, .*\]\n\r\n)")));
    EXPECT_TRUE(std::regex_search(output, std::regex(kStamp + " ##################### SESSION END ")));
}

// Profiling starts on, from the settings the parent wrote, so switching it off returns 1.
// Everything after that switch must go untimed: the fourth call and "step B".
QBX_CLIENT_SCENARIO(ProfiledCalls) {
    for (int i = 0; i < 3; ++i) {
        qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
    }
    qbxProfileTimestamp("step A");
    EXPECT_EQ(qbxEnableAPIProfiling(0), 1);
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
    qbxProfileTimestamp("step B");
    // The flag is kept as given and comes back as the previous one.
    EXPECT_EQ(qbxEnableAPIProfiling(2), 0);
    EXPECT_EQ(qbxEnableAPIProfiling(0), 2);
}

TEST_F(DebugLogTest, ProfilingWarnsOnceAndWritesOneElapsedTimePerCall) {
    WriteFile(Ini(), "[API Debug]\nSettings=6\nProfiling=1\n");
    std::string output;
    ASSERT_EQ(Run("ProfiledCalls", {}, &output), 0);
    // The notice reaches the terminal stand-in of the prompt: on Linux its
    // line ends without their CR; on Windows, where the message box fails
    // without a display, as they stand.
#ifdef _WIN32
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    // Only profiling is on, so the notice uses the singular wording and lists a single option.
    EXPECT_NE(output.find("[Quobrix Performance Warning]" + eol +
                          "NOTE: The following debugging option is enabled and may slightly affect performance:" +
                          eol + eol + "    - API function profiling" + eol),
              std::string::npos)
        << output;
    std::string log = ReadFile(Log());
    // Five decimals after a point. The call made after profiling was switched off has no such line
    // either, otherwise the count below would be 3.
    std::regex elapsed(kStamp + R"(   Elapsed time: +\d+\.\d{5} ms\.\n)");
    // The first call's start mark comes before its trace loads the settings:
    // only the two later calls are timed.
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), elapsed), std::sregex_iterator()), 2);
    EXPECT_TRUE(std::regex_search(log, std::regex(kStamp + R"( MSG: step A \(ET= *\d+\.\d{5} ms\.\)\n)")));
    EXPECT_EQ(log.find("step B"), std::string::npos);
    EXPECT_NE(log.find("Profiling is Enabled"), std::string::npos);
}

#ifndef _WIN32
// (The locale is made with localedef.)
QBX_CLIENT_SCENARIO(LocalisedClient) {
    // If the locale did not take effect, the parent's test would pass without testing anything.
    // This assertion and the "0,5" check rule that out.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char number[8];
    std::snprintf(number, sizeof number, "%.1f", 0.5);
    ASSERT_STREQ(number, "0,5") << "the client's own formatting follows its locale";
    // Profiling is off by default, and the timestamp below would leave no line without it.
    qbxEnableAPIProfiling(1);
    qbxProfileTimestamp("step");
    qbxEnablePacketLogging(1);
    qbxLogComment("c");
}

// The German locale is built inside the temporary home and the client finds it through LOCPATH, so
// the test does not depend on the locales installed on the machine.
TEST_F(DebugLogTest, TimesAndDatesDoNotFollowTheClientsLocale) {
    const std::string locales = home_.Path() + "/locales";
    fs::create_directories(locales);
    // localedef warns (and says so in its status) about the sources it is given.
    [[maybe_unused]] int status =
        std::system(("localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1").c_str());
    // Whether the file exists decides, not localedef's status. LC_NUMERIC is the category that
    // holds the decimal separator.
    if (!fs::exists(locales + "/de_DE.UTF-8/LC_NUMERIC")) {
        GTEST_SKIP() << "no German locale can be made here";
    }
    ASSERT_EQ(Run("LocalisedClient", {{"LOCPATH", locales}}), 0);
    // The pattern insists on a decimal point, so a time written as "0,5" style text fails. The
    // packet log's header must likewise use the English day and month names.
    EXPECT_TRUE(std::regex_search(ReadFile(Log()), std::regex(kStamp + R"( MSG: step \(ET= *\d+\.\d{5} ms\.\)\n)")));
    EXPECT_TRUE(std::regex_search(
        ReadFile(Logs() + "/PacketLog.log"),
        std::regex(R"(\*{10} NEW SESSION \*{10} (Mon|Tue|Wed|Thu|Fri|Sat|Sun) )"
                   R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ \d]\d \d\d:\d\d:\d\d \d{4}\n)")));
}
#endif

// The log's formatter against the C library's, byte for byte: the text, its
// cut to the buffer, the NUL, nothing written beyond, and the length.
class LineFormatCase {
public:
    // Formats the same arguments with both functions into buffers filled with '#', then compares
    // all 320 bytes. A write past size overwrites a '#' and shows up as a difference. The size
    // must stay below 320 for that to work. Size 0 passes a null buffer, where only the returned
    // length can be compared.
    template <typename... Args>
    static void Check(size_t size, const char *format, Args... args) {
        char expected[320];
        char actual[320];
        std::memset(expected, '#', sizeof expected);
        std::memset(actual, '#', sizeof actual);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-truncation"
        int wanted = std::snprintf(size ? expected : nullptr, size, format, args...);
        int made = diag::FormatText(size ? actual : nullptr, size, format, args...);
#pragma GCC diagnostic pop
        EXPECT_EQ(made, wanted) << "\"" << format << "\" in " << size;
        // Built with an explicit length so that the comparison goes on past a NUL, both the
        // closing one and one inside the text.
        EXPECT_EQ(std::string(actual, sizeof actual), std::string(expected, sizeof expected))
            << "\"" << format << "\" in " << size;
    }
};

TEST(LineFormat, MakesTheSameTextAsTheCLibrary) {
    // More than any text below needs, so nothing is cut here, and 20 bytes short of the buffers,
    // which leaves a margin to detect overruns.
    constexpr size_t kRoom = 300;
    const auto check = [](const char *format, auto... args) { LineFormatCase::Check(kRoom, format, args...); };
    // Text, and the shapes the library's lines use.
    check("");
    check("plain text, no directive");
    check("100%% sure, %%d stays");
    check("qbxI2C_RegisterRead(handle=0x%08X, I2C_Address=0x%04X, RegisterAddress=0x%02X)", 0x3010, 0x50, 0x10);
    check("Return code set to %d", -10015);
    check("Exiting function %s with code %d (%s)", "qbxOpen", 0, "OK");
    // Signed conversions: sign, width, zero pad, left, precision.
    check("[%d|%i|%d|%d]", 0, -1, INT_MIN, INT_MAX);
    check("[%5d|%-5d|%05d|%+d|% d|%+05d|%- 4d]", -42, -42, -42, 42, 42, 42, 7);
    // A zero printed with precision 0 gives no digits at all. A precision also switches off zero
    // padding: -7 with "%08.3d" becomes "-007" after four spaces.
    check("[%.3d|%.0d|%.0d|%08.3d|%-8.3d|%3.5d]", 7, 0, 5, -7, 7, -12);
    // A '*' takes its number from the arguments. A negative width means left-justified, so -6 pads
    // on the right to 6, and a negative precision counts as none given.
    check("[%*d|%*d|%.*d|%.*d|%-*d]", 6, 9, -6, 9, 4, 3, -1, 3, 4, 1);
    // Length modifiers.
    check("[%hhd|%hhu|%hd|%hu]", 300, 511, 70000, -1);
    check("[%ld|%lu|%lld|%llu|%llx]", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, ULLONG_MAX);
    check("[%zu|%zx|%jd|%ju|%td]", SIZE_MAX, size_t{0xABC}, INTMAX_MIN, UINTMAX_MAX, PTRDIFF_MIN);
    // Unsigned, hex and octal.
    check("[%u|%x|%X|%o|%08X|%-6x|%.4x|%.0x|%o]", 4294967295u, 0xBEEFu, 0xBEEFu, 8u, 0xA5u, 0x1Fu, 0x2u, 0u, 0u);
    // Characters and strings.
    check("[%c|%3c|%-3c]", 'a', 'b', 'c');
    check("[%c|%c]", 0, 'z');  // a NUL inside the text
    // A string's precision is applied before its width: "%8.2s" pads two characters to eight, and
    // "%.0s" prints nothing.
    check("[%s|%10s|%-10s|%.3s|%.0s|%8.2s|%-*s]", "text", "right", "left", "cut here", "none", "ab", 6, "x");
    // Conversions left to the C library.
    check("[%f|%5.2f|%10.05f|%e|%g]", 1.5, 3.14159, 0.25, 1e10, 0.0001);
    check("[%p|%#x|%#o|%s|%1$d]", static_cast<void *>(nullptr), 255u, 8u, static_cast<const char *>(nullptr));
    check("[%d|%5%|%05s|%lc]", 1, "z", static_cast<wint_t>('w'));
    // An integer conversion followed by a floating-point one in the same format: the text before
    // the %f must be neither lost nor repeated.
    check("[%d then %f]", 12, 2.5);
}

TEST(LineFormat, CutsTheTextToTheBufferAndCountsTheWhole) {
    // The sizes run up to and past each exact fit. "value=BEEF" has 10 characters, so size 10
    // still loses the F to the NUL and 11 is the first to hold it all. "%-8d|" makes 9 characters
    // and fits from 10 on. The returned length stays the same at every size.
    for (size_t size : {0, 1, 2, 5, 9, 10, 11}) {
        LineFormatCase::Check(size, "%s=%04X", "value", 0xBEEFu);
        LineFormatCase::Check(size, "%-8d|", 42);
        LineFormatCase::Check(size, "%10.2f", 2.5);  // through the C library
    }
    // A precision shorter than its string: nothing beyond it is read.
    const char unterminated[3] = {'a', 'b', 'c'};
    char out[8];
    EXPECT_EQ(diag::FormatText(out, sizeof out, "%.3s!", unterminated), 4);
    EXPECT_STREQ(out, "abc!");
    char number[24];
    // PutDecimal returns the number of characters, and the string is built from that count, so no
    // NUL is needed. LLONG_MIN is the hard case: its magnitude does not fit a long long, so it
    // cannot simply be negated.
    EXPECT_EQ(std::string(number, diag::PutDecimal(number, LLONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(std::string(number, diag::PutDecimal(number, 0)), "0");
    EXPECT_EQ(std::string(number, diag::PutDecimal(number, 60)), "60");
}

// The first argument stands for profiling, the second for packet logging. Two options take the
// plural wording, one the singular, and the text ends without a line break.
TEST(PerformanceWarning, NamesEachOptionThatIsOn) {
    EXPECT_EQ(diag::PerformanceWarningText(true, true),
              "NOTE: The following debugging options are enabled and may slightly affect performance:\r\n"
              "\r\n    - API function profiling\r\n    - Communications packet logging");
    EXPECT_EQ(diag::PerformanceWarningText(false, true),
              "NOTE: The following debugging option is enabled and may slightly affect performance:\r\n"
              "\r\n    - Communications packet logging");
}

TEST_F(DebugLogTest, NoLogFolderOrNoFreeInstanceDropsLinesButCallsSucceed) {
    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*prepare)(const std::string &logs);
    };
    const Case cases[] = {
        {"folder cannot be made",
         [](const std::string &logs) { WriteFile(fs::path(logs).parent_path().string(), "a file"); }},
        {"every instance lock taken",
         [](const std::string &logs) {
             // A directory standing at a lock's path keeps the client from creating its lock file
             // there. The loop has to cover every instance number the log may try, or the client
             // would find a free one.
             for (int i = 1; i <= 200; ++i) {
                 fs::create_directories(logs + "/Tester API Debug.lck" + std::to_string(i));
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes more than the log folder, because the first case leaves a plain file where the
        // Quobrix folder belongs, and the second could not create its folders under it.
        fs::remove_all(test::DocumentsFolderUnder(home_.Path()));
        c.prepare(Logs());
        ASSERT_EQ(Run("OneTracedCall"), 0);
        bool anyLog = false;
        // In the first case there is no such folder, and iterating over it would throw.
        if (fs::is_directory(Logs())) {
            for (const auto &entry : fs::directory_iterator(Logs())) {
                anyLog |= entry.path().extension() == ".log";
            }
        }
        EXPECT_FALSE(anyLog);
    }
}

QBX_CLIENT_SCENARIO(ManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The number is captured by value, as the loop goes on changing t while the thread runs.
        // Each thread also has its own buffer, because the shared one would be a data race.
        threads.emplace_back([t] {
            char text[80];
            for (int i = 0; i < 50; ++i) {
                qbxStatus_GetText(-t, text, sizeof text);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Two things are checked: no line is torn or mixed with another, as each must begin with a stamp,
// and no line is lost, as each of the 8 codes must appear exactly 50 times.
TEST_F(DebugLogTest, LinesOfConcurrentCallsStayWhole) {
    ASSERT_EQ(Run("ManyThreads"), 0);
    std::string log = ReadFile(Log());
    const std::regex line("^" + kStamp + " .*$");
    for (const std::string &text : Lines(log)) {
        ASSERT_TRUE(std::regex_match(text, line)) << text;
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(Count(log, " qbxStatus_GetText(code=" + std::to_string(-t) + ", "), 50u) << t;
    }
}

QBX_CLIENT_SCENARIO(LongSession) {
    // Some 1.2 MB of lines: many times the limit of 64 KiB, and enough for the
    // backup to pass its own limit.
    for (int i = 0; i < 4000; ++i) {
        // Codes 0 to -59 in turn, so the lines differ in text and length.
        qbxStatus_GetText(-(i % 60), textBuffer, sizeof textBuffer);
    }
    qbxLogComment("last of the session");
}

TEST_F(DebugLogTest, ALogPastItsSizeLimitStartsABackupWithinTheProcess) {
    WriteFile(Ini(), "[API Debug]\nSettings=6\nLogSizeLimitKB=64\n");
    ASSERT_EQ(Run("LongSession"), 0);
    const std::string backup = Log() + ".bak";
    const std::string archive = Logs() + "/Archive/Tester API Debug.log.bak";
    const uintmax_t limit = 64 * 1024;
    std::string log = ReadFile(Log());
    // The extra 1 KiB allows for the log passing its limit by a little before the change is made.
    EXPECT_LE(log.size(), limit + 1024);
    EXPECT_NE(log.find("last of the session"), std::string::npos);
    // The backup and the archive take what went before, as at a first open.
    ASSERT_TRUE(fs::exists(backup));
    // A backup of up to 256000 bytes may still take one whole log before it is archived, so it can
    // reach 65536 + 256000 bytes, plus the same allowance. The archive is a former backup and has
    // the same bound.
    EXPECT_LE(fs::file_size(backup), limit + 256000 + 1024);
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_LE(fs::file_size(archive), limit + 256000 + 1024);
    // Each file starts at a whole line (stamped, or the elapsed time of the
    // lines held from load).
    const std::regex line("^(" + kStamp + "| *\\d+\\.\\d{4}) .*$");
    for (const std::string &path : {Log(), backup, archive}) {
        std::vector<std::string> lines = Lines(ReadFile(path));
        ASSERT_FALSE(lines.empty()) << path;
        EXPECT_TRUE(std::regex_match(lines.front(), line)) << path << ": " << lines.front();
    }
}

// The first call opens the log, then its file is taken away under the running process. The parent
// asks for at least one of the later lines, so it does not matter which of the 40 calls finds the
// file gone.
QBX_CLIENT_SCENARIO(LogRemovedMeanwhile) {
    qbxStatus_GetText(0, textBuffer, sizeof textBuffer);
#ifdef _WIN32
    // Wine keeps a removed file that is still open at its path until it is
    // closed (Windows frees the name at once); moved away, the path is free
    // on both.
    fs::rename(diag::ApiLog().LogPath(), diag::ApiLog().LogPath() + ".moved");
#else
    // On POSIX systems an open file can be removed and writes to it still succeed, so a failed
    // write cannot be what tells the log that its path is gone.
    fs::remove(diag::ApiLog().LogPath());
#endif
    for (int i = 0; i < 40; ++i) {
        qbxStatus_GetText(-7, textBuffer, sizeof textBuffer);
    }
}

TEST_F(DebugLogTest, ALogRemovedWhileTheProcessRunsIsMadeAgain) {
    ASSERT_EQ(Run("LogRemovedMeanwhile"), 0);
    std::string log = ReadFile(Log());
    EXPECT_NE(log.find("qbxStatus_GetText(code=-7"), std::string::npos);
    // The closing line must be in the new file too, so the log was still in use there at process
    // exit.
    EXPECT_NE(log.find("SESSION END"), std::string::npos);
}

}  // namespace
