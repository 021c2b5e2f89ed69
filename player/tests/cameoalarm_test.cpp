// The alarm icon of a tile follows the first matching status flag of the stream's information.
#include <gtest/gtest.h>

#include "player/cameowindow.h"

namespace {

// One row: the status flags and kind that go in, and the picture and state that must come out
// together.
struct AlarmCase {
    ULONG flags;
    bool kind03;
    int picture, state;
};

class CameoAlarm : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(CameoAlarm, FirstMatchingFlagChoosesPictureAndState)
{
    const AlarmCase c = GetParam();
    EXPECT_EQ(CTNXCameoWindow::AlarmOf(c.flags, c.kind03), std::make_pair(c.picture, c.state));
}

// The combined rows fix the precedence. 0x100 alone gives 1179, but with 0x10 added the result is
// 1175, so 0x10 is matched first. With kind03 set, 0x200000 is passed over: alone it gives the
// same 1178 as no flags, and beside 0x100 it leaves 1179 standing.
INSTANTIATE_TEST_SUITE_P(Table, CameoAlarm,
                         ::testing::Values(AlarmCase{0, false, 1178, 0}, AlarmCase{0x2, false, 1177, 4},
                                           AlarmCase{0x2000000, false, 1176, 3},
                                           AlarmCase{0x10 | 0x100, false, 1175, 2}, AlarmCase{0x800000, false, 1183, 7},
                                           AlarmCase{0x100, false, 1179, 5}, AlarmCase{0x20000000, false, 1177, 4},
                                           AlarmCase{0x100000, false, 1177, 4}, AlarmCase{0x200000, false, 1174, 1},
                                           AlarmCase{0x400000, false, 1182, 6}, AlarmCase{0x200000, true, 1178, 0},
                                           AlarmCase{0x100 | 0x200000, true, 1179, 5},
                                           AlarmCase{0x2 | 0x10, true, 1177, 4}));

} // namespace
