// Firmware files: the names, the scan of the SDK's firmware folder, the
// required file's path and the SDK folder export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware/FirmwareFiles.h"
#include "quobrix/quobrix.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "support/VirtualFixture.h"

namespace fs = std::filesystem;
using namespace qbx;
using namespace qbx::firmware;

namespace {

// The SDK folder is looked up once per process: point it into the test
// home before anything asks.
const std::string &Sdk() {
    static const std::string sdk = [] {
        static test::TempHome home;
        std::string path = home.Path() + "/sdk";
        fs::create_directories(path);
        test::SetEnv("QBX_SDK_PATH", path);
        ForgetSdkPath();  // the load looked it up already
        return path;
    }();
    return sdk;
}

void Touch(const std::string &name) {
    fs::create_directories(Sdk() + "/Firmware");
    std::ofstream(Sdk() + "/Firmware/" + name) << "@4400\nq\n";
}

TEST(FirmwareFiles, NamesParseToTheirPackedVersion) {
    struct Case {
        const char *name;
        bool firmware;
        uint32_t version;
    } cases[] = {
        {"Quobrix_2_6_3_0.txt", true, 0x02060300},
        {"Quobrix_2_6_3_0.TXT", true, 0x02060300},
        {"Quobrix_10_0_0_1.txt", true, 0x0A000001},
        {"Quobrix_2_6_3.txt", false, 0},
        {"Quobrix_2_6_3_0_1.txt", false, 0},
        {"quobrix_2_6_3_0.txt", false, 0},
        {"Quobrix_2_6_3_0", false, 0},
        {"Quobrix_2_6_3_0.bin", false, 0},
        {"Quobrix_a_6_3_0.txt", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t version = 0xDEADBEEF;
        EXPECT_EQ(ParseFirmwareFileName(c.name, &version), c.firmware) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
    }
    EXPECT_EQ(FirmwareFileName(0x0A000001), "Quobrix_10_0_0_1.txt");
}

TEST(FirmwareFiles, ScanPrefersTheHighestVersionAndListsOnlyFirmwareFiles) {
    fs::remove_all(Sdk() + "/Firmware");
    for (const char *name :
         {"Quobrix_2_6_3_0.txt", "Quobrix_10_0_0_1.txt", "Quobrix_2_6_3.txt", "Quobrix_x.txt", "notes.txt"}) {
        Touch(name);
    }
    EXPECT_EQ(ScanFirmwareFolder(), "Quobrix_10_0_0_1.txt");
    std::vector<FW_LIST_ITEM> list = FirmwareList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fileName, "Quobrix_10_0_0_1.txt");
    EXPECT_EQ(list[0].version, 0x0A000001u);
    EXPECT_EQ(list[1].fileName, "Quobrix_2_6_3_0.txt");
    EXPECT_EQ(list[1].version, 0x02060300u);

    // Without the folder: the message in the debug log (never on the
    // client's standard output), no name, and the list as the last scan
    // left it.
    fs::remove_all(Sdk() + "/Firmware");
    testing::internal::CaptureStdout();
    std::string found = "?";
    std::string log = test::TraceOf([&] { found = ScanFirmwareFolder(); });
    EXPECT_EQ(found, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The system's error for a missing folder: ENOENT, or "path not found".
#ifdef _WIN32
    EXPECT_NE(log.find("FindFirstFile failed (3)"), std::string::npos) << log;
#else
    EXPECT_NE(log.find("FindFirstFile failed (2)"), std::string::npos) << log;
#endif
    EXPECT_EQ(FirmwareList().size(), 2u);
}

TEST(FirmwareFiles, RequiredFileAndSdkFolder) {
    uint32_t version = 0;
    EXPECT_EQ(test::NativePath(RequiredFirmwarePath(&version)),
              test::NativePath(Sdk() + "/Firmware/Quobrix_2_6_3_0.txt"));
    EXPECT_EQ(version, 0x02060300u);
    EXPECT_EQ(test::NativePath(FirmwareFolderPath("Quobrix_1_2_3_4.txt")),
              test::NativePath(Sdk() + "/Firmware/Quobrix_1_2_3_4.txt"));

    char buffer[260];
    EXPECT_EQ(qbxGetSDKPath(buffer), buffer);
    EXPECT_EQ(std::string(buffer), Sdk());
    EXPECT_EQ(qbxGetSDKPath(nullptr), nullptr);
}

}  // namespace
