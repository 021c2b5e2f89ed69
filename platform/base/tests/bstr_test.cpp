/*
 * Checks the length-carrying UTF-16 strings and their conversions to and from QString: null
 * against empty, embedded zeros, and a count of live strings that shows whether what was allocated
 * was freed.
 */
#include <gtest/gtest.h>

#include "platform/base/bstr.h"

namespace {
TEST(Bstr, NullAndEmptyAreDifferent)
{
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // A null QString still yields an allocated empty string, so its nullness is lost on the way
    // out.
    BSTR fromEmptyQ = vt::ToBstr(QString());
    EXPECT_NE(fromEmptyQ, nullptr);
    EXPECT_TRUE(vt::FromBstr(nullptr).isNull());
    EXPECT_FALSE(vt::FromBstr(empty).isNull());
    SysFreeString(empty);
    SysFreeString(fromEmptyQ);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthCountsEmbeddedZerosAndStringIsTerminated)
{
    const char16_t raw[] = {u'a', 0, u'b', u'\u00e9'};
    BSTR s = SysAllocStringLen(raw, 4);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(vt::FromBstr(s).size(), 4);
    EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
    EXPECT_EQ(vt::FromBstr(s), QStringLiteral("longer text"));
    SysFreeString(s);
}

TEST(Bstr, RoundTripsNonLatinTextAndCountsLiveStrings)
{
    const long before = vt::LiveBstrCount();
    // The emoji lies outside the basic plane and takes two UTF-16 units, so a conversion by single
    // characters would fail here.
    const QString text = QString::fromUtf8("Kamera \xe2\x82\xac \xf0\x9f\x93\xb9");
    BSTR s = vt::ToBstr(text);
    EXPECT_EQ(vt::LiveBstrCount(), before + 1);
    EXPECT_EQ(vt::FromBstr(s), text);
    SysFreeString(s);
    EXPECT_EQ(vt::LiveBstrCount(), before);
}
} // namespace
