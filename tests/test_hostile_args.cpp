// Every export with hostile arguments: null pointers, negative, zero and huge
// numbers, invalid handles and the handle of an open adapter, null callbacks,
// and images full of 0xFF. The argument types come from each export's own
// declaration, the names from the export list, so a new export is covered
// without a change here. The calls must return (the sanitizer builds check
// what they touch), handles that are no adapter's must be refused, and the
// library must work afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quobrix/quobrix.h"
#include "support/VirtualFixture.h"

using namespace qbx;

namespace {

constexpr size_t kBufferBytes = 1 << 20;

struct Storm {
    int handle = 0;  // of the open adapter
    int round = 0;
    bool buffers = false;  // pointers to a large buffer instead of null
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kBufferBytes);
    std::string text = std::string(kBufferBytes - 1, 'A');
    long calls = 0;
    // Exports that returned something other than a refusal for a handle
    // that is no adapter's.
    std::set<std::string> acceptedBadHandle;

    // Numbers: with a real buffer, none larger than the buffer holds.
    int Number(size_t index) const {
        const int wild[] = {handle, INT_MIN, -1, 0, 1, INT_MAX, 0x3099, 256, 0x10001};
        const int sized[] = {handle, INT_MIN, -1, 0, 1, 255, 0x3099, 256, 65536};
        const int *values = buffers ? sized : wild;
        return values[(static_cast<size_t>(round) + index) % 9];
    }

    template <class A>
    A Argument(size_t index) {
        if constexpr (std::is_pointer_v<A>) {
            using Pointee = std::remove_pointer_t<A>;
            if constexpr (std::is_function_v<Pointee>) {
                return nullptr;  // callbacks, handlers
            } else {
                if (!buffers) {
                    return nullptr;
                }
                if constexpr (std::is_same_v<std::remove_cv_t<Pointee>, char> && std::is_const_v<Pointee>) {
                    return text.c_str();  // a string of a megabyte
                } else {
                    std::memset(buffer.data(), 0, buffer.size());
                    return reinterpret_cast<A>(buffer.data());
                }
            }
        } else if constexpr (std::is_integral_v<A>) {
            return static_cast<A>(Number(index));
        } else {
            A value;  // an image or frame passed by value
            std::memset(static_cast<void *>(&value), round % 2 ? 0xFF : 0, sizeof value);
            return value;
        }
    }

    template <class R, class... A>
    struct Signature {};

    template <class F, class R, class... A, size_t... I>
    void Run(const char *name, F export_, Signature<R, A...>, std::index_sequence<I...>) {
        std::tuple<A...> arguments{Argument<A>(I)...};
        ++calls;
        if constexpr (std::is_same_v<R, int>) {
            int result = std::apply(export_, arguments);
            // A first argument that is an invalid handle, in an export that
            // takes a handle first, must be refused.
            if constexpr (sizeof...(A) > 0) {
                using First = std::tuple_element_t<0, std::tuple<A...>>;
                if constexpr (std::is_same_v<First, int>) {
                    int first = std::get<0>(arguments);
                    if (TakesHandle(name) && (first == 0x3099 || first == INT_MIN || first == -1) && result > 0) {
                        acceptedBadHandle.insert(name);
                    }
                }
            }
        } else {
            std::apply(export_, arguments);
        }
    }

    template <class R, class... A>
    void Call(const char *name, R (*export_)(A...)) {
        Run(name, export_, Signature<R, A...>{}, std::index_sequence_for<A...>{});
    }
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
    // 32-bit Windows: the exports of the standard-call convention.
    template <class R, class... A>
    void Call(const char *name, R(QBX_CALL *export_)(A...)) {
        Run(name, export_, Signature<R, A...>{}, std::index_sequence_for<A...>{});
    }
#endif

    static bool TakesHandle(const std::string &name) {
        // The exports on an adapter: every qbx export but these, whose first
        // argument is something else (or unused).
        static const std::set<std::string> others = {
            "qbxGetSerialNumber",          "qbxGetSerialNumberW",      "qbxSetReceiveTimeout",
            "qbxSetResponseMode",          "qbxEnableAPIProfiling",    "qbxEnableDebugLogging",
            "qbxSuppressDebugLogging",     "qbxEnablePacketLogging",   "qbxFindControllersBSL",
            "qbxStatus_GetControllerType", "qbxSuppressFirmwareCheck", "qbxSuppressSplash",
            "qbxEnableDeviceDetect",       "qbxEnableDeviceDetectMsg", "qbxSetDeviceDetectVidPid",
            "qbxStatus_GetText",           "qbxGetDebugLogPath",       "qbxGetSDKPath",
            "qbxStatus_GetErrorCode",
        };
        return name.rfind("qbx", 0) == 0 && !others.count(name);
    }
};

class HostileArgumentsTest : public test::VirtualFixture {
protected:
    HostileArgumentsTest() : VirtualFixture("QBH0001:latency_us=0") {}
};

TEST_F(HostileArgumentsTest, EveryExportReturnsAndRefusesHandlesOfNoAdapter) {
    Storm storm;
    auto adapter = Adapter("QBH0001");
    auto reopen = [&] {
        // Restart and loader entry take the adapter off the bus for a while;
        // a close or a lost link frees the handle.
        // After loader entry the adapter is brought back at once.
        auto deadline = virt::Clock::now() + std::chrono::seconds(5);
        while (!adapter->WaitPlugged(false, virt::Clock::now() + std::chrono::milliseconds(10)) &&
               virt::Clock::now() < deadline) {
            if (adapter->InLoader() && adapter->Plugged()) {
                adapter->ReenumerateNow(virt::Firmware::Application, std::chrono::microseconds(0));
            }
        }
        char serial[64];
        if (qbxGetSerialNumberFromHandle(storm.handle, serial, sizeof serial) != 0) {
            storm.handle = qbxOpen("QBH0001");
        }
    };
    storm.handle = Open("QBH0001");
    for (int pass = 0; pass < 2; ++pass) {
        storm.buffers = pass == 1;
        for (storm.round = 0; storm.round < 9; ++storm.round) {
#define QBX_HOSTILE(name)     \
  storm.Call(#name, &name);   \
  reopen();                   \
  qbxSetResponseMode(1);      \
  qbxSuppressDebugLogging(0); \
  qbxSuppressFirmwareCheck(1);
#include "ExportNames.inc"
#undef QBX_HOSTILE
        }
    }
    std::printf("%ld hostile calls\n", storm.calls);
    EXPECT_GT(storm.calls, 2 * 9 * 160);
    EXPECT_TRUE(storm.acceptedBadHandle.empty()) << *storm.acceptedBadHandle.begin();

    // The library still works (its replies waited for long enough for a
    // loaded machine).
    qbxSetReceiveTimeout(500);
    ASSERT_GT(storm.handle, 0);
    EXPECT_EQ(qbxI2C_RegisterWrite(storm.handle, 0x50, 3, 0x5A), 0);
    EXPECT_EQ(qbxI2C_RegisterRead(storm.handle, 0x50, 3), 0x5A);
}

}  // namespace
