/*
 * Checks GUID parsing, formatting, field layout and generation. The parser takes text with both
 * braces or with none, in either case, while the formatter writes one form, so accepted spellings
 * can be compared with a single string.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/base/guid.h"

namespace {
TEST(Guid, ParsesAnyCaseAndFormatsUpperCase)
{
    // The fifth entry lacks a hyphen but has a digit more, so it is still 38 characters long and a
    // length check alone would let it through.
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {
        {"{b6d42429-a57a-4560-9156-140db4b80386}", true},
        {"{B6D42429-A57A-4560-9156-140DB4B80386}", true},
        {"B6D42429-a57a-4560-9156-140DB4B80386", true},
        {"{B6D42429-A57A-4560-9156-140DB4B80386", false},
        {"{B6D42429-A57A-4560-9156140DB4B803861}", false},
        {"{G6D42429-A57A-4560-9156-140DB4B80386}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto g = vt::ParseGuid(std::string_view(c.in));
        EXPECT_EQ(g.has_value(), c.ok) << c.in;
        if (g) {
            EXPECT_EQ(vt::FormatGuid(*g), "{B6D42429-A57A-4560-9156-140DB4B80386}");
        }
    }
}

TEST(Guid, FieldsFollowTheTextualOrder)
{
    auto g = *vt::ParseGuid(std::string_view("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
    EXPECT_EQ(g.Data1, 0x01020304u);
    EXPECT_EQ(g.Data2, 0x0506);
    EXPECT_EQ(g.Data3, 0x0708);
    EXPECT_EQ(g.Data4[0], 0x09);
    EXPECT_EQ(g.Data4[7], 0x10);
    constexpr GUID lit = vt::GuidLiteral("{01020304-0506-0708-090a-0b0c0d0e0f10}");
    EXPECT_EQ(lit, g);
}

TEST(Guid, NewGuidsAreDistinctVersion4AndRoundTrip)
{
    std::unordered_set<GUID> seen;
    for (int i = 0; i < 1000; ++i) {
        GUID g = vt::NewGuid();
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must read
        // 10, the standard variant.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        EXPECT_EQ(vt::ParseGuid(vt::FormatGuidQ(g)), g);
        EXPECT_TRUE(seen.insert(g).second);
    }
    EXPECT_NE(vt::NewGuid(), GUID_NULL);
    EXPECT_LT(GUID_NULL, vt::NewGuid());
}
} // namespace
