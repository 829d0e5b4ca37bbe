// How often the process's other threads went to sleep and woke, for tests and
// benchmarks of the library's idle cost. Header-only: the benchmarks use it
// too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qbx::test {

// Voluntary context switches summed over the process's threads other than
// the calling one (which sleeps to measure).
inline long OtherThreadWakeups() {
    long total = 0;
    std::string self = std::to_string(static_cast<long>(gettid()));
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.c_str() + 24);
            }
        }
    }
    return total;
}

}  // namespace qbx::test
