// A test fixture with a private home folder and fresh virtual adapters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quobrix/quobrix.h"
#include "virtual/VirtualAdapter.h"

namespace qbx::test {

// The library's user folders (UserFolderEnvironment) point into a new
// temporary folder for the life of the object (the first one of a program: into
// QBX_TEST_HOME when that is set, which is kept).
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::string &Path() const { return path_; }

private:
    std::string path_;
    bool keep_ = false;
};

// Every test starts and ends with the library as at load (ResetForTests:
// no handle open, modes, buffers and handlers at their defaults) and its own
// virtual adapters; the firmware check is off while it runs.
class VirtualFixture : public ::testing::Test {
protected:
    // Adapters in QBX_VIRTUAL syntax; the default is one fast adapter.
    explicit VirtualFixture(std::string adapters = "QBT0001:latency_us=0") : adapters_(std::move(adapters)) {}
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<virt::VirtualAdapter> Adapter(const std::string &serial = "QBT0001") const;
    // Opens an adapter with the firmware check off; fails the test otherwise.
    int Open(const std::string &serial = "QBT0001");

    // The adapters with latency_us=0 replaced by QBX_TEST_LATENCY_US when that
    // is set: the timing-dependent suites run once more at real frame times.
    static std::string WithTestLatency(std::string adapters);

    // One home for the whole test program, so that the logs of all its tests
    // (each test's fresh context opens its own) are found in one place.
    static TempHome &Home();

    std::string adapters_;
    int handle_ = 0;
};

// A VirtualFixture whose first adapter is open (handle_, adapter_) and has
// forgotten the commands the open sent.
class OpenAdapterFixture : public VirtualFixture {
protected:
    explicit OpenAdapterFixture(std::string adapters = "QBT0001:latency_us=0")
        : VirtualFixture(std::move(adapters)) {}
    void SetUp() override;

    // The open and clear of SetUp, for suites that reset library-wide state
    // between VirtualFixture::SetUp and the open.
    void OpenAdapter();
    // Closes the adapter and opens it again reporting another firmware version.
    void Reopen(int major, int minor, int build, int revision);
    // The payload of the last command with this code the adapter received;
    // {0xEE, 0xEE, 0xEE}, which no test expects, when there was none.
    virt::Bytes Sent(uint8_t command) const;
    // From now on the adapter answers command with this reply payload.
    void Answer(uint8_t command, virt::Bytes payload);

    std::shared_ptr<virt::VirtualAdapter> adapter_;
};

}  // namespace qbx::test
