// The family D command-language helpers: the recorder's time text, escaping of pasted values,
// the time format, and the queries against the simulated recorder (what is sent, what is read,
// the defaults when the recorder cannot answer).
#include <gtest/gtest.h>

#include <cmath>

#include "common/timeutils.h"
#include "platform/com/comerror.h"
#include "sdkfamilies/tavikdvxl.h"
#include "testsupport/sdk/connect.h"

namespace {

using tavdtest::Commands;
using tavdtest::ConnectRecorder;
using tavdtest::Recorder;

struct TimeCase {
    const char16_t* text;
    bool parsed;
    int hour, minute, second; // UTC on the day below
    int day;
};
class TavikTime : public ::testing::TestWithParam<TimeCase> {};
TEST_P(TavikTime, ParsesTheOffsetAsOneSignedQuantity)
{
    const TimeCase& c = GetParam();
    COleDateTime utc(1.0);
    ASSERT_EQ(TavikD::ParseTavikTime(c.text, utc), c.parsed);
    if (!c.parsed) {
        EXPECT_EQ(static_cast<DATE>(utc), 1.0); // left alone
        return;
    }
    EXPECT_EQ(utc.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(utc, COleDateTime(2015, 3, c.day, c.hour, c.minute, c.second));
}
INSTANTIATE_TEST_SUITE_P(Texts, TavikTime,
                         ::testing::Values(TimeCase{u"2015-03-01T10:20:30Z", true, 10, 20, 30, 1},
                                           TimeCase{u"2015-03-01T10:20:30+01:00", true, 9, 20, 30, 1},
                                           TimeCase{u"2015-03-01T10:20:30-03:30", true, 13, 50, 30, 1},
                                           TimeCase{u"2015-03-01T10:20:30+05:30", true, 4, 50, 30, 1},
                                           TimeCase{u"2015-03-02T01:00:00+02:00", true, 23, 0, 0, 1}, // the day before
                                           TimeCase{u"2015-3-1T10:20:30", true, 10, 20, 30, 1},
                                           TimeCase{u"2015-03-01T10:20:30.250-00:30", true, 10, 50, 30, 1},
                                           TimeCase{u"2015-03-01T10:20", false, 0, 0, 0, 0},
                                           TimeCase{u"2015-03-01T10:20:30+25:00", false, 0, 0, 0, 0},
                                           TimeCase{u"2015-13-01T10:20:30Z", false, 0, 0, 0, 0},
                                           TimeCase{u"", false, 0, 0, 0, 0}));

struct EscapeCase {
    const char16_t* value;
    const char16_t* escaped;
};
class Escape : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(Escape, LeavesNoSeparatorInAPastedValue)
{
    EXPECT_EQ(TavikD::EscapeVxlValue(GetParam().value), QString::fromUtf16(GetParam().escaped));
}
INSTANTIATE_TEST_SUITE_P(Values, Escape,
                         ::testing::Values(EscapeCase{u"plain text", u"plain text"}, EscapeCase{u"a&b=c", u"a%26b%3Dc"},
                                           EscapeCase{u"50%", u"50%25"}, EscapeCase{u"line\nnext\t", u"line%0Anext%09"},
                                           EscapeCase{u"2015-01-05T07:08:09", u"2015-01-05T07:08:09"},
                                           EscapeCase{u"Zoë", u"Zoë"}));

TEST(FormatVxlTime, WritesTheFieldsAndMinusOneForAnInvalidDate)
{
    EXPECT_EQ(TavikD::FormatVxlTime(COleDateTime(2015, 1, 5, 7, 8, 9)), QStringLiteral("2015-01-05T07:08:09"));
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(TavikD::FormatVxlTime(invalid), QStringLiteral("-1--1--1T-1:-1:-1"));
}

class VxlHelpers : public ::testing::Test {
protected:
    ~VxlHelpers() override { TNX::Net::ClearDevices(); }
};

TEST_F(VxlHelpers, ReadTheUserIndexAndSchemaVersionOnSuccessOnly)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.userNumber = QStringLiteral("7 (remote)");
    spec.config = {{QStringLiteral("schema.version"), QStringLiteral("2")}};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(TavikD::GetUserIndex(proxy), 7);
    EXPECT_EQ(TavikD::GetSchemaVersion(proxy), 2);
    EXPECT_EQ(Commands(), (std::vector<QString>{QStringLiteral("zp-remote-user-number|"),
                                                QStringLiteral("config|schema.version")}));

    spec.failingCommands = {QStringLiteral("zp-remote-user-number"), QStringLiteral("config")};
    proxy = ConnectRecorder(spec);
    EXPECT_EQ(TavikD::GetUserIndex(proxy), 0);
    EXPECT_EQ(TavikD::GetSchemaVersion(proxy), 0);
}

TEST_F(VxlHelpers, ReadTheRecorderTimeInUtcOrThePcsWhenItGivesNone)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.time = QStringLiteral("2015-03-01T10:20:30-03:30");
    // The return code is not looked at.
    spec.failingCommands = {QStringLiteral("ZP-TIME")};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(TavikD::GetTavikTime(proxy), COleDateTime(2015, 3, 1, 13, 50, 30));

    spec.time = QStringLiteral("soon");
    proxy = ConnectRecorder(spec);
    const COleDateTime now = CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());
    EXPECT_LT(std::abs(static_cast<DATE>(TavikD::GetTavikTime(proxy)) - static_cast<DATE>(now)) * 86400.0, 5.0);
    EXPECT_LT(std::abs(static_cast<DATE>(TavikD::GetTavikTime(nullptr)) - static_cast<DATE>(now)) * 86400.0, 5.0);
}

TEST_F(VxlHelpers, CommandsRaiseForAMissingDirectControlWhileQueriesGiveTheirDefaults)
{
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder({}); // no direct control
    ASSERT_TRUE(proxy);
    try {
        TavikD::VXLCommand(proxy, QStringLiteral("ZP-TIME"), QString());
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
    EXPECT_THROW(TavikD::VXLJob(nullptr, QStringLiteral("MS-AUTHENTICATE-LIST"), QString()), _com_error);
    EXPECT_THROW(TavikD::SetZeroInstallMode(proxy), _com_error);
    EXPECT_EQ(TavikD::GetUserIndex(proxy), 0);
    EXPECT_EQ(TavikD::GetSchemaVersion(nullptr), 0);
    const COleDateTime now = CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());
    EXPECT_LT(std::abs(static_cast<DATE>(TavikD::GetTavikTime(proxy)) - static_cast<DATE>(now)) * 86400.0, 5.0);
}

TEST_F(VxlHelpers, ARefusedCommandGivesNoAnswerAndARefusedJobNoJob)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.refusedCommands = {QStringLiteral("MS-SLOG-ADD"), QStringLiteral("MS-AUTHENTICATE-LIST")};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(TavikD::VXLCommand(proxy, QStringLiteral("MS-SLOG-ADD"), QStringLiteral("x")));
    EXPECT_FALSE(TavikD::VXLJob(proxy, QStringLiteral("MS-AUTHENTICATE-LIST"), QStringLiteral("a&b&0")));
    EXPECT_FALSE(TavikD::IsVxlSuccess(nullptr));
    TavikD::SetZeroInstallMode(proxy);
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).zeroInstallCalls, 1);
}

} // namespace
