// The frame's endings: the trace lines each writes and whether the reply of
// what the call sent is consumed, as the table of api/Frame.h gives them.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/Frame.h"
#include "api/Handles.h"
#include "link/Commands.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace qbx::api;
using link::Cmd_FirmwareVersion_Read;

namespace {

class FrameTest : public test::OpenAdapterFixture {};

// The call's lines after its entry line, without time stamps and positions.
std::vector<std::string> LinesAfterEntry(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool entered = false;
    while (std::getline(in, line)) {
        if (line.find("FrameCase()") != std::string::npos) {
            entered = true;
            continue;
        }
        size_t position = line.rfind(" [");
        if (!entered || position == std::string::npos) {
            continue;
        }
        size_t text = line.find_first_not_of(' ', 24);  // after the time stamp
        lines.push_back(line.substr(text, position - text));
    }
    return lines;
}

struct Case {
    const char *ending;
    std::function<int(Frame &)> run;  // after the handle check, the builder holding 4 bytes
    std::vector<std::string> lines;
    bool sent;
    bool replyLeft;
};

TEST_F(FrameTest, EndingsWriteTheirLinesAndConsumeTheReplyAsTabled) {
    const int command = Cmd_FirmwareVersion_Read;
    const Case cases[] = {
        {"Exit",
         [](Frame &f) { return f.Exit(ERR_PARAM_OUT_OF_RANGE); },
         {"Exiting function TestBody with code -26 (Parameter is out of range)"},
         false,
         false},
        {"Return after Send", [&](Frame &f) { return f.Return(f.Send(command)); }, {"Returning value 0"}, true, true},
        {"Finish after Send",
         [&](Frame &f) { return f.Finish(f.Send(command)); },
         {"Return code set to 5", "Return code set to 0", "Returning value 0"},
         true,
         false},
        {"Finish after Fetch",
         [&](Frame &f) {
             f.Send(command);
             return f.Finish(f.Fetch(5));
         },
         {"Return code set to 5", "Returning value 5"},
         true,
         false},
        {"Refuse",
         [](Frame &f) { return f.Refuse(ERR_PARAM_OUT_OF_RANGE); },
         {"Error: variable 'ret' set to -26 (Parameter is out of range)", "Return code set to -26",
          "Returning value -26"},
         false,
         false},
        {"Write",
         [&](Frame &f) { return f.Write(command); },
         {"Return code set to 0", "Return code set to 5", "Return code set to 0", "Returning value 0"},
         true,
         false},
        {"Read",
         [&](Frame &f) { return f.Read(command, 5, [&](int n) { return f.Reply()[1] + n; }); },
         {"Return code set to 5", "Returning value 7"},
         true,
         false},
        {"ReadReply skipping",
         [&](Frame &f) { return f.ReadReply(command, true, [] { return 99; }); },
         {"Return code set to 0", "Return code set to 5", "Return code set to 0", "Returning value 0"},
         true,
         false},
        {"Return after Ack",
         [&](Frame &f) { return f.Return(f.Ack(f.Send(command))); },
         {"Return code set to 5", "Returning value 0"},
         true,
         false},
    };
    auto connection = HandleTable::Instance().Connection(handle_);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetTimeout(2), 20) << "short waits for the reply that is not there";
    for (const Case &c : cases) {
        adapter_->ClearReceived();
        size_t before = test::TraceOf([] {}).size();
        std::string text = test::TraceOf([&] {
                               OnAdapter(handle_).Enter("FrameCase()").Run([&](Frame &f) {
                                   f.Conn().PutByte(0).PutByte(0).PutByte(0).PutByte(0);
                                   return c.run(f);
                               });
                           }).substr(before);
        EXPECT_EQ(LinesAfterEntry(text), c.lines) << c.ending << "\n" << text;
        EXPECT_EQ(adapter_->ReceivedCount(static_cast<uint8_t>(command)), c.sent ? 1u : 0u) << c.ending;
        uint8_t reply[65];
        int left = GetResponse(*connection, reply, 64, command);
        EXPECT_EQ(left > 0, c.replyLeft) << c.ending << ": " << left;
    }
}

}  // namespace
