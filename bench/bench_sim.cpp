// Register reads through the shared simulator beside the same reads on an
// in-process virtual adapter, both at the default 1 ms USB frames: the
// socket between the processes should cost no frame (goal: the simulator's
// rate at least 0.95 of the in-process one). The two are measured in turns,
// so that a change of the machine's load falls on both, and each side's best
// round is taken: on a loaded machine a late wakeup costs a read its frame,
// which says more about the load than about either side.
//
//     bench_sim [seconds per measurement, default 1]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "quobrix/quobrix.h"

using namespace qbx;

namespace {

constexpr int kAddress = 0x50;
constexpr int kRegister = 0x10;
constexpr int kValue = 0xA5;
constexpr int kRounds = 6;

int RunSimulator(const std::vector<std::string> &arguments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv = {const_cast<char *>(QBX_SIM_PROGRAM)};
        for (const std::string &a : arguments) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(QBX_SIM_PROGRAM, argv.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Reads(int handle, double seconds) {
    return bench::Rate(
        seconds, [&] { return qbxI2C_RegisterRead(handle, kAddress, kRegister) == kValue; }, "a register read");
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = bench::SecondsArgument(argc, argv, 1.0);
    bench::TempHome home;
    char pattern[] = "/tmp/qbx-bench-sim-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string folder = pattern;
    setenv("QBX_SIM", (folder + "/sim.sock").c_str(), 1);
    if (RunSimulator({"start", "BSIM0001:latency_us=1000"}) != 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    int local = bench::OpenVirtual("BVIRT001:latency_us=1000", "BVIRT001");
    int shared = qbxOpen("BSIM0001");
    bool ready = local > 0 && shared > 0 && qbxI2C_RegisterWrite(local, kAddress, kRegister, kValue) == 0 &&
                 qbxI2C_RegisterWrite(shared, kAddress, kRegister, kValue) == 0;
    if (!ready) {
        std::fprintf(stderr, "cannot open both adapters and write their EEPROMs (%d, %d)\n", local, shared);
        RunSimulator({"stop"});
        return 1;
    }
    std::printf("qbxI2C_RegisterRead(0x%02X, 0x%02X) at 1 ms USB frames, %d rounds of %.1f s each\n", kAddress,
                kRegister, kRounds, seconds);
    double inProcess = 0, simulator = 0;
    for (int round = 0; round < kRounds; ++round) {
        double a = Reads(local, seconds);
        double b = Reads(shared, seconds);
        std::printf("  round %d: in-process %7.1f/s, simulator %7.1f/s\n", round + 1, a, b);
        inProcess = std::max(inProcess, a);
        simulator = std::max(simulator, b);
    }
    qbxClose(shared);
    bench::CloseVirtual(local);
    RunSimulator({"stop"});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    double ratio = simulator / inProcess;
    // Two frames a read: the command's and the reply's.
    const double bound = 1e6 / 2000;
    std::printf("  best rounds: simulator %.1f/s, in-process %.1f/s (link bound %.0f/s): %.3f\n", simulator,
                inProcess, bound, ratio);
    // The simulator runs the same model: faster than in-process by more than
    // the noise would be a fault of the measurement or of the model.
    bool sound = bench::CheckBound("in-process / link bound", inProcess / bound, 0.9);
    sound = bench::CheckBound("simulator / link bound", simulator / bound, 0.9) && sound;
    return bench::CheckBound("simulator / in-process", ratio, 0.95) && sound ? 0 : 1;
}
