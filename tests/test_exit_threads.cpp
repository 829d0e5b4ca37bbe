// The end of a client process while threads still run inside the library:
// the library's own detection thread closing and reopening adapters, and a
// client thread inside qbxFindControllers and qbxOpen. Each round is a fresh
// client process that ends a chosen time after it set them going; a crash, a
// sanitizer report or a hang fails the round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "quobrix/quobrix.h"
#include "support/ClientProcess.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;

namespace {

constexpr const char *kAdapters = "EX0001,EX0002";  // 1 ms USB frames: an open takes a few

// The round's time from setting the threads going to the end of the process.
void HoldForTheRoundsDelay() {
    const char *text = std::getenv("QBX_TEST_EXIT_DELAY_US");
    // Not a wait for an event: the delay places the end of the process
    // somewhere in the threads' work, a different place each round.
    std::this_thread::sleep_for(std::chrono::microseconds(text ? std::atoi(text) : 0));
}

// With detection on and no callback, the library closes an adapter that
// leaves the bus and reopens it when it comes back, on its own thread.
QBX_CLIENT_SCENARIO(EndsWhileDetectionReopens) {
    test::EndProcessAfter(20);
    qbxSuppressFirmwareCheck(1);
    ASSERT_GT(qbxOpen("EX0001"), 0);
    ASSERT_GT(qbxOpen("EX0002"), 0);
    ASSERT_EQ(qbxEnableDeviceDetect(1, nullptr), 1);
    for (const char *serial : {"EX0001", "EX0002"}) {
        std::shared_ptr<virt::VirtualAdapter> adapter = virt::VirtualBus::Instance().Find(serial);
        ASSERT_TRUE(adapter);
        adapter->Unplug();
        adapter->Replug();
    }
    HoldForTheRoundsDelay();
    // Returning ends the process.
}

std::atomic<bool> listing{false};

QBX_CLIENT_SCENARIO(EndsWhileAClientThreadOpens) {
    test::EndProcessAfter(20);
    qbxSuppressFirmwareCheck(1);
    std::thread([] {
        for (;;) {
            qbxFindControllers();
            listing = true;
            int handle = qbxOpen("EX0002");
            if (handle > 0) {
                qbxClose(handle);
            }
        }
    }).detach();
    while (!listing) {
        std::this_thread::yield();
    }
    HoldForTheRoundsDelay();
}

// A client process starts slowly under ThreadSanitizer: fewer rounds there
// (the plain and address-sanitizer builds take them all).
#if defined(__SANITIZE_THREAD__)
constexpr int kRoundDivisor = 4;
#else
constexpr int kRoundDivisor = 1;
#endif

void RunRounds(const char *scenario, int rounds) {
    rounds /= kRoundDivisor;
    test::TempHome home;
    for (int round = 0; round < rounds; ++round) {
        std::string delay = std::to_string(round % 16 * 1000);
        std::string errors;
        int status = test::RunClient(home.Path(), "ExitClient", scenario,
                                     {{"QBX_VIRTUAL", kAdapters}, {"QBX_TEST_EXIT_DELAY_US", delay}}, &errors);
        ASSERT_EQ(status, 0) << "round " << round << ", the end " << delay << " us after the start:\n" << errors;
    }
}

TEST(ProcessExit, WhileTheDetectionThreadReopensAdapters) { RunRounds("EndsWhileDetectionReopens", 40); }

TEST(ProcessExit, WhileAClientThreadListsAndOpens) { RunRounds("EndsWhileAClientThreadOpens", 20); }

}  // namespace
