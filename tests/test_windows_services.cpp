// The Windows services under the library's platform layer, checked against
// the system's own answers: the known folders, the settings file as the
// profile-string functions see it, the installer's uninstall entry, the
// no-splash atom, posted window messages and prompts without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/Splash.h"
#include "diag/Settings.h"
#include "firmware/FirmwareFiles.h"
#include "platform/Notify.h"
#include "platform/Prompt.h"
#include "platform/UserFolders.h"
#include "platform/windows/Win32.h"
// After <windows.h>, with its settings.
#include <shlobj.h>

#include "quobrix/quobrix.h"
#include "support/NotificationSink.h"
#include "support/TestSystem.h"
#include "support/TextFiles.h"
#include "support/VirtualFixture.h"

using namespace qbx;
namespace fs = std::filesystem;
namespace win32 = qbx::platform::win32;

namespace {

// A variable of this process set (or removed) for the life of the object,
// then put back.
class ScopedVariable {
public:
    // A null value removes the variable for the object's life. The old value is read before the
    // change, in the initializer list.
    ScopedVariable(std::string name, const std::string *value) : name_(std::move(name)), old_(test::GetEnv(name_)) {
        if (value) {
            test::SetEnv(name_, *value);
        } else {
            test::UnsetEnv(name_);
        }
    }
    ~ScopedVariable() {
        // An old value that was empty counts as not set, so the variable is removed again.
        if (old_.empty()) {
            test::UnsetEnv(name_);
        } else {
            test::SetEnv(name_, old_);
        }
    }

private:
    // Has to stay declared before old_, whose initializer reads the name from this member after
    // the parameter has been moved from.
    std::string name_;
    std::string old_;
};

// The system's answer for a known folder, asked here without the library.
std::string SystemFolder(const GUID &id) {
    wchar_t *path = nullptr;
    std::string folder;
    // KF_FLAG_CREATE has the system make the folder when it is missing. On failure the result
    // stays empty, which the callers check for.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path) {
        folder = win32::Narrow(path);
    }
    // The buffer belongs to the caller whether the call succeeded or not, and freeing null does
    // nothing.
    CoTaskMemFree(path);
    return folder;
}

// Known folder ids written out as constants, so the test does not depend on a library that defines
// the system's names for them.
const GUID kDocuments = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const GUID kProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};

TEST(UserFolders, TheOverrideWhenAbsoluteElseTheSystemsFolder) {
    test::TempHome home;
    struct Case {
        const char *variable;
        // A pointer to the function, not its result: the folder is asked for again at each check,
        // after the variable has changed.
        std::string (*library)();
        const GUID &id;
    };
    const Case cases[] = {
        {"QBX_DOCUMENTS_DIR", platform::DocumentsFolder, kDocuments},
        {"QBX_LOCAL_DATA_DIR", platform::LocalDataFolder, kLocalAppData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string system = SystemFolder(c.id);
        ASSERT_FALSE(system.empty()) << "the system has this folder";
        {
            // Each block ends the life of its variable, so the next one starts from the
            // environment the test began with.
            ScopedVariable unset(c.variable, nullptr);
            EXPECT_EQ(test::NativePath(c.library()), test::NativePath(system));
        }
        {
            const std::string relative = "relative\\folder";
            ScopedVariable set(c.variable, &relative);
            EXPECT_EQ(test::NativePath(c.library()), test::NativePath(system)) << "a relative folder is ignored";
            EXPECT_FALSE(fs::exists(relative));
        }
        {
            // Two levels are missing here, for example own and QBX_DOCUMENTS_DIR below it, so the
            // library has to make the parent folder as well.
            const std::string own = home.Path() + "\\own\\" + c.variable;
            ScopedVariable set(c.variable, &own);
            EXPECT_EQ(test::NativePath(c.library()), test::NativePath(own));
            EXPECT_TRUE(fs::is_directory(own)) << "made when missing";
        }
    }
}

// The settings file stays the project's own text, which the system's
// profile-string functions read and write as one of theirs.
class ProfileStrings : public test::VirtualFixture {
protected:
    // A full path matters: the profile-string functions look in the Windows folder for a file
    // named without one.
    std::wstring Path() const { return win32::Widen(diag::SettingsPath()); }
    std::wstring Read(const wchar_t *section, const wchar_t *key) const {
        // Room for 63 characters and the terminator; a longer value would be cut. The default
        // "(none)" tells a missing key from an empty value.
        wchar_t value[64] = {};
        GetPrivateProfileStringW(section, key, L"(none)", value, 64, Path().c_str());
        return value;
    }
};

TEST_F(ProfileStrings, WhatTheLibraryWritesTheSystemReads) {
    // Starting without a file means the values read below can only come from the writes of this
    // test.
    fs::remove(diag::SettingsPath());
    diag::WriteSetting("API Debug", "Profiling", -5);
    diag::WriteSetting("Settings", "ReadTimeout", 30);
    // This goes back to a section written before [Settings], so both of its keys have to be found
    // under the one name.
    diag::WriteSetting("API Debug", "DebugLogging", 1);
    EXPECT_EQ(Read(L"API Debug", L"Profiling"), L"-5");
    EXPECT_EQ(Read(L"api debug", L"debuglogging"), L"1") << "names are not case-sensitive";
    EXPECT_EQ(Read(L"Settings", L"ReadTimeout"), L"30");
    // The default of 20 differs from the 30 written, so a key that was not found would show.
    EXPECT_EQ(GetPrivateProfileIntW(L"Settings", L"ReadTimeout", 20, Path().c_str()), 30u);
    EXPECT_EQ(Read(L"Settings", L"Missing"), L"(none)");
}

TEST_F(ProfileStrings, WhatTheSystemWritesTheLibraryReads) {
    fs::remove(diag::SettingsPath());
    // The system's function makes the file but not the folder it lies in, so the folder has to be
    // there first.
    platform::MakeFolders(fs::path(diag::SettingsPath()).parent_path().string());
    ASSERT_TRUE(WritePrivateProfileStringW(L"Settings", L"ReadTimeout", L"45", Path().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"API Debug", L"Profiling", L"-3", Path().c_str()));
    // In these two reads the default differs from the stored value (20 against 45, 0 against -3),
    // so falling back to it would fail the check.
    EXPECT_EQ(diag::ReadSetting("Settings", "ReadTimeout", 20), 45);
    EXPECT_EQ(diag::ReadSetting("API Debug", "Profiling", 0), -3);
    EXPECT_EQ(diag::ReadSetting("API Debug", "Missing", 7), 7);
    // And the library's own change keeps the system's other keys.
    diag::WriteSetting("Settings", "ReadTimeout", 50);
    EXPECT_EQ(Read(L"Settings", L"ReadTimeout"), L"50");
    EXPECT_EQ(Read(L"API Debug", L"Profiling"), L"-3");
}

// The installer's uninstall entry: a key of the user's made by the test
// under an application id of its own, removed afterwards.
class UninstallEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // Adding the process id to 100000000000 gives the twelve digits of a GUID's last group:
        // process 1234 gives 100000001234. Test processes running side by side therefore get keys
        // of their own.
        appId_ = "{5E1F0A2B-0000-4000-8000-" + std::to_string(100000000000LL + test::ProcessId()) + "}";
        // Inno Setup names its uninstall key after the application id with "_is1" appended. The
        // key lies under the current user, so no administrator rights are needed.
        key_ = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + win32::Widen(appId_) + L"_is1";
        test::SetEnv("QBX_INSTALLER_APP_ID", appId_);
        // Taken out for the test, so that a path from the caller's environment cannot answer in
        // place of the entry.
        savedSdk_ = test::GetEnv("QBX_SDK_PATH");
        test::UnsetEnv("QBX_SDK_PATH");
    }
    void TearDown() override {
        // The result is not checked, since a failed test may have left no key to delete.
        RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
        test::UnsetEnv("QBX_INSTALLER_APP_ID");
        if (!savedSdk_.empty()) {
            test::SetEnv("QBX_SDK_PATH", savedSdk_);
        }
        // Done after the environment is put back, so that a later lookup does not get a path found
        // under this test's settings.
        firmware::ForgetSdkPath();
    }
    // Creates the key or opens the one already there, and replaces its value. A fatal failure here
    // returns from this function only, not from the test that called it.
    void Record(DWORD type, const std::wstring &folder) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and counts the terminator: the 27 characters of
        // %QBX_TEST_SDK_ROOT%\Quobrix are stored as 28 * 2 = 56 bytes.
        EXPECT_EQ(RegSetValueExW(key, L"Inno Setup: App Path", 0, type,
                                 reinterpret_cast<const BYTE *>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The remembered path is dropped first, so each call looks at the registry and the environment
    // as they are now. The result is copied into a string before the local buffer goes.
    static std::string SdkPath() {
        firmware::ForgetSdkPath();
        char path[260] = {};
        return qbxGetSDKPath(path);
    }

    std::string appId_;
    std::wstring key_;
    std::string savedSdk_;
};

TEST_F(UninstallEntry, TheRecordedFolderIsTheSdkPathAndWithoutOneTheProgramFilesFolder) {
    struct Case {
        const char *name;
        DWORD type;
        std::wstring recorded;
        std::string expected;
    };
    // Set in this process, where the library expands the REG_EXPAND_SZ value:
    // %QBX_TEST_SDK_ROOT%\Quobrix becomes D:\Tools\Quobrix.
    test::SetEnv("QBX_TEST_SDK_ROOT", "D:\\Tools");
    const Case cases[] = {
        {"plain text", REG_SZ, L"C:\\Program Files (x86)\\ZQ Quobrix SDK", "C:\\Program Files (x86)\\ZQ Quobrix SDK"},
        {"with a variable", REG_EXPAND_SZ, L"%QBX_TEST_SDK_ROOT%\\Quobrix", "D:\\Tools\\Quobrix"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record(c.type, c.recorded);
        EXPECT_EQ(SdkPath(), c.expected);
    }
    test::UnsetEnv("QBX_TEST_SDK_ROOT");

    // With the key gone the lookup has to fall back to Program Files. The assertion also confirms
    // that the loop's entry was really under this key.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()), ERROR_SUCCESS);
    const std::string programs = SystemFolder(kProgramFiles);
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(test::NativePath(SdkPath()), test::NativePath(programs + "\\ZQ Quobrix SDK"));

    // An entry whose value is a number names no folder.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 1;
    RegSetValueExW(key, L"Inno Setup: App Path", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                   sizeof number);
    RegCloseKey(key);
    EXPECT_EQ(test::NativePath(SdkPath()), test::NativePath(programs + "\\ZQ Quobrix SDK"));
}

TEST(NoSplashAtom, AGlobalAtomOfThatNameSwitchesTheSplashOff) {
    // Global atoms are shared with the other programs of the session, so one left there by another
    // process would spoil the checks below.
    ASSERT_FALSE(app::NoSplashMarkExists()) << "no mark before the test";
    ATOM atom = GlobalAddAtomW(L"Quobrix_NoSplash");
    ASSERT_NE(atom, 0);
    EXPECT_TRUE(app::NoSplashMarkExists());
    // Global atoms count their references and outlive the process that added them, so the one add
    // needs its one delete.
    GlobalDeleteAtom(atom);
    EXPECT_FALSE(app::NoSplashMarkExists()) << "the atom's last reference gone";

    // Another name is no mark.
    ATOM other = GlobalAddAtomW(L"Quobrix_NoSplashX");
    // The name only begins like the mark, so a match on the beginning would be wrong.
    EXPECT_FALSE(app::NoSplashMarkExists());
    GlobalDeleteAtom(other);
}

TEST(PostedMessages, ReachTheWindowsThreadAndAGoneWindowFailsAtOnce) {
    test::NotificationSink window;
    ASSERT_NE(window.Window(), nullptr);
    // The negative first value shows that its sign survives the trip through the unsigned WPARAM.
    EXPECT_TRUE(platform::PostNotification(window.PlatformWindow(), WM_APP + 5, -2, 0x20470301));
    test::Record record{};
    ASSERT_TRUE(window.Read(record));
    EXPECT_EQ(record.message, static_cast<uint32_t>(WM_APP + 5));
    EXPECT_EQ(record.wParam, -2);
    EXPECT_EQ(record.lParam, 0x20470301);

    // From here on the handle names a window that is gone, and the post has to report that by
    // returning false.
    window.CloseReader();
    EXPECT_FALSE(platform::PostNotification(window.PlatformWindow(), WM_APP + 5, 1, 2));
    EXPECT_FALSE(platform::PostNotification(platform::Window{}, WM_APP + 5, 1, 2)) << "no window";
}

TEST(Prompts, WithoutADisplayOrHandlerTheAnswerIsTheSafeOneAndComesAtOnce) {
    // Without the variable and a handler, nothing set up beforehand can supply the answer, so the
    // built-in one is tested.
    ScopedVariable assume("QBX_ASSUME", nullptr);
    platform::SetPromptHandler(nullptr, nullptr);
    struct Case {
        platform::PromptButtons buttons;
        platform::PromptAnswer expected;
    };
    const Case cases[] = {
        {platform::PromptButtons::YesNo, platform::PromptAnswer::No},
        {platform::PromptButtons::OkCancel, platform::PromptAnswer::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        // Asked on a thread of its own, left behind if it never returns: a
        // message box waiting for a user would hold it, and the wait below
        // ends with a failure instead.
        auto answered = std::make_shared<std::promise<platform::PromptAnswer>>();
        std::future<platform::PromptAnswer> answer = answered->get_future();
        // The thread shares ownership of the promise and has its own copy of the buttons, so it
        // uses nothing of this frame if the test gives up first.
        std::thread([answered, buttons = c.buttons] {
            answered->set_value(platform::Ask("Quobrix", "Update the firmware?", buttons));
        }).detach();
        // A prompt that answers at once ends the wait at once; the 30 seconds only pass in full
        // when it hangs.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "no user is there to answer";
        EXPECT_EQ(answer.get(), c.expected);
    }
}

}  // namespace
