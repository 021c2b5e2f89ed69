// The media database: which sessions it makes, what it refuses, and the authenticity check with
// its progress, its verdicts, its span, cancelling and closing.
#include "quendar/tests/search_fixture.h"

#include <thread>

#include <QFile>
#include <QFileInfo>

#include "quendar/search/mediadatabase.h"
#include "records/bytes.h"
#include "tarnix/results.h"

using namespace searchtest;

namespace {

class DatabaseTest : public SearchTest {
protected:
    // Two tracks of 20 one-second GOVs from 10:00:00, the second with a text GOV every 5.
    QString Write(const QString& name, bool finish = true, const Mutation& mutate = {})
    {
        std::vector<Gov> withText;
        for (int i = 0; i < 20; ++i) {
            if (i % 5 == 0) {
                Gov text{At(0, i), 0};
                text.text = true;
                withText.push_back(text);
            }
            withText.push_back({At(0, i), 0x1});
        }
        return WriteSet(
            dir, name,
            {{1, QStringLiteral("Camera 1"), Seconds(kTen, 20, 0x1)}, {2, QStringLiteral("Camera 2"), withText}},
            finish, mutate);
    }

    // The Progress events of the database: (percent, status).
    std::vector<std::pair<LONG, LONG>> DbProgress()
    {
        std::vector<std::pair<LONG, LONG>> values;
        for (const Fired& f : dbSink->Events()) {
            EXPECT_EQ(f.id, TNX::_IMediaDatabaseEvents::Dispid::Progress);
            EXPECT_EQ(f.args.at(0).lVal, 0); // the transaction id
            values.emplace_back(f.args.at(1).lVal, f.args.at(2).lVal);
        }
        return values;
    }
    // Checks [from, to] (open ends for null) and waits for the final status.
    LONG Authenticate(TNX::ITime64* from = nullptr, TNX::ITime64* to = nullptr)
    {
        dbSink->Clear();
        LONG id = -1;
        EXPECT_EQ(db->PerformAuthentication(from, to, &id), S_OK);
        EXPECT_EQ(id, 0);
        return Verdict();
    }
    // Pumps until the final progress (100 with the status) and gives the status; -1 for none.
    LONG Verdict()
    {
        EXPECT_TRUE(PumpUntil([&] {
            const auto p = DbProgress();
            return !p.empty() && p.back().first == 100;
        }));
        const auto p = DbProgress();
        return p.empty() ? -1 : p.back().second;
    }
    CComPtr<TNX::ITime64> Time(std::int64_t units)
    {
        CComPtr<TNX::ITime64> t;
        EXPECT_EQ(Quendar::DateToTime64(Quendar::UnitsToDate(units), &t.p), S_OK);
        return t;
    }
};

TEST_F(DatabaseTest, MakesTheSessionsItSearchesAndRefusesTheRest)
{
    Open(Write(QStringLiteral("a.qzt")));
    for (LONG type : {0, 1, 2, 4, 5, 6, 8}) {
        CComPtr<TNX::ISearchSession> s;
        ASSERT_EQ(db->CreateSearchSession(static_cast<TNX::SearchTypeEnum>(type), &s.p), S_OK) << type;
        LONG got = -1;
        s->get_Type(&got);
        EXPECT_EQ(got, type);
    }
    for (LONG type : {3, 7, 9, 9999, -1}) {
        CComPtr<TNX::ISearchSession> s;
        EXPECT_EQ(db->CreateSearchSession(static_cast<TNX::SearchTypeEnum>(type), &s.p), E_NOTIMPL) << type;
        EXPECT_FALSE(s);
    }
    Logged();
    EXPECT_EQ(db->CreateSearchSession(TNX::steEvent, nullptr), E_INVALIDARG);
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("Creating search session type 2 for file ")));

    LONG capabilities = 0;
    ASSERT_EQ(db->get_Capabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 8);
    EXPECT_EQ(db->get_Capabilities(nullptr), E_INVALIDARG);
    LONG id = 0;
    EXPECT_EQ(db->EraseTrack(1, nullptr, nullptr, 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(db->ProtectTrack(1, nullptr, nullptr, 0, &id), E_UNEXPECTED);
    EXPECT_EQ(db->UnprotectTrack(1, nullptr, nullptr, 0, &id), E_UNEXPECTED);
    EXPECT_EQ(db->GetMediaSession(1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(db->PerformAuthentication(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(db->CancelOperation(0), S_OK); // nothing runs
}

TEST_F(DatabaseTest, ProgressIsFiredInTheMappedRanges)
{
    const std::pair<LONG, LONG> cases[] = {{-35, 67}, {99, 49}, {0, 0}, {100, 100}, {-95, 97}, {1, 0}};
    for (const auto& [value, fired] : cases)
        EXPECT_EQ(Quendar::MapAuthenticationProgress(value), fired) << value;
}

TEST_F(DatabaseTest, AnUntouchedArchiveIsAuthentic)
{
    Open(Write(QStringLiteral("a.qzt")));
    EXPECT_EQ(Authenticate(), S_OK);
    const auto progress = DbProgress();
    const DWORD self = GetCurrentThreadId();
    for (const Fired& f : dbSink->Events())
        EXPECT_EQ(f.thread, self);
    // The walk reports 0 first, then 52 to 97; only the last event carries a status.
    ASSERT_GE(progress.size(), 2u);
    LONG previous = -1;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, 0);
        EXPECT_TRUE(progress[i].first == 0 || (progress[i].first >= 50 && progress[i].first <= 97))
            << progress[i].first;
        EXPECT_GE(progress[i].first, previous);
        previous = progress[i].first;
    }
}

TEST_F(DatabaseTest, OneChangedByteMakesItNotAuthentic)
{
    using Bytes = Quendar::ByteVector;
    // Each changes one byte of one record and writes the set anew, so the container itself is
    // consistent: only the records' digests can tell.
    const struct {
        const char* what;
        std::uint32_t track;
        std::size_t gov;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"video payload", 1, 7, [](Bytes& r) { r[r.size() - 3] ^= 0x01; }},
        {"GOV event flags", 1, 3, [](Bytes& r) { r[Quendar::Format::kGovOffFlags] ^= 0x10; }},
        {"GOV owner name", 2, 9, [](Bytes& r) { r[Quendar::Format::kGovOffOwner] ^= 0x01; }},
        {"text unit", 2, 0, [](Bytes& r) { r[r.size() - 1] ^= 0x20; }},
        {"stored digest", 1, 19, [](Bytes& r) { r[Quendar::Format::kGovOffDigest] ^= 0x01; }},
        // Header fields changed and the payload padded past the stated length.
        {"padded record", 1, 4,
         [](Bytes& r) {
             r[Quendar::Format::kGovOffFlags] ^= 0x04;
             r.push_back(0);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(Write(QStringLiteral("f%1.qzt").arg(++n), true, [&](std::uint32_t track, std::size_t i, Bytes& r) {
            if (track == c.track && i == c.gov)
                c.change(r);
        }));
        EXPECT_EQ(Authenticate(), TNX::hrAuthenticationFailed);
    }
}

TEST_F(DatabaseTest, TheCheckCoversTheRequestedSpan)
{
    // GOV 15 of track 1 (10:00:15) is forged.
    Open(Write(QStringLiteral("span.qzt"), true, [](std::uint32_t track, std::size_t i, Quendar::ByteVector& r) {
        if (track == 1 && i == 15)
            r[Quendar::Format::kGovOffFlags] ^= 0x40;
    }));
    EXPECT_EQ(Authenticate(Time(At(0, 2)), Time(At(0, 10))), S_OK);
    EXPECT_EQ(Authenticate(Time(At(0, 16)), nullptr), S_OK);
    // The GOV in whose span the start lies is checked too.
    EXPECT_EQ(Authenticate(Time(At(0, 15.5)), Time(At(0, 18))), TNX::hrAuthenticationFailed);
    EXPECT_EQ(Authenticate(Time(At(0, 10)), Time(At(0, 15))), TNX::hrAuthenticationFailed);
    EXPECT_EQ(Authenticate(), TNX::hrAuthenticationFailed);
}

TEST_F(DatabaseTest, ASetCutShortHasGenuineRecordsAndAnUnexpectedEnd)
{
    Open(Write(QStringLiteral("cut.qzt"), false));
    EXPECT_EQ(Authenticate(), TNX::hrUnexpectedEndOfFile);
}

TEST_F(DatabaseTest, ASecondCheckIsRefusedWhileOneRuns)
{
    HeldReaderClass held;
    held.gate.checkWaitsForCancel = true;
    Open(Write(QStringLiteral("a.qzt")));
    LONG id = -1;
    ASSERT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
    EXPECT_EQ(id, 0);
    LONG second = 77;
    EXPECT_EQ(db->PerformAuthentication(nullptr, nullptr, &second), E_FAIL);
    EXPECT_EQ(second, 77);
    ASSERT_TRUE(held.gate.WaitUntilChecking());
    // Another transaction: refused, and still the check ends.
    EXPECT_EQ(db->CancelOperation(5), E_FAIL);
    EXPECT_EQ(db->CancelOperation(0), S_OK);
    EXPECT_EQ(Verdict(), TNX::hrAuthenticationFailed);
    EXPECT_FALSE(database->IsRunning());
}

TEST_F(DatabaseTest, ACancelStopsTheRecordWalkBeforeItsNextRecord)
{
    HeldReaderClass held;
    Open(Write(QStringLiteral("a.qzt")));
    int steps = 0;
    held.gate.holds = [&](const char* op) { return std::string_view(op) == "GetNextSample" && ++steps == 30; };
    LONG id = -1;
    ASSERT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    EXPECT_EQ(db->CancelOperation(5), E_FAIL); // the wrong id, yet the walk stops
    held.gate.Release();
    EXPECT_EQ(Verdict(), TNX::hrAuthenticationFailed);
}

// Closing the archive cancels the reader's check instead of waiting for its end; a cancel that
// comes before the check has begun is repeated until the check has seen it.
TEST_F(DatabaseTest, ClosingTheArchiveEndsARunningCheck)
{
    for (int delayMs : {0, 60}) {
        SCOPED_TRACE(delayMs);
        HeldReaderClass held;
        held.gate.checkWaitsForCancel = true;
        held.gate.checkStartDelay = std::chrono::milliseconds(delayMs);
        Open(Write(QStringLiteral("c%1.qzt").arg(delayMs)));
        LONG id = -1;
        ASSERT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
        ASSERT_TRUE(held.gate.WaitUntilChecking());
        ASSERT_EQ(wrapper->Close(), S_OK); // returns once the check has noticed
        EXPECT_FALSE(database->IsRunning());
        EXPECT_FALSE(database->Reader());
        EXPECT_EQ(Verdict(), TNX::hrAuthenticationFailed);
        dbSink->Clear();
    }
}

TEST_F(DatabaseTest, ReleasingTheDatabaseEndsARunningCheck)
{
    HeldReaderClass held;
    held.gate.checkWaitsForCancel = true;
    Open(Write(QStringLiteral("r.qzt")));
    LONG id = -1;
    ASSERT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilChecking());
    AtlUnadvise(db, vt::uuidof<TNX::_IMediaDatabaseEvents>(), dbCookie);
    dbCookie = 0;
    database = nullptr;
    db.Release(); // cancels and waits for the check
    PumpPending(); // its final progress goes nowhere
    EXPECT_EQ(dbSink->Count(), 0u);
}

TEST_F(DatabaseTest, TheWalkChecksEveryRecordOfTheSpan)
{
    Open(Write(QStringLiteral("w.qzt")));
    std::vector<LONG> steps;
    const Quendar::RecordWalk all =
        Quendar::CMediaDatabase::WalkRecords(database->Reader(), {}, {}, [&](LONG p) { steps.push_back(p); });
    EXPECT_EQ(all.result, S_OK);
    EXPECT_TRUE(all.genuine);
    EXPECT_EQ(all.checked, 20u + 24u);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 0);
    for (LONG p : steps)
        EXPECT_EQ(p % 5, 0);
    const Quendar::RecordWalk part =
        Quendar::CMediaDatabase::WalkRecords(database->Reader(), {At(0, 5), At(0, 9)}, {}, {});
    // Track 2 has a text record at 10:00:05 too, before the GOV of that time.
    EXPECT_EQ(part.checked, 5u + 6u);
}

// However many records are digested at once, the walk ends where a walk of one record after
// the other ends: at the first bad record in record order (track 1's 20, then track 2's 24 with
// its text records), with that record's answer and the count of those before it.
TEST_F(DatabaseTest, TheWalkEndsAtTheFirstBadRecordInRecordOrder)
{
    enum Fault { kForged, kBroken }; // a unit changed (not genuine); the GOV header unreadable
    struct Bad {
        std::uint32_t track;
        std::size_t record;
        Fault fault;
    };
    const struct {
        std::vector<Bad> bad;
        std::uint64_t before;
        bool failed; // the walk's answer is a failure, not only a verdict
    } cases[] = {
        {{{1, 0, kForged}}, 0, false},
        {{{1, 17, kForged}, {1, 3, kForged}}, 3, false},
        {{{1, 4, kForged}, {1, 9, kBroken}}, 4, false},
        {{{1, 9, kForged}, {1, 4, kBroken}}, 4, true},
        {{{2, 2, kForged}, {1, 19, kBroken}}, 19, true},
        {{{2, 0, kForged}}, 20, false},
        {{{2, 23, kBroken}}, 43, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Open(Write(QStringLiteral("bad%1.qzt").arg(++n), true,
                   [&](std::uint32_t track, std::size_t i, Quendar::ByteVector& r) {
                       for (const Bad& b : c.bad)
                           if (b.track == track && b.record == i)
                               r[b.fault == kForged ? r.size() - 1 : Quendar::Format::kGovOffMagic] ^= 0x01;
                   }));
        for (int run = 0; run < 3; ++run) {
            const Quendar::RecordWalk walk = Quendar::CMediaDatabase::WalkRecords(database->Reader(), {}, {}, {});
            EXPECT_FALSE(walk.genuine);
            EXPECT_EQ(walk.checked, c.before);
            EXPECT_EQ(FAILED(walk.result), c.failed);
        }
    }
}

// A cancel is seen before the next record is read: nothing read after it is counted, and a bad
// record after it makes no verdict.
TEST_F(DatabaseTest, ACancelledWalkStopsAtTheRecordItWasCancelledBefore)
{
    Open(Write(QStringLiteral("cancel.qzt"), true, [](std::uint32_t track, std::size_t i, Quendar::ByteVector& r) {
        if (track == 2 && i == 10)
            r[Quendar::Format::kGovOffMagic] ^= 0x01;
    }));
    for (const int asks : {1, 7, 25}) {
        SCOPED_TRACE(asks);
        int asked = 0;
        const Quendar::RecordWalk walk =
            Quendar::CMediaDatabase::WalkRecords(database->Reader(), {}, [&] { return ++asked > asks; }, {});
        EXPECT_FALSE(walk.genuine);
        EXPECT_EQ(walk.result, S_OK);
        EXPECT_LE(walk.checked, static_cast<std::uint64_t>(asks));
    }
}

TEST_F(DatabaseTest, ARecordThatCannotBeReadIsNotVerified)
{
    // The index lists every record; the data file lost its last tenth (the end of the last track,
    // as tracks are written one after the other) before the set was opened.
    const QString catalogue = Write(QStringLiteral("cut.qzt"));
    QFile data(QFileInfo(catalogue).path() + QStringLiteral("/cut.001.qzd"));
    ASSERT_TRUE(data.exists());
    ASSERT_TRUE(data.resize(data.size() * 9 / 10));
    Open(catalogue);
    const Quendar::RecordWalk walk = Quendar::CMediaDatabase::WalkRecords(database->Reader(), {}, {}, {});
    EXPECT_FALSE(walk.genuine);
    EXPECT_TRUE(FAILED(walk.result));
    EXPECT_GT(walk.checked, 20u);
    EXPECT_LT(walk.checked, 20u + 24u);
}

} // namespace
