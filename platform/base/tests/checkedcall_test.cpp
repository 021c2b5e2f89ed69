/*
 * Checks that CheckedResult reports success as a bool and calls its trace function for failures
 * alone. Record appends to a global list, which each case empties before its call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/checkedcall.h"

namespace {
struct Traced {
    LPCWSTR text;
    HRESULT hr;
};
std::vector<Traced> g_traced;

void Record(LPCWSTR text, HRESULT hr) noexcept
{
    g_traced.push_back({text, hr});
}

// Success codes pass silently; every failure is traced once with its own text and code.
TEST(CheckedResult, TracesFailuresOnlyAndSaysWhetherTheCallSucceeded)
{
    const struct {
        HRESULT hr;
        bool succeeded;
    } cases[] = {{S_OK, true}, {S_FALSE, true}, {E_FAIL, false}, {E_NOINTERFACE, false}, {E_POINTER, false}};
    for (const auto& c : cases) {
        g_traced.clear();
        LPCWSTR text = u"Place HRESULT(call)";
        EXPECT_EQ(vt::CheckedResult(&Record, text, c.hr), c.succeeded) << std::hex << c.hr;
        if (c.succeeded) {
            EXPECT_TRUE(g_traced.empty());
        } else {
            ASSERT_EQ(g_traced.size(), 1u);
            // Both sides are pointers, so this compares addresses: the caller's own text must
            // arrive, not a copy of it.
            EXPECT_EQ(g_traced[0].text, text);
            EXPECT_EQ(g_traced[0].hr, c.hr);
        }
    }
}
} // namespace
