// Several client threads at once: each caller gets its own reply, adapters
// are independent, closing under a waiting caller ends its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/Handles.h"
#include "link/Commands.h"
#include "support/VirtualFixture.h"

using namespace qbx;
using namespace std::chrono_literals;

namespace {

class ThreadTest : public test::VirtualFixture {
protected:
    ThreadTest() : VirtualFixture("TH0001:latency_us=0,TH0002:latency_us=0") {}
};

TEST_F(ThreadTest, ConcurrentCallersOnOneAdapterGetTheirOwnReplies) {
    Adapter("TH0001")->SetErrorList({-44, -45, -46});
    int h = Open("TH0001");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                int list[16] = {};
                // Different sizes per thread: each result must match its own request.
                int size = 1 + (t + i) % 3;
                if (qbxGetErrorList(h, list, size) != size || list[0] != -44) {
                    ++wrong;
                }
                char serial[40];
                if (qbxGetSerialNumberFromHandle(h, serial, 40) != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadTest, TwoAdaptersInParallel) {
    Adapter("TH0001")->SetErrorList({-44});
    Adapter("TH0002")->SetErrorList({-45, -46});
    int h1 = Open("TH0001");
    int h2 = Open("TH0002");
    std::atomic<int> wrong{0};
    auto worker = [&](int h, int expected) {
        for (int i = 0; i < 200; ++i) {
            int list[16] = {};
            if (qbxGetErrorList(h, list, 16) != expected) {
                ++wrong;
            }
        }
    };
    std::thread a(worker, h1, 1);
    std::thread b(worker, h2, 2);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadTest, CloseEndsAnotherThreadsWait) {
    int h = Open("TH0001");
    Adapter("TH0001")->Inject(virt::Fault::Drop, 1000);
    ASSERT_GE(qbxSetReceiveTimeout(500), 0);  // a wait of up to 2 s
    std::atomic<int> result{1};
    std::thread caller([&] {
        int list[16];
        result = qbxGetErrorList(h, list, 16);
    });
    // Close as soon as the request is out.
    while (Adapter("TH0001")->ReceivedCount(link::Cmd_GetErrorList) == 0) {
        std::this_thread::yield();
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(qbxClose(h), 0);
    caller.join();
    EXPECT_LT(result.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the wait ended with the link";
}

TEST_F(ThreadTest, OpenAndCloseFromManyThreads) {
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const char *serial = t % 2 ? "TH0001" : "TH0002";
            for (int i = 0; i < 20; ++i) {
                int h = qbxOpen(serial);
                if (h == 0 || (h < 0 && h != ERR_OPEN_FAILED)) {
                    ADD_FAILURE() << "qbxOpen gave " << h;
                    ++bad;
                }
                if (h > 0) {
                    int list[16];
                    int rc = qbxGetErrorList(h, list, 16);
                    // Another thread may close the same handle meanwhile: the
                    // call then fails as on a lost link, nothing worse.
                    if (rc < 0 && rc != ERR_INVALID_HANDLE && rc != ERR_PORT_NOT_OPEN && rc != ERR_TRANSMIT_FAILED) {
                        ADD_FAILURE() << "qbxGetErrorList gave " << rc;
                    }
                    qbxClose(h);
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(Open("TH0001"), 0);
}

}  // namespace

namespace {

void QBX_CALL Ignore(int, int) {}

// A client that exits with adapters open and callbacks registered: the
// library stops the adapters' threads at unload instead of crashing.
TEST(Unload, ExitWithAdaptersOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            virt::VirtualBus::Instance().Reset("UNLOAD1:latency_us=0,UNLOAD2");
            qbxSuppressFirmwareCheck(1);
            int h1 = qbxOpen("UNLOAD1");
            int h2 = qbxOpen("UNLOAD2");
            if (h1 <= 0 || h2 <= 0) {
                std::exit(3);
            }
            auto c = api::HandleTable::Instance().Connection(h1);
            c->RegisterEvent(0, Ignore, 0, 0);
            virt::VirtualBus::Instance().Find("UNLOAD1")->SendInterrupt(0, 1);
            c.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
