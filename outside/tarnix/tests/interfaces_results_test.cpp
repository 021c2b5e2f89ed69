// The SDK's result codes: distinct, failures of facility ITF in the SDK's four ranges, and
// ResultText finds the text of exactly these codes.
#include <gtest/gtest.h>

#include <set>

#include "tarnix/results.h"

namespace {

static_assert(TNX::ResultText(TNX::hrAuthenticationFailed) == u"The authenticity could not be verified.");
static_assert(TNX::ResultText(S_OK).empty());

// The codes beyond the text table, which must not collide with it.
constexpr HRESULT kCodesWithoutText[] = {TNX::hrEndOfFileNotification, TNX::hrStreamItemNotice, TNX::hrFileSetSizeLimit,
                                         TNX::hrDiskFull};

TEST(TarnixResults, TextCodesAreDistinctSdkFailures)
{
    std::set<HRESULT> seen;
    for (const TNX::ResultTextEntry& e : TNX::kResultTexts) {
        EXPECT_TRUE(seen.insert(e.code).second) << std::hex << e.code << " twice";
        EXPECT_TRUE(FAILED(e.code)) << std::hex << e.code;
        EXPECT_EQ(HRESULT_FACILITY(e.code), FACILITY_ITF) << std::hex << e.code;
        // 0x00xx device access, 0x01xx search, 0x02xx authentication, 0x03xx files.
        EXPECT_LE(HRESULT_CODE(e.code) >> 8, 3u) << std::hex << e.code;
        EXPECT_FALSE(e.text.empty()) << std::hex << e.code;
    }
    EXPECT_EQ(seen.size(), 14u);
}

TEST(TarnixResults, EveryTextCodeFindsItsOwnText)
{
    for (const TNX::ResultTextEntry& e : TNX::kResultTexts)
        EXPECT_EQ(TNX::ResultText(e.code), e.text) << std::hex << e.code;
}

TEST(TarnixResults, OtherCodesHaveNoText)
{
    for (HRESULT hr : kCodesWithoutText)
        EXPECT_TRUE(TNX::ResultText(hr).empty()) << std::hex << hr;
    for (HRESULT hr : {S_OK, S_FALSE, E_FAIL, E_NOTIMPL, MakeHr(0x80040000), MakeHr(0x80040009), MakeHr(0x80040304)})
        EXPECT_TRUE(TNX::ResultText(hr).empty()) << std::hex << hr;
}

TEST(TarnixResults, CodesWithoutTextAreDistinctFailures)
{
    std::set<HRESULT> all;
    for (const TNX::ResultTextEntry& e : TNX::kResultTexts)
        all.insert(e.code);
    for (HRESULT hr : kCodesWithoutText) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_TRUE(all.insert(hr).second) << std::hex << hr << " collides";
    }
}

} // namespace
