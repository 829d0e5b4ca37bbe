// The failures of the system services as the layers above receive them: one
// errno value, the text the interface shows and the call that failed, passed
// from the platform's HID backends, serial port and simulator socket through
// the HID layer unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "link/Hid.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/HidBackend.h"
#include "platform/SerialPort.h"
#ifndef _WIN32
#  include <unistd.h>

#  include <cstdlib>

#  include "platform/SimSocket.h"
#endif

namespace qbx {
namespace {

using platform::Error;

struct OpenFailure {
    const char *path;
    int number;
    const char *operation;
    std::string text;
};

std::string Describe(const Error &error) {
    return std::string(error.operation) + " " + std::to_string(error.number) + ": " + error.text;
}

// An open that fails gives its caller the backend's error, through the HID
// layer as it was made; none of these counts as another process's hold.
TEST(SystemErrors, AFailedHidOpenReachesItsCallerWithNumberTextAndOperation) {
    const OpenFailure cases[] = {
        {"virtual:NOSUCH", ENOENT, "open", "The system cannot find the file specified."},
#ifndef _WIN32
        {"/dev/quobrix-no-such-node", ENOENT, "open", platform::ErrnoText(ENOENT)},
        // A device that is no HID device does not answer for its report descriptor.
        {"/dev/null", ENOTTY, "ioctl", platform::ErrnoText(ENOTTY)},
#endif
    };
    for (const OpenFailure &c : cases) {
        SCOPED_TRACE(c.path);
        Error error;
        EXPECT_EQ(link::hid_open_path(c.path, &error), nullptr);
        EXPECT_EQ(error.number, c.number) << Describe(error);
        EXPECT_STREQ(error.operation, c.operation);
        EXPECT_EQ(error.text, c.text);
        EXPECT_FALSE(link::hid_error_is_in_use(error));
    }
}

TEST(SystemErrors, SerialPortFailuresNameTheirCall) {
    platform::SerialPort port;
    Error error;
    EXPECT_FALSE(port.SetDtr(true, error));
    EXPECT_EQ(error.number, EBADF);
    EXPECT_EQ(error.text, "port not open");
#ifndef _WIN32
    struct Case {
        const char *path;
        int number;
        const char *operation;
    };
    for (const Case &c :
         {Case{"/dev/quobrix-no-such-port", ENOENT, "open"}, Case{"/dev/null", ENOTTY, "tcgetattr"}}) {
        SCOPED_TRACE(c.path);
        Error failed;
        EXPECT_FALSE(port.Open(c.path, 9600, platform::SerialPort::Parity::None, failed));
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(failed.number, c.number) << Describe(failed);
        EXPECT_STREQ(failed.operation, c.operation);
        EXPECT_EQ(failed.text, platform::ErrnoText(c.number));
    }
#endif
}

// A folder that is not there is ENOENT on every system; the trace of the
// firmware search prints the system's own code.
TEST(SystemErrors, AMissingFolderIsNotFoundOnEverySystem) {
    std::vector<std::string> names{"left over"};
    Error error;
    EXPECT_FALSE(
        platform::ListFolder(platform::JoinPath(::testing::TempDir(), "quobrix-no-such-folder"), names, error));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(error.number, ENOENT) << Describe(error);
    EXPECT_FALSE(error.text.empty());
#ifdef _WIN32
    EXPECT_EQ(error.code, 3) << "ERROR_PATH_NOT_FOUND";
#else
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_STREQ(error.operation, "opendir");
#endif
}

#ifndef _WIN32
// The numbers the simulator's clients tell apart: no simulator at all, and
// a socket file with nobody behind it.
TEST(SystemErrors, SimulatorSocketFailuresKeepTheirNumbers) {
    char folder[] = "/tmp/quobrix-errors-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string missing = std::string(folder) + "/none.sock";
    Error error;
    EXPECT_LT(platform::sim::Connect(missing, error), 0);
    EXPECT_EQ(error.number, ENOENT) << Describe(error);
    EXPECT_EQ(error.text, missing + ": " + platform::ErrnoText(ENOENT));

    Error empty;
    EXPECT_LT(platform::sim::Connect("", empty), 0);
    EXPECT_EQ(empty.text, "no simulator socket");
    EXPECT_NE(empty.number, 0);

    // A file where the socket's folder should be.
    const std::string file = std::string(folder) + "/plain";
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Error notFolder;
    EXPECT_FALSE(platform::sim::PrepareFolder(file + "/sim.sock", notFolder));
    EXPECT_EQ(notFolder.number, ENOTDIR);
    EXPECT_EQ(notFolder.text, file + " is not a folder");
    std::remove(file.c_str());
    ::rmdir(folder);
}
#endif

}  // namespace
}  // namespace qbx
