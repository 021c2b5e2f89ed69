#include <gtest/gtest.h>

#include "quendar/runtime/time64.h"
#include "runtime_fakes.h"

using namespace Quendar;
using namespace RuntimeFakes;

TEST(Time64, HandsOutATimeWithTheDate)
{
    TimeState state;
    vt::ClassRegistration reg(TNX::CLSID_Time64, Creator<FakeTime64>(state));
    TNX::ITime64* time = nullptr;
    ASSERT_EQ(DateToTime64(36526.75, &time), S_OK);
    ASSERT_NE(time, nullptr);
    DATE utc = 0;
    EXPECT_EQ(time->get_UTC(&utc), S_OK);
    EXPECT_EQ(utc, 36526.75);
    EXPECT_EQ(state.live, 1);
    EXPECT_EQ(time->Release(), 0u);
    EXPECT_EQ(state.live, 0);
}

TEST(Time64, FailuresHandOutNothing)
{
    TNX::ITime64* time = reinterpret_cast<TNX::ITime64*>(0x1);
    EXPECT_EQ(DateToTime64(1.0, nullptr), E_POINTER);
    // No such class registered.
    EXPECT_EQ(DateToTime64(1.0, &time), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(time, nullptr);

    TimeState state;
    state.putResult = E_INVALIDARG;
    vt::ClassRegistration reg(TNX::CLSID_Time64, Creator<FakeTime64>(state));
    time = reinterpret_cast<TNX::ITime64*>(0x1);
    EXPECT_EQ(DateToTime64(1.0, &time), E_INVALIDARG);
    EXPECT_EQ(time, nullptr);
    EXPECT_EQ(state.live, 0) << "the object that could not be set is released";
}
