#include "support/VirtualFixture.h"

#include <filesystem>

#include "api/Library.h"
#include "support/TestSystem.h"

namespace qbx::test {

TempHome::TempHome() {
    // QBX_TEST_HOME, when set, is the first home of the program and is kept,
    // so that its logs can be read after the run.
    static bool first = true;
    std::string kept = first ? GetEnv("QBX_TEST_HOME") : std::string();
    first = false;
    if (!kept.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(kept, ignored);
        path_ = kept;
        keep_ = true;
    } else {
        path_ = MakeTempFolder("qbx-test");
        if (path_.empty()) {
            path_ = TempFolder();
            keep_ = true;
        }
    }
    PointUserFoldersAt(path_);
}

TempHome::~TempHome() {
    if (keep_) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TempHome &VirtualFixture::Home() {
    static TempHome home;
    return home;
}

std::string VirtualFixture::WithTestLatency(std::string adapters) {
    const std::string latency = GetEnv("QBX_TEST_LATENCY_US");
    if (latency.empty()) {
        return adapters;
    }
    const std::string fast = "latency_us=0";
    const std::string timed = "latency_us=" + latency;
    std::string out;
    size_t from = 0;
    for (size_t at = adapters.find(fast); at != std::string::npos; at = adapters.find(fast, from)) {
        size_t end = at + fast.size();
        // Only the whole option: latency_us=05 stays as it is.
        bool whole = end == adapters.size() || adapters[end] == ':' || adapters[end] == ',';
        out.append(adapters, from, at - from);
        out += whole ? timed : fast;
        from = end;
    }
    out.append(adapters, from);
    return out;
}

void VirtualFixture::SetUp() {
    Home();
    api::ResetForTests();
    std::string error;
    ASSERT_TRUE(virt::VirtualBus::Instance().Reset(WithTestLatency(adapters_), &error)) << error;
    qbxSuppressFirmwareCheck(1);
}

void VirtualFixture::TearDown() {
    api::ResetForTests();
    virt::VirtualBus::Instance().Reset("");
}

std::shared_ptr<virt::VirtualAdapter> VirtualFixture::Adapter(const std::string &serial) const {
    return virt::VirtualBus::Instance().Find(serial);
}

int VirtualFixture::Open(const std::string &serial) {
    int handle = qbxOpen(serial.c_str());
    EXPECT_GT(handle, 0) << "qbxOpen(" << serial << ")";
    handle_ = handle;
    return handle;
}

void OpenAdapterFixture::SetUp() {
    VirtualFixture::SetUp();
    OpenAdapter();
}

void OpenAdapterFixture::OpenAdapter() {
    adapter_ = Adapter();
    ASSERT_TRUE(adapter_);
    Open();
    adapter_->ClearReceived();
}

void OpenAdapterFixture::Reopen(int major, int minor, int build, int revision) {
    qbxClose(handle_);
    adapter_->SetFirmwareVersion(major, minor, build, revision);
    Open();
    adapter_->ClearReceived();
}

virt::Bytes OpenAdapterFixture::Sent(uint8_t command) const {
    auto request = adapter_->LastReceived(command);
    return request ? request->payload : virt::Bytes{0xEE, 0xEE, 0xEE};
}

void OpenAdapterFixture::Answer(uint8_t command, virt::Bytes payload) {
    adapter_->WithLock([&](virt::VirtualAdapter &a) {
        a.Handle(command, [payload](virt::VirtualAdapter &, const virt::Request &, virt::Reply &reply) {
            reply.payload = payload;
        });
    });
}

}  // namespace qbx::test
