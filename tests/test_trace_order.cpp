// Trace lines whose order or number the log's readers rely on: the elapsed
// time before "Returning value", a failed counter reply traced as the other
// single-value reads trace theirs, and client comments that cannot pass for
// the library's own lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "diag/Trace.h"
#include "link/Commands.h"
#include "support/TextFiles.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

using namespace qbx;

using qbx::test::Count;
using qbx::test::Lines;

namespace {

// The log's lines written by body.
std::vector<std::string> TracedLines(const std::function<void()> &body) {
    size_t before = test::TraceOf([] {}).size();
    return Lines(test::TraceOf(body).substr(before));
}

class TraceOrderTest : public test::OpenAdapterFixture {
protected:
    TraceOrderTest() : OpenAdapterFixture("QBT0001:latency_us=0,QBLDR:bsl:latency_us=0") {}
};

TEST_F(TraceOrderTest, EveryExportWritesItsElapsedTimeJustBeforeReturningValue) {
    qbxEnableAPIProfiling(1);
    std::vector<std::string> lines = TracedLines([&] {
        qbxFindControllers();
        qbxFindControllersBSL(2);
        qbxFindControllersBSL(0);  // the open adapter is held: none listed, the loader is, the user declines
        qbxLED_SetState(handle_, 1, 0);
    });
    qbxEnableAPIProfiling(0);
    int returns = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Elapsed time:") != std::string::npos) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_NE(lines[i + 1].find("Returning value"), std::string::npos) << lines[i + 1];
            ++returns;
        }
    }
    EXPECT_EQ(returns, 4);
}

TEST_F(TraceOrderTest, AFailedCounterReplyIsTracedWithRetTwiceAsTheOtherSingleValueReads) {
    adapter_->FailCommand(link::Cmd_FEC_CountAndRead, ERR_COMMAND_BUSY);
    adapter_->FailCommand(link::Cmd_Status_GetBoardRevision, ERR_COMMAND_BUSY);
    std::string counter;
    std::string revision;
    for (const std::string &line : TracedLines([&] { EXPECT_EQ(qbxFEC_CountAndRead(handle_), ERR_COMMAND_BUSY); })) {
        counter += line + "\n";
    }
    for (const std::string &line :
         TracedLines([&] { EXPECT_EQ(qbxStatus_GetBoardRevision(handle_), ERR_COMMAND_BUSY); })) {
        revision += line + "\n";
    }
    const std::string ret = "Error: variable 'ret' set to -37";
    EXPECT_EQ(Count(revision, ret), 2u) << revision;
    EXPECT_EQ(Count(counter, ret), 2u) << counter;
}

TEST_F(TraceOrderTest, EachLineOfACommentIsALineOfItsOwnAndTheLaterOnesAreMarked) {
    const char *forged = "first\n2024-01-01 00:00:00.000 qbxOpen(szSerialNumber='X')\r\nthird\rfourth\n";
    std::vector<std::string> lines = TracedLines([&] { qbxLogComment(forged); });
    std::vector<std::string> comment;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("COMMENT: first") != std::string::npos && i + 5 <= lines.size()) {
            comment.assign(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i) + 5);
        }
    }
    ASSERT_EQ(comment.size(), 5u);
    const std::string stamp = "2026-01-01 00:00:00.000 ";
    const std::string continuation = std::string(stamp.size(), '?') + "  | ";
    auto shape = [&](const std::string &line) {  // the time stamp's digits made alike
        std::string s = line;
        for (size_t i = 0; i < stamp.size() && i < s.size(); ++i) {
            s[i] = '?';
        }
        return s;
    };
    EXPECT_EQ(shape(comment[1]), continuation + "2024-01-01 00:00:00.000 qbxOpen(szSerialNumber='X')");
    EXPECT_EQ(shape(comment[2]), continuation + "third");
    EXPECT_EQ(shape(comment[3]), continuation + "fourth") << "nothing after the last line break is lost";
    EXPECT_NE(comment[4].find(std::string(70, '#')), std::string::npos) << "a trailing line break ends the text";
}

// Control bytes of client text reach no log raw: a terminal showing the log
// would act on them.
TEST(ClientText, ControlBytesAreShownEscaped) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\x1B[2J\x1B]0;title\x07", {"\\x1B[2J\\x1B]0;title\\x07"}},
        {"back\bspace\x7F", {"back\\x08space\\x7F"}},
        {"tab\tkept \\x41 and \xC3\xA9", {"tab\tkept \\x41 and \xC3\xA9"}},  // a tab, a backslash, UTF-8
        {"a\x01\nb", {"a\\x01", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(diag::ClientTextLines(c.text), c.lines);
    }
}

TEST_F(TraceOrderTest, ACommentsEscapeBytesReachTheLogEscaped) {
    std::vector<std::string> lines = TracedLines([&] { qbxLogComment("red \x1B[31mtext"); });
    std::string log;
    for (const std::string &line : lines) {
        log += line + "\n";
    }
    EXPECT_EQ(log.find('\x1B'), std::string::npos) << log;
    EXPECT_NE(log.find("COMMENT: red \\x1B[31mtext"), std::string::npos) << log;
}

}  // namespace
