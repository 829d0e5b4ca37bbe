// What a client may be in the middle of when its adapter leaves the bus, for
// the suites that unplug one under a waiting call (the hidraw backend under
// umockdev, the real USB stack in the guest). Header-only, over the exported
// interface alone: the guest's suites link the shared library.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "quobrix/quobrix.h"

namespace qbx::test {

struct CallDuringUnplug {
    const char *name;
    // The call is one exchange: the suite makes the adapter keep its reply
    // back, so that the call still waits when the adapter goes.
    bool waitsForReply;
    std::function<void(int handle)> before;  // on the open handle, before the call starts
    std::function<int(int handle)> call;     // the last status it saw
};

// A call waiting for its reply, an ADC stream read through the queue wait,
// and a UART echo. The stream and the echo go on until the link is lost (or
// for limit at the most); each returns its last status, ERR_PORT_NOT_OPEN
// when it saw the loss.
inline std::vector<CallDuringUnplug> CallsDuringUnplug(std::chrono::seconds limit) {
    const int samples = static_cast<int>(std::chrono::milliseconds(limit).count());  // one a millisecond
    return {
        {"a call waiting for its reply", true, [](int) {}, [](int h) { return qbxI2C_RegisterRead(h, 0x50, 0); }},
        {"an ADC stream", false, [samples](int h) { ASSERT_EQ(qbxADC_Acquire(h, 1000, samples), 0); },
         [limit](int h) {
             unsigned short data[64];
             int rc = 0;
             for (auto deadline = std::chrono::steady_clock::now() + limit;
                  rc >= 0 && std::chrono::steady_clock::now() < deadline;) {
                 rc = qbxQueue_Wait(h, QBX_QUEUE_ADC, 1000);
                 if (rc > 0) {
                     rc = qbxADC_GetData(h, 0, 64, data);
                 }
             }
             return rc;
         }},
        {"a UART read", false, [](int h) { ASSERT_EQ(qbxUART_Control(h, 4, 0, 0, 0, 0), 0); },
         [limit](int h) {
             uint8_t in[16];
             int rc = 0;
             // The read works on the received bytes and ends within its own
             // wait; the link's loss shows in the next call.
             for (auto deadline = std::chrono::steady_clock::now() + limit;
                  rc != ERR_PORT_NOT_OPEN && std::chrono::steady_clock::now() < deadline;) {
                 rc = qbxUART_Read(h, sizeof in, in);
                 if (rc >= 0) {
                     rc = qbxUART_Write(h, 1, in);
                 }
             }
             return rc;
         }},
    };
}

}  // namespace qbx::test
