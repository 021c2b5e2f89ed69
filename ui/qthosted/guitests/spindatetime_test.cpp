// The date-time editor as the program and a user meet it: refused values, the range, a changed
// minute and a typed year, and what the owner hears as messages or callbacks.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <array>
#include <map>

#include "ui/qthosted/editbox.h"
#include "ui/qthosted/guitests/host.h"
#include "ui/qthosted/spindatetime.h"

namespace {

using qthost::Host;
using Fields = std::array<int, 6>;

// Holds the editor, a parent that records what it is told, and a second control whose only task is
// to take the focus away, because some of the messages come only when the editor is left.
class SpinDateTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.watched = {WM_KIVDATETIME_CHANGED, WM_KIVDATETIME_EDITDONE, WM_KIVDATETIME_CHANGEDONLEAVE,
                        WM_KIVDATETIME_ACTIVATE};
        ASSERT_TRUE(host.Open(320, 120));
        edit.setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        ASSERT_TRUE(edit.Create(51, CRect(10, 10, 250, 36), &host));
        ASSERT_TRUE(other.Create(52, CRect(10, 70, 250, 94), &host));
        guitest::Drain();
    }
    Fields Shown() const
    {
        // The order is day, month, year, hour, minute, second throughout, so index 2 is the year.
        Fields f;
        edit.GetDateTime(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        return f;
    }
    // The six values of each message of that kind, copied during the call.
    std::vector<Fields> Values(UINT message) const
    {
        // A kind that never came gives an empty list, where at() alone would throw.
        return host.values.count(message) ? host.values.at(message) : std::vector<Fields>{};
    }
    // Clicks into the editor's first section and moves on to the section of that number.
    void GoToSection(int section)
    {
        // With the format dd.MM.yyyy HH:mm:ss the click at the left edge lands in the day, section
        // 0. Each Tab goes one further, so 2 is the year and 4 the minute.
        guitest::Click(edit, QPoint(8, 13));
        for (int i = 0; i < section; ++i)
            guitest::Key(Qt::Key_Tab);
    }
    // lParam points to six numbers that belong to the sender and need not outlive the call, so
    // they are copied while the message is being handled.
    struct Recorder : Host {
        std::map<UINT, std::vector<Fields>> values;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            // Relies on the numeric order of the message ids: whatever lies from the first to the
            // last of them and has an lParam is read as six ints.
            if (lParam && message >= WM_KIVDATETIME_CHANGED && message <= WM_KIVDATETIME_CHANGEDONLEAVE) {
                const int* f = reinterpret_cast<const int*>(lParam);
                values[message].push_back(Fields{f[0], f[1], f[2], f[3], f[4], f[5]});
            }
            return Host::WindowProc(message, wParam, lParam);
        }
    };
    // Declared before the two controls, so the parent is destroyed after them.
    Recorder host;
    CKivSpinDateTime edit;
    CKivEditBox other;
};

TEST_F(SpinDateTime, RefusesInvalidValuesAndTellsNothingOfProgramValues)
{
    ASSERT_TRUE(edit.SetDateTime(15, 6, 2024, 10, 20, 30));
    EXPECT_EQ(Shown(), (Fields{15, 6, 2024, 10, 20, 30}));
    // In turn: hour 24, minute 60, second 60, a 31st of February, and one date on each side of the
    // range that holds before any SetRange.
    const Fields refused[] = {
        {15, 6, 2024, 24, 0, 0}, {15, 6, 2024, 10, 60, 0}, {15, 6, 2024, 10, 0, 60},
        {31, 2, 2024, 10, 0, 0}, {31, 12, 1899, 10, 0, 0}, {2, 1, 2100, 0, 0, 0},
    };
    for (const Fields& f : refused) {
        EXPECT_FALSE(edit.SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5])) << f[0] << "." << f[1] << "." << f[2];
        // A refused value is refused whole; not one of its fields gets into the editor.
        EXPECT_EQ(Shown(), (Fields{15, 6, 2024, 10, 20, 30}));
    }
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(SpinDateTime, RangeLimitsProgramValuesAndPullsTheShownValueIn)
{
    ASSERT_TRUE(edit.SetDateTime(15, 6, 1990, 8, 0, 0));
    // Only the years of the two ends count. 9.9.2000 9:09:09 starts the range at 1.1.2000 0:00:00,
    // and an end at 31.12.2099 0:00:00 still admits 23:59:59 of that day.
    edit.SetRange(9, 9, 2000, 9, 9, 9, 31, 12, 2099, 0, 0, 0);
    EXPECT_EQ(Shown(), (Fields{1, 1, 2000, 0, 0, 0})); // the range start, quietly
    EXPECT_TRUE(edit.SetDateTime(1, 1, 2000, 0, 0, 0));
    EXPECT_TRUE(edit.SetDateTime(31, 12, 2099, 23, 59, 59));
    // One second before the first moment of the range, and on the next line one second after its
    // last.
    EXPECT_FALSE(edit.SetDateTime(31, 12, 1999, 23, 59, 59));
    EXPECT_FALSE(edit.SetDateTime(1, 1, 2100, 0, 0, 0));
    // A last end before the first, or before the calendar's start, is ignored.
    edit.SetRange(1, 1, 2050, 0, 0, 0, 1, 1, 2049, 0, 0, 0);
    edit.SetRange(1, 1, 1700, 0, 0, 0, 1, 1, 2049, 0, 0, 0);
    // Still taken, which a range beginning in 2050 would not allow.
    EXPECT_TRUE(edit.SetDateTime(1, 1, 2000, 0, 0, 0));
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(SpinDateTime, AChangedMinuteIsToldThenEditDoneAndChangedAtTheLeave)
{
    ASSERT_TRUE(edit.SetDateTime(15, 6, 2024, 10, 20, 30));
    GoToSection(4);
    guitest::Key(Qt::Key_Up);
    // The key itself tells the change, 20 + 1 = 21 minutes; the end of the edit waits until the
    // focus goes.
    EXPECT_EQ(Values(WM_KIVDATETIME_CHANGED), std::vector<Fields>{(Fields{15, 6, 2024, 10, 21, 30})});
    EXPECT_TRUE(Values(WM_KIVDATETIME_EDITDONE).empty());
    guitest::Click(other, QPoint(20, 12));
    // The activation comes from the click in GoToSection, the change from the key, and the last
    // two from the click on the other control.
    EXPECT_EQ(host.Messages(), (std::vector<UINT>{WM_KIVDATETIME_ACTIVATE, WM_KIVDATETIME_CHANGED,
                                                  WM_KIVDATETIME_EDITDONE, WM_KIVDATETIME_CHANGEDONLEAVE}));
    EXPECT_EQ(Values(WM_KIVDATETIME_CHANGEDONLEAVE), std::vector<Fields>{(Fields{15, 6, 2024, 10, 21, 30})});

    // In and out again without a change: only the edit is done.
    host.sent.clear();
    guitest::Click(edit, QPoint(8, 13));
    guitest::Click(other, QPoint(20, 12));
    // Judged by the messages alone, because host.values still holds what the first visit recorded.
    EXPECT_EQ(host.Messages(), (std::vector<UINT>{WM_KIVDATETIME_ACTIVATE, WM_KIVDATETIME_EDITDONE}));
}

TEST_F(SpinDateTime, ATypedYearIsToldOnceWhenItIsInTheRange)
{
    edit.SetRange(1, 1, 2000, 0, 0, 0, 31, 12, 2099, 0, 0, 0);
    ASSERT_TRUE(edit.SetDateTime(15, 6, 2024, 10, 20, 30));
    GoToSection(2);
    guitest::Type(QStringLiteral("2031"));
    // One entry for four keys: the unfinished years 2, 20 and 203 lie outside the range and are
    // not told.
    EXPECT_EQ(Values(WM_KIVDATETIME_CHANGED), std::vector<Fields>{(Fields{15, 6, 2031, 10, 20, 30})});
    // A year outside the range is not taken.
    GoToSection(2);
    guitest::Type(QStringLiteral("1999"));
    // Leaving the editor ends the typing; the 1999 is dropped and the year goes back to 2031.
    guitest::Click(other, QPoint(20, 12));
    EXPECT_EQ(Values(WM_KIVDATETIME_CHANGED).size(), 1u);
    EXPECT_EQ(Shown()[2], 2031);
}

TEST_F(SpinDateTime, CallbacksTakeThePlaceOfTheMessages)
{
    struct Calls : INotifyDateTime, INotifyEvent {
        std::vector<std::pair<char, Fields>> seen;
        // The date-time callback does not say which event it stands for, so Tagged leaves its
        // letter here just before it passes the call on.
        char next = 0;
        void Notify(void*, COleDateTime v) override
        {
            seen.push_back(
                {next, Fields{v.GetDay(), v.GetMonth(), v.GetYear(), v.GetHour(), v.GetMinute(), v.GetSecond()}});
        }
        // Activation brings no value; six zeros stand in the sequence for it.
        void Notify(void*) override { seen.push_back({'a', Fields{}}); }
    };
    // One of these per callback, all passing on to the same Calls, so that one list shows the
    // order across the different events.
    struct Tagged : INotifyDateTime {
        Calls* calls;
        char tag;
        void Notify(void* s, COleDateTime v) override
        {
            calls->next = tag;
            calls->Notify(s, v);
        }
    };
    Calls calls;
    Tagged changed{};
    changed.calls = &calls;
    changed.tag = 'c';
    Tagged done{};
    done.calls = &calls;
    done.tag = 'd';
    edit.m_pOnDateTimeChanged = &changed;
    edit.m_pOnEditDone = &done;
    edit.m_pOnActivate = &calls;
    ASSERT_TRUE(edit.SetDateTime(15, 6, 2024, 10, 20, 30));
    GoToSection(4);
    guitest::Key(Qt::Key_Down);
    guitest::Click(other, QPoint(20, 12));
    const Fields value{15, 6, 2024, 10, 19, 30};
    // The changed callback is called twice, for the key and again at the leave after the edit is
    // done. Without callbacks these are two different messages. The minute is 20 - 1 = 19.
    const std::vector<std::pair<char, Fields>> expected{{'a', Fields{}}, {'c', value}, {'d', value}, {'c', value}};
    EXPECT_EQ(calls.seen, expected);
    EXPECT_TRUE(host.sent.empty());
    // The callback objects are locals and end before the fixture's editor, so the editor must not
    // keep their addresses.
    edit.m_pOnDateTimeChanged = nullptr;
    edit.m_pOnEditDone = nullptr;
    edit.m_pOnActivate = nullptr;
}

TEST_F(SpinDateTime, GmtTimeShowsInLocalTime)
{
    // Qt works out the expected local time from the same moment in UTC, so the test holds in any
    // time zone. The date is compared too: at UTC+13, noon is 1:00 on the 16th.
    const QDateTime local = QDateTime(QDate(2026, 1, 15), QTime(12, 0, 0), QTimeZone::utc()).toLocalTime();
    ASSERT_TRUE(edit.SetTime(COleDateTime(2026, 1, 15, 12, 0, 0)));
    EXPECT_EQ(Shown(), (Fields{local.date().day(), local.date().month(), local.date().year(), local.time().hour(),
                               local.time().minute(), local.time().second()}));
}

} // namespace
