// The library on the real Linux USB stack: run in the guest (scripts/
// guest-test.sh) as an ordinary user against adapters that qbx_gadget serves
// on USB gadgets, through the shared library's exported interface and the qbx
// tool. The suite names are the guest's phases: NoRule (no udev daemon, no
// rule), Gadget (udevd with the project's rule), UsbIp (an adapter attached
// over USB/IP).
//
// The guest runs under emulation, 20 to 40 times slower than a machine: the
// waits are generous, and nothing here measures speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gadget/GadgetControl.h"
#include "quobrix/quobrix.h"
#include "support/CallsDuringUnplug.h"
#include "support/ListedSerials.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qbx::gadget::GadgetControl;

extern char **environ;

namespace {

const char *kFirst = "QBG00001";
const char *kSecond = "QBG00002";
const char *kOldFirmware = "QBG00003";

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hidraw node of the adapter with this serial number, found as a user
// finds it: in sysfs, by the kernel's HID_UNIQ.
struct KernelNode {
    std::string node;    // /dev/hidrawN
    std::string uevent;  // of the HID device
};
KernelNode NodeOf(const std::string &serial) {
    KernelNode found;
    DIR *dir = opendir("/sys/class/hidraw");
    if (!dir) {
        return found;
    }
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string uevent = ReadFile(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
        if (uevent.find("HID_UNIQ=" + serial + "\n") != std::string::npos) {
            found = {std::string("/dev/") + entry->d_name, uevent};
        }
    }
    closedir(dir);
    return found;
}

using qbx::test::ListedSerials;

bool Contains(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A program's arguments as posix_spawn takes them, over the strings' own
// storage (which must outlive the spawn), null-terminated.
std::vector<char *> Argv(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error
};
// Runs qbx (QBX_TOOL) with these arguments.
ToolRun Tool(const std::vector<std::string> &arguments) {
    ToolRun run;
    const char *tool = std::getenv("QBX_TOOL");
    int pipeFds[2];
    if (!tool || pipe(pipeFds) != 0) {
        return run;
    }
    std::vector<std::string> all = {tool};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv = Argv(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// What the detection callback reported, in order.
struct Detections {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> seen;

    // Waits until (connected, serial) has been reported, from index from on.
    bool WaitFor(int connected, const std::string &serial, Clock::duration limit, size_t from = 0) {
        std::string lower = serial;
        for (char &c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (size_t i = from; i < seen.size(); ++i) {
                if (seen[i].first == connected && seen[i].second == lower) {
                    return true;
                }
            }
            return false;
        });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};
Detections *detections = nullptr;
void QBX_CALL OnDetect(int connected, const char *serial) {
    std::lock_guard lock(detections->mutex);
    detections->seen.emplace_back(connected, serial ? serial : "");
    detections->changed.notify_all();
}

// Interrupt events as the callback saw them.
std::mutex eventMutex;
std::condition_variable eventChanged;
std::vector<std::pair<int, int>> events;
void QBX_CALL OnEvent(int channel, int value) {
    std::lock_guard lock(eventMutex);
    events.emplace_back(channel, value);
    eventChanged.notify_all();
}

class GadgetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qbxSuppressFirmwareCheck(1);
        ASSERT_TRUE(control_.Ok("settle")) << "the gadget server is not there";
        // A gadget's node comes a moment after it is bound, an attached
        // one's after its enumeration over USB/IP.
        ASSERT_TRUE(WaitListed(kFirst));
    }
    void TearDown() override {
        for (int handle : handles_) {
            qbxClose(handle);
        }
        // Every adapter as the next test expects it: on the bus, no fault.
        for (const char *serial : {kFirst, kSecond}) {
            control_.Send(std::string("clear ") + serial);
            if (control_.Send(std::string("state ") + serial) != "ok plugged app") {
                control_.Send(std::string("replug ") + serial);
                control_.Send(std::string("wait ") + serial + " app 30000");
            }
        }
        if (relisted_) {
            WaitListed(kFirst);
            WaitListed(kSecond);
        }
    }

    // Opens an adapter with the longest receive timeout (a call waits 2 s for
    // its reply): under emulation a round trip now and then takes longer than
    // the default 100 ms.
    int Open(const std::string &serial) {
        int handle = qbxOpen(serial.c_str());
        EXPECT_GT(handle, 0) << serial;
        if (handle > 0) {
            handles_.push_back(handle);
            EXPECT_GT(qbxSetReceiveTimeout(500), 0) << "the adapter just opened is the one set";
        }
        return handle;
    }
    void Forget(int handle) { handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end()); }
    // The node of a replugged adapter comes a moment after its gadget is
    // bound (and its rule applied): the listing is asked until it has it.
    // bound (and its rule applied): the listing is taken again at each
    // change of /dev until it has it.
    bool WaitListed(const std::string &serial, Clock::duration limit = 30s) {
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0) {
            inotify_add_watch(watch, "/dev", IN_CREATE | IN_ATTRIB | IN_DELETE);
        }
        bool listed = false;
        for (auto deadline = Clock::now() + limit; !(listed = Contains(ListedSerials(), serial));) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd change = {watch, POLLIN, 0};
            if (left <= 0 || watch < 0 || poll(&change, 1, static_cast<int>(left)) <= 0) {
                listed = Contains(ListedSerials(), serial);
                break;
            }
            char drained[4096];
            while (read(watch, drained, sizeof drained) > 0) {
            }
        }
        if (watch >= 0) {
            close(watch);
        }
        return listed;
    }

    GadgetControl control_;
    std::vector<int> handles_;
    bool relisted_ = true;  // the next test finds both adapters listed
};

// ---- no udev daemon, no rule ----------------------------------------------

using NoRule = GadgetFixture;

// Without the rule the kernel's node is root's alone: the adapter is listed
// but cannot be opened, and the tool says how to install the rule.
TEST_F(NoRule, NodeIsRootOnlyAndTheToolNamesTheRule) {
    KernelNode kernel = NodeOf(kFirst);
    ASSERT_FALSE(kernel.node.empty());
    struct stat st {};
    ASSERT_EQ(stat(kernel.node.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    EXPECT_TRUE(Contains(ListedSerials(), kFirst));
    EXPECT_LT(qbxOpen(kFirst), 0);
    ToolRun run = Tool({"-d", kFirst, "i2c", "get", "0x50", "0"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("udev rule"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("plugdev"), std::string::npos) << run.output;
}

// Detection by the fallback (no udev daemon runs): removal and arrival.
TEST_F(NoRule, DetectionWithoutTheUdevDaemon) {
    Detections seen;
    detections = &seen;
    ASSERT_EQ(qbxEnableDeviceDetect(1, &OnDetect), 1);
    ASSERT_TRUE(control_.Ok(std::string("unplug ") + kSecond));
    EXPECT_TRUE(seen.WaitFor(0, kSecond, 30s));
    ASSERT_TRUE(control_.Ok(std::string("replug ") + kSecond));
    EXPECT_TRUE(seen.WaitFor(1, kSecond, 30s));
    qbxEnableDeviceDetect(0, nullptr);
    detections = nullptr;
}

// ---- udevd with the project's rule ----------------------------------------

using Gadget = GadgetFixture;

// The rule's node: group plugdev, mode 0660, the uaccess tag in udev's
// database; the kernel's own strings, and the library listing and opening
// the adapters by them.
TEST_F(Gadget, RuleNodeKernelStringsListingAndOpenBySerial) {
    KernelNode kernel = NodeOf(kFirst);
    ASSERT_FALSE(kernel.node.empty());
    EXPECT_NE(kernel.uevent.find("HID_NAME=Quobrix "), std::string::npos) << kernel.uevent;
    EXPECT_NE(kernel.uevent.find("HID_PHYS=usb-dummy_hcd."), std::string::npos) << kernel.uevent;
    struct stat st {};
    ASSERT_EQ(stat(kernel.node.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 46u) << "plugdev";
    EXPECT_EQ(st.st_mode & 0777, 0660u) << std::oct << st.st_mode;
    std::string database =
        ReadFile("/run/udev/data/c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    EXPECT_NE(database.find("G:uaccess"), std::string::npos) << database;

    std::vector<std::string> listed = ListedSerials();
    EXPECT_TRUE(Contains(listed, kFirst));
    EXPECT_TRUE(Contains(listed, kSecond));
    EXPECT_EQ(qbxFindControllersBSL(2), 1) << "the adapter waiting in its loader, without a serial number";
    int handle = Open("qbg00002");  // any letter case
    ASSERT_GT(handle, 0);
    char serial[41] = {};
    EXPECT_EQ(qbxGetSerialNumberFromHandle(handle, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, kSecond);
    EXPECT_FALSE(Contains(ListedSerials(), kSecond)) << "an open adapter is not listed again";

    ToolRun list = Tool({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find(kFirst), std::string::npos) << list.output;
}

// An adapter another process holds is not listed and cannot be opened here,
// nor by the tool.
TEST_F(Gadget, AdapterHeldByAnotherProcessIsHidden) {
    int toChild[2], fromChild[2];
    // Only the ends the holder gets as its standard input and output reach it.
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    std::string self = "/proc/self/exe";
    std::vector<std::string> args = {"gadget_suites", "--hold", kSecond};
    std::vector<char *> argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    char answer[16] = {};
    ASSERT_GT(read(fromChild[0], answer, sizeof answer - 1), 0);
    EXPECT_STREQ(answer, "held\n");

    std::vector<std::string> listed = ListedSerials();
    EXPECT_TRUE(Contains(listed, kFirst));
    EXPECT_FALSE(Contains(listed, kSecond));
    EXPECT_LT(qbxOpen(kSecond), 0);
    ToolRun run = Tool({"-d", kSecond, "i2c", "get", "0x50", "0"});
    EXPECT_NE(run.exitCode, 0) << run.output;

    close(toChild[1]);  // the holder closes and ends
    int status = 0;
    waitpid(pid, &status, 0);
    close(fromChild[0]);
    EXPECT_TRUE(WaitListed(kSecond)) << "free again once its holder has gone";
}

TEST_F(Gadget, EveryCommandFamilyRoundTrips) {
    int h = Open(kFirst);
    ASSERT_GT(h, 0);
    // Each case gives what its calls returned, beside what they must return.
    struct Case {
        const char *name;
        std::vector<int> expected;
        std::function<std::vector<int>()> calls;
    } cases[] = {
        {"I2C",
         {0, 0xC3},
         [h] {
             return std::vector{qbxI2C_RegisterWrite(h, 0x50, 0x21, 0xC3), qbxI2C_RegisterRead(h, 0x50, 0x21)};
         }},
        {"I2C without a device", {ERR_I2C_ADR_NAK}, [h] { return std::vector{qbxI2C_RegisterRead(h, 0x43, 0)}; }},
        {"SMBus",
         {0, 0x4321},
         [h] {
             return std::vector{qbxSMBUS_WriteWord(h, 0x0B, 0x06, 0x4321, 0), qbxSMBUS_ReadWord(h, 0x0B, 0x06, 0)};
         }},
        {"SPI",
         {6, 9, 4},
         [h] {
             uint8_t data[6] = {9, 8, 7, 6, 5, 4};
             int n = qbxSPI_WriteAndRead(h, 6, data);
             return std::vector{n, static_cast<int>(data[0]), static_cast<int>(data[5])};
         }},
        {"GPIO",
         {0, 0, 1},
         [h] {
             return std::vector{qbxGPIO_SetPort(h, 1, 1), qbxGPIO_WritePort(h, 1, 1), qbxGPIO_ReadPort(h, 1)};
         }},
        {"RFFE",
         {0, 0x5A},
         [h] {
             return std::vector{qbxRFFE_RegisterWrite(h, 0x0E, 0x10, 0x5A), qbxRFFE_RegisterRead(h, 0x0E, 0x10)};
         }},
        {"KORA16 memory",
         {0, 0x1234},
         [h] {
             return std::vector{qbxKORA16_WordWrite(h, 0x2402, 0x1234), qbxKORA16_WordRead(h, 0x2402)};
         }},
        {"power and LED",
         {0, 0},
         [h] {
             return std::vector{qbxPower_Enable(h, 1, 0, 0), qbxLED_SetState(h, 1, 0)};
         }},
        {"DAC", {0}, [h] { return std::vector{qbxDAC_SetValue(h, 0, 0x40)}; }},
        {"firmware version",
         {4, 2, 6, 3, 0},
         [h] {
             char v[8] = {};
             int n = qbxFirmwareVersion_Read(h, v, sizeof v);
             return std::vector{n, int{v[0]}, int{v[1]}, int{v[2]}, int{v[3]}};
         }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.calls(), c.expected) << c.name;
    }
    EXPECT_EQ(qbxClose(h), 0);  // the tool is another process: it needs the adapter free
    Forget(h);
    ToolRun run = Tool({"-d", kFirst, "i2c", "get", "0x50", "0x21"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("0xc3"), std::string::npos) << run.output;
}

TEST_F(Gadget, InterruptCallbackUartLoopbackAndAdcStream) {
    int h = Open(kFirst);
    ASSERT_GT(h, 0);
    {
        std::lock_guard lock(eventMutex);
        events.clear();
    }
    ASSERT_EQ(qbxInterrupt_SetHandler(h, 2, &OnEvent, 0, 0), 0);
    ASSERT_TRUE(control_.Ok(std::string("interrupt ") + kFirst + " 2 9"));
    {
        std::unique_lock lock(eventMutex);
        ASSERT_TRUE(eventChanged.wait_for(lock, 20s, [] { return !events.empty(); }));
        EXPECT_EQ(events[0], (std::pair<int, int>{2, 9}));
    }
    EXPECT_EQ(qbxInterrupt_CheckReceived(h, 2, 0), 1);

    ASSERT_EQ(qbxUART_Control(h, 4, 0, 0, 0, 0), 0);
    const uint8_t out[] = "through the gadget";
    const size_t length = sizeof out - 1;
    ASSERT_EQ(qbxUART_Write(h, static_cast<int>(length), out), 0);
    std::string got;
    for (auto deadline = Clock::now() + 20s; got.size() < length && Clock::now() < deadline;) {
        uint8_t in[64];
        int n = qbxUART_Read(h, sizeof in, in);  // waits for its first byte
        ASSERT_GE(n, 0);
        got.append(reinterpret_cast<char *>(in), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, reinterpret_cast<const char *>(out));

    // A stream of many packets: every sample arrives, and the status says done.
    const size_t samples = 600;
    ASSERT_EQ(qbxADC_Acquire(h, 100, static_cast<int>(samples)), 0);
    std::vector<unsigned short> all;
    unsigned char status[9] = {};
    for (auto deadline = Clock::now() + 60s; all.size() < samples && Clock::now() < deadline;) {
        if (qbxQueue_Wait(h, QBX_QUEUE_ADC, 5000) <= 0) {
            break;
        }
        unsigned short chunk[256];
        int n = qbxADC_GetData(h, 0, 256, chunk);
        ASSERT_GE(n, 0);
        all.insert(all.end(), chunk, chunk + n);
    }
    // The end's status packet follows the last samples: a reply the adapter
    // sends after it comes after it on the endpoint.
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
        ASSERT_EQ(qbxADC_GetStatus(h, status), 9);
        char version[8];
        if (status[3] != 0 || qbxFirmwareVersion_Read(h, version, sizeof version) < 0) {
            break;
        }
    }
    EXPECT_NE(status[3], 0) << "the acquisition's end";
    EXPECT_EQ(all.size(), samples);
}

// The adapter leaves (its gadget unbound) while a call waits for its reply,
// while a stream runs and while a UART read waits: each ends with
// ERR_PORT_NOT_OPEN; after the replug the adapter opens again.
TEST_F(Gadget, UnplugDuringACallAStreamAndAUartReadThenReopen) {
    for (const qbx::test::CallDuringUnplug &c : qbx::test::CallsDuringUnplug(60s)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitListed(kSecond));
        int h = Open(kSecond);
        ASSERT_GT(h, 0);
        qbxSetReceiveTimeout(500);
        ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 7, 0x77), 0);
        c.before(h);
        // The call's reply is held back far beyond the unplug.
        if (c.waitsForReply) {
            ASSERT_TRUE(control_.Ok(std::string("delay ") + kSecond + " 1 60000"));
        }
        auto result = std::async(std::launch::async, c.call, h);
        EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << "the call ended before the unplug";
        ASSERT_TRUE(control_.Ok(std::string("unplug ") + kSecond));
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the call hangs";
        EXPECT_EQ(result.get(), ERR_PORT_NOT_OPEN);
        EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 7), ERR_PORT_NOT_OPEN);
        EXPECT_EQ(qbxClose(h), 0);
        Forget(h);
        EXPECT_FALSE(Contains(ListedSerials(), kSecond));
        ASSERT_TRUE(control_.Ok(std::string("clear ") + kSecond));
        ASSERT_TRUE(control_.Ok(std::string("replug ") + kSecond));
        ASSERT_TRUE(WaitListed(kSecond));
        h = Open(kSecond);
        ASSERT_GT(h, 0);
        EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 7), 0x77) << "the same adapter, reopened";
        EXPECT_EQ(qbxClose(h), 0);
        Forget(h);
    }
}

// The adapter leaves at the very report of a call: the call fails, and the
// handle fails with ERR_PORT_NOT_OPEN once the kernel has removed the node.
TEST_F(Gadget, UnplugAtTheCallsOwnReport) {
    int h = Open(kSecond);
    ASSERT_GT(h, 0);
    qbxSetReceiveTimeout(500);
    ASSERT_TRUE(control_.Ok(std::string("unplug-at ") + kSecond + " 1"));
    int rc = qbxI2C_RegisterRead(h, 0x50, 0);
    EXPECT_LT(rc, 0);
    // The call may give up before the kernel has removed the node; the
    // handle fails so from then on.
    for (auto deadline = Clock::now() + 30s; rc != ERR_PORT_NOT_OPEN && Clock::now() < deadline;) {
        rc = qbxI2C_RegisterRead(h, 0x50, 0);
    }
    EXPECT_EQ(rc, ERR_PORT_NOT_OPEN);
    EXPECT_EQ(control_.Send(std::string("state ") + kSecond), "ok unplugged app");
}

// Detection through udevd's monitor, and the library's own reopening of an
// adapter that comes back when no callback is registered.
TEST_F(Gadget, DetectionThroughTheUdevMonitor) {
    Detections seen;
    detections = &seen;
    ASSERT_EQ(qbxEnableDeviceDetect(1, &OnDetect), 1);
    ASSERT_TRUE(control_.Ok(std::string("unplug ") + kSecond));
    EXPECT_TRUE(seen.WaitFor(0, kSecond, 30s));
    size_t before = seen.Count();
    ASSERT_TRUE(control_.Ok(std::string("replug ") + kSecond));
    EXPECT_TRUE(seen.WaitFor(1, kSecond, 30s, before));
    qbxEnableDeviceDetect(0, nullptr);
    detections = nullptr;
}

// An update of old firmware: into the loader, the image written, restarted;
// the gadget is made anew at each of the three re-enumerations.
TEST_F(Gadget, FirmwareUpdateThroughItsReenumerations) {
    int h = Open(kOldFirmware);
    ASSERT_GT(h, 0);
    char version[8] = {};
    ASSERT_EQ(qbxFirmwareVersion_Read(h, version, sizeof version), 4);
    EXPECT_EQ(version[2], 2) << "old firmware to begin with";
    qbxClose(h);
    Forget(h);
    ToolRun run = Tool({"-y", "-d", kOldFirmware, "fw", "update"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(control_.Ok(std::string("wait ") + kOldFirmware + " app 60000"));
    std::string arrivals = control_.Send(std::string("arrivals ") + kOldFirmware);
    EXPECT_EQ(arrivals, "ok 0301 0200 0200 0301") << "as made, then the three re-enumerations";
    ASSERT_TRUE(WaitListed(kOldFirmware));
    h = Open(kOldFirmware);
    ASSERT_GT(h, 0);
    ASSERT_EQ(qbxFirmwareVersion_Read(h, version, sizeof version), 4);
    EXPECT_EQ(version[0], 2);
    EXPECT_EQ(version[1], 6);
    EXPECT_EQ(version[2], 3);
}

// The loader's exports over the real transport: the adapter waiting in its
// loader is found, opened and takes the loader password.
TEST_F(Gadget, LoaderExportsOverUsb) {
    ASSERT_EQ(BSL_NumOfUSBDevices(0x2047, 0x0200), 1);
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    ASSERT_EQ(BSL_initialize_BSL(""), 0);
    EXPECT_EQ(BSL_RX_Password(BSL_getDefaultPass()), 0);
    EXPECT_EQ(BSL_close_BSL(), 0);
}

// qbx fw recover loads the firmware into the adapter waiting in its loader,
// with the other adapters on the bus: the adapter that comes back is the one
// that was not running before, not one of them.
TEST_F(Gadget, RecoverTheAdapterInItsLoader) {
    ASSERT_EQ(qbxFindControllersBSL(2), 1);
    ToolRun recover = Tool({"-y", "fw", "recover"});
    EXPECT_EQ(recover.exitCode, 0) << recover.output;
    ASSERT_TRUE(control_.Ok("wait QBG00004 app 60000"));
    EXPECT_TRUE(WaitListed("QBG00004"));
    EXPECT_EQ(qbxFindControllersBSL(2), 0);
}

// A reply lost, and one that comes after its call gave up: each call gets
// its own answer or none, never an earlier call's.
TEST_F(Gadget, LostAndLateRepliesAnswerNoOtherCall) {
    int h = Open(kFirst);
    ASSERT_GT(h, 0);
    ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0x60, 0x16), 0);
    ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0x61, 0x17), 0);
    qbxSetReceiveTimeout(100);
    ASSERT_TRUE(control_.Ok(std::string("drop ") + kFirst + " 1"));
    EXPECT_LT(qbxI2C_RegisterRead(h, 0x50, 0x60), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x61), 0x17);
    // Late by twice the call's whole wait (four receive timeouts).
    ASSERT_TRUE(control_.Ok(std::string("delay ") + kFirst + " 1 800"));
    EXPECT_LT(qbxI2C_RegisterRead(h, 0x50, 0x60), 0);
    qbxSetReceiveTimeout(500);
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x61), 0x17) << "answered by the late reply of 0x60";
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x60), 0x16);
}

// A hung adapter (its OUT endpoint takes nothing): every call returns within
// its wait limit, none with another call's reply, qbxClose at once; once it
// takes reports again it works.
TEST_F(Gadget, HungAdapterCallsEndWithinTheirWaitLimit) {
    int h = Open(kFirst);
    ASSERT_GT(h, 0);
    for (int r = 0; r < 8; ++r) {
        ASSERT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0x40 + r, 0xA0 + r), 0);
    }
    qbxSetReceiveTimeout(100);  // a call waits at most 400 ms for its reply
    ASSERT_TRUE(control_.Ok(std::string("stall ") + kFirst + " 1"));
    // Beyond the few reports the gadget has queued, a write the device does
    // not take must not hold the call for the kernel's 5 s.
    const auto limit = 3s;
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        auto start = Clock::now();
        int value = qbxI2C_RegisterRead(h, 0x50, 0x40 + r);
        auto took = Clock::now() - start;
        EXPECT_LT(value, 0) << "a hung adapter answered";
        EXPECT_LT(took, limit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    ASSERT_TRUE(control_.Ok(std::string("stall ") + kFirst + " 0"));
    // The queued requests reach the adapter now and their late replies come:
    // each later call gets its own answer.
    qbxSetReceiveTimeout(500);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x40 + r), 0xA0 + r) << r;
    }

    ASSERT_TRUE(control_.Ok(std::string("stall ") + kFirst + " 1"));
    auto start = Clock::now();
    EXPECT_EQ(qbxClose(h), 0);
    EXPECT_LT(Clock::now() - start, limit) << "qbxClose waits for the hung adapter";
    Forget(h);
    ASSERT_TRUE(control_.Ok(std::string("stall ") + kFirst + " 0"));
    h = Open(kFirst);
    ASSERT_GT(h, 0);
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x47), 0xA7);
}

// ---- an adapter over USB/IP -----------------------------------------------

using UsbIp = GadgetFixture;

// Exported by usbipd and attached again over loopback, the adapter is listed,
// opened and used as a local one, and lost when it is detached.
TEST_F(UsbIp, ListOpenUseAndLoseOnDetach) {
    relisted_ = false;  // the gadget's own device stays with usbip-host
    KernelNode kernel = NodeOf(kFirst);
    ASSERT_FALSE(kernel.node.empty());
    EXPECT_NE(kernel.uevent.find("HID_PHYS=usb-vhci_hcd."), std::string::npos) << kernel.uevent;
    ASSERT_TRUE(WaitListed(kFirst));
    int h = Open(kFirst);
    ASSERT_GT(h, 0);
    EXPECT_EQ(qbxI2C_RegisterWrite(h, 0x50, 0x30, 0x3C), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(h, 0x50, 0x30), 0x3C);
    ASSERT_TRUE(control_.Ok("usbip-detach"));
    int rc = 0;
    for (auto deadline = Clock::now() + 30s; rc != ERR_PORT_NOT_OPEN && Clock::now() < deadline;) {
        rc = qbxI2C_RegisterRead(h, 0x50, 0x30);
    }
    EXPECT_EQ(rc, ERR_PORT_NOT_OPEN);
    EXPECT_EQ(qbxClose(h), 0);
    Forget(h);
    EXPECT_FALSE(Contains(ListedSerials(), kFirst));
}

}  // namespace

int main(int argc, char **argv) {
    // gadget_suites --hold SERIAL: holds the adapter open until standard
    // input closes (the other process of the held-adapter test).
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        qbxSuppressFirmwareCheck(1);
        int handle = qbxOpen(argv[2]);
        std::printf("%s\n", handle > 0 ? "held" : "failed");
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
        qbxClose(handle);
        return handle > 0 ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
