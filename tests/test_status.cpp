// Status codes and their texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "diag/StatusText.h"
#include "quobrix/quobrix.h"

using qbx::diag::LookupStatusText;
using qbx::diag::StatusText;

TEST(StatusText, FixedDerivedAndFormattedTexts) {
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "No error"},
        {5, "Success"},
        {1000, "Success"},
        {-14, "Unexpected error code -14"},
        {-24, "Invalid handle"},
        {-41, "I2C read error"},
        {-73, "Data CRC failed"},
        {-74, "Unexpected error code -74"},
        {INT_MIN, "Unexpected error code -2147483648"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(StatusText(c.code), c.text) << c.code;
    }
    EXPECT_EQ(std::strlen(StatusText(INT_MIN)), 33u);
    EXPECT_EQ(LookupStatusText(-14), nullptr);
    EXPECT_STREQ(LookupStatusText(static_cast<int8_t>(0xD7)), "I2C read error");
}

TEST(StatusText, EveryListedCodeHasItsText) {
    int listed = 0;
    for (int code = -80; code <= 0; ++code) {
        listed += LookupStatusText(code) != nullptr;
    }
    EXPECT_EQ(listed, 55);
}

TEST(StatusTextExports, CallerBufferIsCut) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(qbxStatus_GetText(-24, buffer, 8), buffer);
    EXPECT_STREQ(buffer, "Invalid");

    char untouched[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(qbxStatus_GetText(-24, untouched, 0), untouched);
    EXPECT_STREQ(untouched, "abc");
}

TEST(StatusTextExports, NullBufferUsesTheLibrarysOwn) {
    char *own = qbxStatus_GetText(-24, nullptr, 3);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "Invalid handle");
    EXPECT_EQ(qbxStatus_GetText(0, nullptr, 1), own);
    EXPECT_STREQ(own, "No error");

    wchar_t *wide = qbxStatus_GetTextW(-24, nullptr, 2);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"Invalid handle");
}

TEST(StatusTextExports, WideCutAndGetStatusTextAgree) {
    wchar_t wide[8];
    EXPECT_EQ(qbxStatus_GetTextW(-24, wide, 8), wide);
    EXPECT_STREQ(wide, L"Invalid");

    char a[80];
    char b[80];
    for (int code : {0, 3, -13, -45, -99}) {
        qbxStatus_GetText(code, a, sizeof a);
        EXPECT_EQ(qbxGetStatusText(code, b, sizeof b), b);
        EXPECT_STREQ(a, b);
    }
}
