// The loader engine shared by threads: the exports take turns in it, and a
// client's loader calls wait while the library's own update runs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "firmware/DialogView.h"
#include "firmware/FirmwareFiles.h"
#include "firmware/UpdateState.h"
#include "quobrix/quobrix.h"
#include "support/ScriptedView.h"
#include "support/TestSystem.h"
#include "support/VirtualFixture.h"

using namespace qbx;

namespace {

class BslThreads : public test::VirtualFixture {
protected:
    explicit BslThreads(std::string adapters = "QBL0001:bsl:latency_us=0") : VirtualFixture(std::move(adapters)) {}
    void TearDown() override {
        BSL_close_BSL();
        VirtualFixture::TearDown();
    }
};

}  // namespace

// Opens, closes and commands of the one session from three threads: each
// call sees the session either open or closed, never half of it.
TEST_F(BslThreads, OpenAndCloseOnTwoThreadsTakeTurns) {
    ASSERT_EQ(BSL_setFamily(3), 0);
    ASSERT_EQ(BSL_setCom(2), 0);
    std::atomic<bool> stop{false};
    std::set<int> opens, closes, sizes;
    std::thread opener([&] {
        for (int i = 0; i < 200; ++i) {
            opens.insert(BSL_initialize_BSL(""));
        }
    });
    std::thread closer([&] {
        for (int i = 0; i < 200; ++i) {
            closes.insert(BSL_close_BSL());
        }
    });
    std::thread user([&] {
        while (!stop) {
            sizes.insert(BSL_TX_BufferSize());
        }
    });
    opener.join();
    closer.join();
    stop = true;
    user.join();
    for (int status : opens) {
        EXPECT_TRUE(status == 0 || status == 3) << status;
    }
    for (int status : closes) {
        EXPECT_TRUE(status == 0 || status == 2) << status;
    }
    for (int size : sizes) {
        EXPECT_TRUE(size == -2 || size > 0) << size;  // not open, or the loader's answer
    }
    // The session is whole afterwards: closed, it opens again.
    BSL_close_BSL();
    EXPECT_EQ(BSL_initialize_BSL(""), 0);
}

namespace {

class UpdateBesideClient : public BslThreads {
protected:
    UpdateBesideClient() : BslThreads("QBT0001:fw=2.6.2.28:latency_us=0") {}
};

int QBX_CALL Agree(void *, const char *, const char *, int buttons) {
    return buttons == QBX_PROMPT_YESNO ? QBX_ANSWER_YES : QBX_ANSWER_OK;
}

}  // namespace

// A client closing the loader session while the library updates an adapter
// waits for the update: the update's session is never closed under it.
TEST_F(UpdateBesideClient, ClientLoaderCallsWaitForTheUpdate) {
    firmware::SetBslWaitMs(0);
    firmware::SetArrivalLimitsForTesting({2000, 2000, 2000});
    qbxPrompt_SetHandler(&Agree, nullptr);
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    test::ScriptedView view;
    view.script = [&](test::ScriptedView &v, int dialog) {
        if (dialog == firmware::dlg::kLoader && v.Shown(dialog, firmware::dlg::kUpdateButton)) {
            running = true;
        }
        return v.AgreeToEverything(dialog);
    };
    std::thread client([&] {
        while (!done) {
            if (running) {
                BSL_close_BSL();
                BSL_setFamily(1);
            }
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(DoFirmwareUpdate(0x02060300, "", "QBT0001"), 1);
    done = true;
    client.join();
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Done!");
    EXPECT_EQ(view.texts[firmware::dlg::kLoader][firmware::dlg::kText1], "Quobrix firmware update is complete.");
    qbxPrompt_SetHandler(nullptr, nullptr);
    firmware::ResetBslWaitMs();
    firmware::SetArrivalLimitsForTesting({});
}
