// The shared simulator across processes: quobrix-sim started as a user starts
// it, this test program and qbx as two of its clients, each through the
// exported interface. Every test has its own socket (QBX_SIM), so suites run
// side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/Library.h"
#include "quobrix/quobrix.h"
#include "support/TestSystem.h"
#include "support/TextFiles.h"
#include "virtual/VirtualAdapter.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The code stays -1 for a program that a signal ended. Exit statuses run from 0 to 255, so -1 is
// never mistaken for one.
struct Result {
    int code = -1;
    std::string out;  // standard output and error
};

// A program started with its output on a pipe.
struct Child {
    // Both fields stay -1 when no pipe could be made. Otherwise the holder owns the process and
    // the pipe's read end until Finish closes the one and reaps the other.
    pid_t pid = -1;
    int out = -1;
};

// argv[0] must be a path, since execv does not search PATH. The child inherits this process's
// environment, which is how QBX_SIM reaches it. Each successful Spawn needs one Finish.
Child Spawn(const std::vector<std::string> &argv) {
    int pipe[2];
    // With O_CLOEXEC the two pipe descriptors vanish at exec, while the copies dup2 makes on 1 and
    // 2 do not carry the flag and stay open. Without it the program would hold extra pipe ends it
    // knows nothing of.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::dup2(pipe[1], STDERR_FILENO);
        // A program that reads its input gets end of file at once instead of waiting on the
        // terminal of the test run.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // The pointers lead into argv's own strings, which stay alive until execv replaces the
        // process image.
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        // execv finds the end of the list by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv failed. _Exit skips the exit handlers and the buffered output
        // copied from the test program by fork, and 127 is the shell's code for a command that was
        // not found.
        std::_Exit(127);
    }
    ::close(pipe[1]);
    // The parent has closed its write end by now. Were it still open, reading the pipe would never
    // come to an end of file.
    return {pid, pipe[0]};
}

// Reads the child's output until it holds `wanted` or the time is up.
bool ReadUntil(const Child &child, std::string &output, const std::string &wanted, milliseconds limit) {
    // One deadline covers the whole call, so a program that prints steadily without the wanted
    // text cannot extend it.
    auto deadline = steady_clock::now() + limit;
    // The search comes before the first read and covers everything gathered so far. Text split
    // over two reads is therefore found, but so is text left from an earlier call: to wait for a
    // second occurrence, pass a fresh string.
    while (output.find(wanted) == std::string::npos) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd p{child.out, POLLIN, 0};
        // The test for time left must come first, as a negative timeout makes poll wait for ever.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buffer[1024];
        ssize_t n = ::read(child.out, buffer, sizeof buffer);
        // End of output, or a read error: nothing was added since the loop's own search, so the
        // text has not appeared.
        if (n <= 0) {
            return output.find(wanted) != std::string::npos;
        }
        // Whatever came in the same read behind the wanted text stays in output, and a later call
        // with another string will not see it.
        output.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Drains the output before waitpid, because a child blocked on a full pipe would never exit. The
// end of file comes when the last holder of the write end is gone, so a background process that
// kept the pipe as its output would hold this up to the 60 s.
int Finish(Child &child, std::string *output = nullptr) {
    std::string rest;
    // A NUL does not occur in plain text output, so the search goes on until the pipe ends. An
    // empty string would not do: it is found at once.
    ReadUntil(child, rest, std::string(1, '\0'), 60s);  // to the end of its output
    if (output) {
        *output += rest;
    }
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For programs that end by themselves; one that runs on, such as the monitor, needs Spawn and a
// later Finish.
Result RunProgram(const std::vector<std::string> &argv) {
    Child child = Spawn(argv);
    Result r;
    r.code = Finish(child, &r.out);
    return r;
}

// Waits until a process that is not our child has ended.
bool Ended(pid_t pid, milliseconds limit) {
    // waitpid serves only our own children. A pidfd can be had for other processes too and becomes
    // readable when the process ends.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // ESRCH means there is no such process any more, which counts as ended. Any other failure
        // counts as still running.
        return errno == ESRCH;
    }
    pollfd p{fd, POLLIN, 0};
    // A limit of 0 ms asks for the present state without waiting, as TearDown does.
    bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return ended;
}

// Gives each test a temporary folder that holds its socket and the simulator's log. The simulators
// outlive the start command that launched them and are not children of this program, so their
// process ids are kept in started_ for TearDown to end them.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbx::api::ResetForTests();
        folder_ = qbx::test::MakeTempFolder("qbx-sim");
        ASSERT_FALSE(folder_.empty());
        socket_ = folder_ + "/sim.sock";
        // Set in this process's environment, so the library here and the programs spawned later
        // all go to the same socket.
        qbx::test::SetEnv("QBX_SIM", socket_);
        qbx::test::SetEnv("QBX_ASSUME", "no");
    }
    // The order matters: the simulators end first, so that what they write on their way out is in
    // the log, then the log is read, and only then is the folder with it removed.
    void TearDown() override {
        qbx::api::ResetForTests();
        for (pid_t pid : started_) {
            // Some tests end the simulator themselves, and those are skipped. The others get
            // SIGTERM and up to 10 s for an orderly end before SIGKILL.
            if (!Ended(pid, 0ms)) {
                ::kill(pid, SIGTERM);
                if (!Ended(pid, 10s)) {
                    ::kill(pid, SIGKILL);
                }
            }
        }
        qbx::test::SetEnv("QBX_SIM", "");
        // The simulator's own faults land in its log (its standard error).
        std::string log = Log();
        // The address, leak and thread checkers put their name, such as AddressSanitizer, into a
        // report, while the undefined behaviour checker writes "runtime error". Without these
        // checks a fault in the other process would leave the test green.
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Takes the list by value because the program's path is put in front of it.
    Result Sim(std::vector<std::string> args) {
        args.insert(args.begin(), QBX_SIM_PROGRAM);
        return RunProgram(args);
    }
#ifdef QBX_TOOL
    Result Qbx(std::vector<std::string> args) {
        args.insert(args.begin(), QBX_TOOL);
        return RunProgram(args);
    }
#endif
    // Starts a simulator; its process id.
    pid_t Start(const std::string &entries) {
        Result r = Sim({"start", entries});
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(r.code, 0) << r.out;
        pid_t pid = PidIn(r.out);
        EXPECT_GT(pid, 0) << r.out;
        // Only a real process id may reach TearDown: kill with -1 would signal every process the
        // user is allowed to signal.
        if (pid > 0) {
            started_.push_back(pid);
        }
        return pid;
    }
    static pid_t PidIn(const std::string &text) {
        size_t at = text.find("simulator ");
        // The 10 is the length of "simulator " with its blank, so "simulator 4711" gives 4711.
        // Text without the word gives -1, and a word with no number behind it gives 0.
        return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(text.c_str() + at + 10));
    }
    std::string Log() const { return qbx::test::ReadFile(folder_ + "/sim.log"); }

    std::string folder_, socket_;
    std::vector<pid_t> started_;
};

#ifdef QBX_TOOL
TEST_F(SimTest, OneProcessWritesTheEepromAnotherReadsItBack) {
    Start("SIM0001:latency_us=1000");
    Result set = Qbx({"-d", "SIM0001", "i2c", "set", "-y", "0x50", "0x10", "0xab"});
    ASSERT_EQ(set.code, 0) << set.out;
    Result get = Qbx({"-d", "SIM0001", "i2c", "get", "-y", "0x50", "0x10"});
    ASSERT_EQ(get.code, 0) << get.out;
    EXPECT_EQ(get.out, "0xab\n");

    // And this process, through the exported interface, beside its own
    // in-process adapter.
    ASSERT_TRUE(qbx::virt::VirtualBus::Instance().Reset("LOCAL01:latency_us=0"));
    // The local LOCAL01 and the simulator's SIM0001 are counted together.
    ASSERT_EQ(qbxFindControllers(), 2);
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0x10), 0xab);
    EXPECT_EQ(qbxI2C_RegisterWrite(handle, 0x50, 0x11, 0x5c), 0);
    // Closed before the tool runs again, since an adapter held here cannot be opened by another
    // process.
    EXPECT_EQ(qbxClose(handle), 0);
    get = Qbx({"-d", "SIM0001", "i2c", "get", "-y", "0x50", "0x11"});
    EXPECT_EQ(get.out, "0x5c\n");
    qbx::virt::VirtualBus::Instance().Reset("");
}

TEST_F(SimTest, AHeldAdapterIsHeldForTheOthersUntilClosed) {
    Start("SIM0001:latency_us=0,SIM0002:latency_us=0");
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);

    Result status = Sim({"status"});
    EXPECT_NE(status.out.find("SIM0001\tplugged\tapplication\theld by process " +
                              std::to_string(qbx::test::ProcessId())),
              std::string::npos)
        << status.out;
    // The same command succeeds after qbxClose below, which shows that the hold alone made it fail
    // here.
    Result other = Qbx({"-d", "SIM0001", "i2c", "get", "-y", "0x50", "0x00"});
    EXPECT_EQ(other.code, 1) << other.out;
    Result list = Qbx({"list"});
    EXPECT_EQ(list.out.find("SIM0001"), std::string::npos) << "a held adapter is not listed as free:\n" << list.out;
    EXPECT_NE(list.out.find("SIM0002"), std::string::npos) << list.out;

    EXPECT_EQ(qbxClose(handle), 0);
    other = Qbx({"-d", "SIM0001", "i2c", "get", "-y", "0x50", "0x00"});
    EXPECT_EQ(other.code, 0) << other.out;
    EXPECT_NE(Log().find("SIM0001 let go by process"), std::string::npos) << Log();
}

TEST_F(SimTest, MonitorPrintsThePlugEventsMadeByAnotherProcess) {
    Start("SIM0001:latency_us=0:reenumerate_ms=5");
    // The duration is a bound, so that a monitor left over by a failed test ends by itself.
    Child monitor = Spawn({QBX_TOOL, "monitor", "--duration", "60"});
    std::string seen;
    // The first unplug must wait for this line; made earlier, it could pass before the monitor
    // watches. Adapters already there are printed ahead of it, so they are in seen by now.
    ASSERT_TRUE(ReadUntil(monitor, seen, "watching", 10s)) << seen;
    EXPECT_NE(seen.find("present SIM0001"), std::string::npos) << seen;

    EXPECT_EQ(Qbx({"sim", "unplug", "SIM0001"}).code, 0);
    EXPECT_TRUE(ReadUntil(monitor, seen, "removed sim0001", 10s)) << seen;
    EXPECT_EQ(Qbx({"sim", "plug", "SIM0001"}).code, 0);
    EXPECT_TRUE(ReadUntil(monitor, seen, "arrived sim0001", 10s)) << seen;
    // A restart leaves and comes back.
    std::string restart;
    EXPECT_EQ(Qbx({"sim", "restart", "SIM0001"}).code, 0);
    // A fresh string, because seen already holds "arrived sim0001" from the plug above and would
    // match at once. The removal is printed before the arrival, so it must be in the same text.
    EXPECT_TRUE(ReadUntil(monitor, restart, "arrived sim0001", 10s)) << restart;
    EXPECT_NE(restart.find("removed sim0001"), std::string::npos) << restart;

    // The simulator's end is the adapters' removal, and a simulator started
    // later is seen when its socket appears.
    EXPECT_EQ(Sim({"stop"}).code, 0);
    std::string stopped;
    EXPECT_TRUE(ReadUntil(monitor, stopped, "removed sim0001", 10s)) << stopped;
    Start("SIM0002:latency_us=0");
    std::string again;
    EXPECT_TRUE(ReadUntil(monitor, again, "arrived sim0002", 10s)) << again;
    ::kill(monitor.pid, SIGTERM);
    Finish(monitor);
}

TEST_F(SimTest, TwoStartsAtOnceEndWithOneSimulator) {
    Child first = Spawn({QBX_SIM_PROGRAM, "start", "SIM0001"});
    Child second = Spawn({QBX_TOOL, "sim", "start", "SIM0001"});
    std::string a, b;
    // Both must exit with 0: finding a simulator already running is a success for start.
    EXPECT_EQ(Finish(first, &a), 0) << a;
    EXPECT_EQ(Finish(second, &b), 0) << b;
    // Either process may win the race, so the process id is taken from the output of the one that
    // says "started".
    pid_t pid = PidIn(a.find("started") != std::string::npos ? a : b);
    ASSERT_GT(pid, 0) << a << b;
    // Start() was not used here, so the process id is handed to TearDown by hand.
    started_.push_back(pid);
    // One started it, the other found it.
    EXPECT_NE((a + b).find("already running: simulator " + std::to_string(pid)), std::string::npos) << a << b;
    EXPECT_EQ(PidIn(Sim({"status"}).out), pid);
    // And a third, later, finds it too.
    EXPECT_NE(Qbx({"sim", "start"}).out.find("already running"), std::string::npos);
}
#endif

TEST_F(SimTest, ClientsOfTheSharedLibraryUseItUnchanged) {
    Start("SIM0001:latency_us=0");
    // The C example, as built against the shared library.
    Result c = RunProgram({QBX_C_EXAMPLE});
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_NE(c.out.find("0: SIM0001"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("opened SIM0001"), std::string::npos) << c.out;
#ifdef QBX_PYTHON_PACKAGE
    // The Python package: what one run writes, the next reads.
    qbx::test::SetEnv("QBX_LIBRARY", QBX_SHARED_LIBRARY);
    qbx::test::SetEnv("PYTHONPATH", QBX_PYTHON_PACKAGE);
    // Keeps Python from writing __pycache__ folders into the package's directory.
    qbx::test::SetEnv("PYTHONDONTWRITEBYTECODE", "1");
    const std::string script =
        "import quobrix\n"
        "print([a.serial for a in quobrix.list_adapters()])\n"
        "with quobrix.open('SIM0001') as a:\n"
        "    a.i2c.write_register(0x50, 0x20, 0x3c)\n";
    Result py = RunProgram({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(py.code, 0) << py.out;
    EXPECT_NE(py.out.find("['SIM0001']"), std::string::npos) << py.out;
    // The open also shows that the script's with block let the adapter go.
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0x20), 0x3c);
    qbxClose(handle);
#endif
}

TEST_F(SimTest, AKilledSimulatorIsALostDeviceNotAHang) {
    pid_t pid = Start("SIM0001:latency_us=1000");
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);
    // The reply is held back 3 s; the simulator dies while the call waits.
    ASSERT_EQ(Sim({"fault", "SIM0001", "delay", "1", "3000"}).code, 0);
    auto start = steady_clock::now();
    // The read blocks, so it runs on a thread of its own while this one kills the simulator.
    auto call = std::async(std::launch::async, [&] { return qbxI2C_RegisterRead(handle, 0x50, 0x00); });
    // The command is out after 2 ms at this timing; the simulator does not
    // say when it came, and a kill before would fail the call all the same.
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGKILL);
    int status = call.get();
    // As for an adapter unplugged in this process (the link's own tests).
    EXPECT_TRUE(status == ERR_PORT_NOT_OPEN || status == ERR_RECEIVE_BUFFER_EMPTY) << status;
    // The limit includes the 200 ms sleep and lies well below the 3000 ms delay, so a call that
    // sat out the delay cannot pass.
    EXPECT_LT(steady_clock::now() - start, 1500ms) << "the call waited for the held-back reply";
    // Later calls fail at once, and a listing finds nothing.
    start = steady_clock::now();
    EXPECT_LT(qbxI2C_RegisterRead(handle, 0x50, 0x00), 0);
    EXPECT_EQ(qbxFindControllers(), 0);
    EXPECT_LT(steady_clock::now() - start, 1000ms);
    qbxClose(handle);
}

TEST_F(SimTest, AHungSimulatorCostsCallsTheirLimitsNotAHang) {
    pid_t pid = Start("SIM0001:latency_us=1000");
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);
    // A stopped process keeps its socket open, so no closed connection tells the client anything;
    // only the client's own time limits can end the calls.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto start = steady_clock::now();
    int status = qbxI2C_RegisterRead(handle, 0x50, 0x00);
    auto call = steady_clock::now() - start;
    start = steady_clock::now();
    int listed = qbxFindControllers();
    auto listing = steady_clock::now() - start;
    ::kill(pid, SIGCONT);
    // Checked only after SIGCONT: the times were taken before, and a stopped process would not act
    // on TearDown's SIGTERM.
    EXPECT_LT(status, 0);
    EXPECT_LT(call, 3s) << "a write waits for its acknowledgement its own limit and a second more";
    EXPECT_EQ(listed, 0) << "a simulator that does not answer lists nothing";
    EXPECT_LT(listing, 4s);
    qbxClose(handle);
}

TEST_F(SimTest, AStaleSocketIsNoSimulatorAndIsReplacedByTheNextStart) {
    // A socket file nobody listens on, as a killed simulator leaves it.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left out of the copy, so the path always ends in
    // a zero.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file, and closing the descriptor does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);

    auto start = steady_clock::now();
    EXPECT_EQ(qbxFindControllers(), 0);
    EXPECT_EQ(qbxOpen("SIM0001"), ERR_OPEN_FAILED);
    EXPECT_LT(steady_clock::now() - start, 1000ms);
    Result status = Sim({"status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_NE(status.out.find("no simulator running"), std::string::npos) << status.out;

    // bind refuses a path that already exists, so this start works only if the old file is taken
    // away first.
    Start("SIM0001:latency_us=0");
    EXPECT_EQ(qbxFindControllers(), 1);
    int handle = qbxOpen("SIM0001");
    EXPECT_GT(handle, 0);
    qbxClose(handle);
}

TEST_F(SimTest, TheSocketIsTheUsersAloneUnlessGivenToAGroup) {
    pid_t pid = Start("SIM0001");
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat((folder_ + "/sim.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // SIGTERM ends it cleanly: socket gone, the log's last line.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The socket's removal and the log's last line are certain only once the process has ended.
    ASSERT_TRUE(Ended(pid, 10s));
    EXPECT_NE(::stat(socket_.c_str(), &st), 0) << "the socket is removed";
    std::string log = Log();
    EXPECT_NE(log.find("listening on " + socket_), std::string::npos) << log;
    EXPECT_NE(log.rfind(" stopped\n"), std::string::npos) << log;

    // The user's own group, because a user without privileges may give a file only to a group he
    // belongs to.
    const group *own = ::getgrgid(::getgid());
    ASSERT_NE(own, nullptr);
    Result r = Sim({"start", "--group", own->gr_name, "SIM0001"});
    ASSERT_EQ(r.code, 0) << r.out;
    started_.push_back(PidIn(r.out));
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getgid());

    // A socket of its own, as the simulator started above still listens on the usual one and start
    // would find that instead.
    r = Sim({"start", "--group", "no-such-group-here", "--socket", folder_ + "/other.sock", "SIM0002"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("no group no-such-group-here"), std::string::npos) << r.out;
}

TEST_F(SimTest, BadRequestsAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    Start("SIM0001:latency_us=0");
    // The third and fourth cases differ in kind: "many" is no number at all, while "-1" is read as
    // a number and then refused with the list of kinds.
    const Case cases[] = {
        {{"plug", "NOSUCH"}, "no adapter NOSUCH"},
        {{"fault", "SIM0001", "melt"}, "fault kinds: drop"},
        {{"fault", "SIM0001", "drop", "many"}, "numbers expected"},
        {{"fault", "SIM0001", "drop", "-1"}, "fault kinds"},
        {{"fault", "SIM0001", "error", "0x10"}, "fault kinds"},
    };
    for (const Case &c : cases) {
        Result r = Sim(c.args);
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(Sim({"unplug", "SIM0001"}).code, 0);
    Result restart = Sim({"restart", "SIM0001"});
    EXPECT_EQ(restart.code, 1);
    EXPECT_NE(restart.out.find("SIM0001 is unplugged"), std::string::npos) << restart.out;

    // Another socket again, so that start gets as far as reading the entry instead of finding the
    // running simulator.
    Result bad = Sim({"start", "--socket", folder_ + "/b.sock", "SIM0003:colour=red"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("unknown option 'colour=red'"), std::string::npos) << bad.out;

    // A fault reaches the model: register reads are answered with an error.
    EXPECT_EQ(Sim({"plug", "SIM0001"}).code, 0);
    // The count of 100 leaves errors over after the single read below, so it is the clear that
    // makes the second read succeed.
    ASSERT_EQ(Sim({"fault", "SIM0001", "error", "100", "-25"}).code, 0);
    int handle = qbxOpen("SIM0001");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0x00), ERR_OPERATION_FAILED);
    ASSERT_EQ(Sim({"fault", "SIM0001", "clear"}).code, 0);
    // Nothing in this test wrote register 0x00, so it still holds the model's initial 0xff.
    EXPECT_EQ(qbxI2C_RegisterRead(handle, 0x50, 0x00), 0xff);
    qbxClose(handle);
}

}  // namespace
