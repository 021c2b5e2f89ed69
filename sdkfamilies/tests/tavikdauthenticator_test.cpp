// The family D authenticity check: records split out of chunks of any size, the verdict over
// the records a job streams and the way it ends, a restart that leaves the first job, and a
// recorder that cannot run the job.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "sdkfamilies/tavikdauthenticator.h"
#include "tarnix/results.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/connect.h"

namespace {

using tavdtest::ConnectRecorder;
using tavdtest::Recorder;

std::vector<BYTE> Bytes(std::size_t n, std::mt19937& random)
{
    std::vector<BYTE> out(n);
    for (BYTE& b : out)
        b = static_cast<BYTE>(random());
    return out;
}

TEST(ChunkRecordCreator, SplitsAnyChunkingIntoTheStreamsRecords)
{
    // The fixed seed makes each run repeat the same 200 rounds, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, which takes in the empty stream and leftovers too short for a
        // record.
        const std::vector<BYTE> stream = Bytes(random() % 300, random);
        CChunkRecordCreator splitter(16);
        std::vector<std::vector<BYTE>> records;
        for (std::size_t at = 0; at < stream.size();) {
            // A chunk holds 0 to 39 bytes, cut to what is left. An empty one must change nothing;
            // one of 39 on top of 15 pending bytes makes 54, which is three records and 6 bytes
            // pending.
            const std::size_t size = std::min<std::size_t>(random() % 40, stream.size() - at);
            splitter.Append(stream.data() + at, size);
            at += size;
            // Popping between chunks must not disturb what is pending.
            if (random() % 2)
                while (splitter.GetRecordCount() > 0) {
                    // The sixteen bytes are copied at once, so the test does not lean on how long
                    // the returned pointer stays good.
                    const BYTE* r = splitter.PopRecord();
                    records.emplace_back(r, r + 16);
                }
        }
        while (splitter.GetRecordCount() > 0) {
            const BYTE* r = splitter.PopRecord();
            records.emplace_back(r, r + 16);
        }
        // The oracle: the stream cut in sixteens, the rest pending.
        ASSERT_EQ(records.size(), stream.size() / 16) << "round " << round;
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_TRUE(std::equal(records[i].begin(), records[i].end(), stream.begin() + 16 * i)) << round;
        // For a stream of 100 bytes, six records use 96 and 4 stay pending, whether or not records
        // were popped in between.
        EXPECT_EQ(splitter.GetPendingBytes(), stream.size() % 16);
    }
}

TEST(ChunkRecordCreator, CompletesAPendingRecordFromTheNextChunk)
{
    std::mt19937 random(7);
    const std::vector<BYTE> stream = Bytes(32, random);
    CChunkRecordCreator splitter(16);
    splitter.Append(stream.data(), 10);
    EXPECT_EQ(splitter.GetRecordCount(), 0u);
    EXPECT_EQ(splitter.GetPendingBytes(), 10u);
    // Of the 22 bytes, 6 complete the record begun with 10 and the other 16 make the second one
    // whole, which leaves nothing pending.
    splitter.Append(stream.data() + 10, 22);
    EXPECT_EQ(splitter.GetRecordCount(), 2u);
    EXPECT_EQ(splitter.GetPendingBytes(), 0u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 16, splitter.PopRecord()));
    EXPECT_TRUE(std::equal(stream.begin() + 16, stream.end(), splitter.PopRecord()));
    // Popping with no record left gives a pointer to sixteen zero bytes and not null, so
    // GetRecordCount is what tells it from a real record.
    const BYTE* empty = splitter.PopRecord();
    EXPECT_TRUE(std::all_of(empty, empty + 16, [](BYTE b) { return b == 0; }));
}

struct Observer : ISDKAuthenticationProgressEvents {
    std::vector<std::pair<int, HRESULT>> reports;
    void OnProgress(int percent, HRESULT result) override { reports.emplace_back(percent, result); }
    // Counts the reports of 100, the percentage kept for the verdict, so a test can both wait for
    // the end and see that it came just once.
    int Finals() const
    {
        return static_cast<int>(std::count_if(reports.begin(), reports.end(), [](auto r) { return r.first == 100; }));
    }
};

// 'A' an authentic record, 'N' one that is not, '~' a record cut short.
QByteArray Records(const char* pattern)
{
    QByteArray out;
    for (const char* p = pattern; *p; ++p) {
        QByteArray record(16, 'x');
        // The last four bytes carry the state: all zero for an authentic record, byte 13 set to 1
        // for one that is not.
        record[12] = record[13] = record[14] = record[15] = 0;
        if (*p == 'N')
            record[13] = 1;
        // Cut to 9 bytes, the record would shift those after it, so the table has it at the end of
        // its pattern.
        if (*p == '~')
            record.truncate(9);
        out += record;
    }
    return out;
}

// The rule behind the table: no record at all, a bad one or one cut short gives kFailed however
// the job ends. With good records alone, a completed job gives S_OK, and one cancelled or in error
// gives kEnded.
struct VerdictCase {
    const char* records;
    TavikADirect::VXLJobStatusEnum end;
    HRESULT verdict;
};
class Verdict : public ::testing::TestWithParam<VerdictCase> {
protected:
    ~Verdict() override { TNX::Net::ClearDevices(); }
};
TEST_P(Verdict, IsAuthenticOnlyWhenEveryRecordOfACompletedJobIs)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.authenticationRecords = Records(GetParam().records);
    spec.authenticationEnd = GetParam().end;
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    // The later time is passed first and the earlier one second, yet the command checked below
    // carries the earlier one first and the number 5 last.
    TavikD::CTavikDAuthenticator check(proxy, 5, COleDateTime(2015, 3, 1, 10, 5, 0),
                                       COleDateTime(2015, 3, 1, 10, 0, 0));
    Observer observer;
    check.AttachProgressObserver(&observer);
    ASSERT_TRUE(check.Start());
    EXPECT_TRUE(check.IsTimerRunning());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return observer.Finals() > 0; }));
    // Pumping goes on after the verdict, so that a second final report would have time to arrive
    // before they are counted.
    vt::testing::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(observer.Finals(), 1);
    EXPECT_EQ(observer.reports.back(), std::make_pair(100, GetParam().verdict));
    EXPECT_FALSE(check.IsTimerRunning());
    EXPECT_EQ(tavdtest::Commands().back(),
              QStringLiteral("MS-AUTHENTICATE-LIST|2015-03-01T10:00:00&2015-03-01T10:05:00&5"));
}
constexpr HRESULT kFailed = TNX::hrAuthenticationFailed;
constexpr HRESULT kEnded = TNX::hrUnexpectedEndOfFile;
// The 40 records take 640 bytes. Counted from 0, the 32nd covers bytes 496 to 511, so 4 of its
// bytes end the first chunk and 12 begin the second. The byte that marks it as bad is number 509
// and comes with the second chunk, so the verdict depends on joining the two parts correctly.
INSTANTIATE_TEST_SUITE_P(
    Records, Verdict,
    ::testing::Values(VerdictCase{"", TavikADirect::VXLJobCompleted, kFailed},
                      VerdictCase{"A", TavikADirect::VXLJobCompleted, S_OK},
                      VerdictCase{"AAN", TavikADirect::VXLJobCompleted, kFailed},
                      VerdictCase{"NA", TavikADirect::VXLJobCompleted, kFailed},
                      VerdictCase{"AA~", TavikADirect::VXLJobCompleted, kFailed},
                      // 40 records: the 32nd straddles the first two chunks of 500 bytes.
                      VerdictCase{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", TavikADirect::VXLJobCompleted, S_OK},
                      VerdictCase{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAANAAAAAAAA", TavikADirect::VXLJobCompleted, kFailed},
                      VerdictCase{"AA", TavikADirect::VXLJobCancelled, kEnded},
                      VerdictCase{"A", TavikADirect::VXLJobError, kEnded},
                      VerdictCase{"NA", TavikADirect::VXLJobError, kFailed},
                      VerdictCase{"", TavikADirect::VXLJobCancelled, kFailed}));

// A recorder with 62 authentic records.
TNX::Net::RecorderDSpec Authentic()
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.authenticationRecords = Records("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    return spec;
}

class Authenticator : public ::testing::Test {
protected:
    ~Authenticator() override
    {
        // The check is dropped before the proxy it was made with, and both before the simulated
        // recorders are cleared.
        m_check.reset();
        m_proxy.Release();
        TNX::Net::ClearDevices();
    }
    // A check of the first of March 2015 on the recorder, observed from the start.
    TavikD::CTavikDAuthenticator& Check(const TNX::Net::RecorderDSpec& spec)
    {
        m_proxy = ConnectRecorder(spec);
        // The end comes first and the begin second, as the constructor takes them. The fixture
        // keeps the check, so the reference returned is good until the next call or the end of the
        // test.
        m_check = std::make_unique<TavikD::CTavikDAuthenticator>(m_proxy, 0, COleDateTime(2015, 3, 2, 0, 0, 0),
                                                                 COleDateTime(2015, 3, 1, 0, 0, 0));
        m_check->AttachProgressObserver(&observer);
        return *m_check;
    }

    CComPtr<TNX::IDeviceProxy> m_proxy;
    Observer observer;
    std::unique_ptr<TavikD::CTavikDAuthenticator> m_check;
};

TEST_F(Authenticator, ARestartLeavesTheFirstJobAndReportsOnlyTheSecond)
{
    TavikD::CTavikDAuthenticator& check = Check(Authentic());
    ASSERT_TRUE(check.Start());
    // No messages are pumped between the two calls, so the first job is still open when the second
    // starts, and the restart has to cancel it.
    ASSERT_TRUE(check.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return observer.Finals() > 0; }));
    // Leaves time for a late end of the first job, which would show up as a second final report.
    vt::testing::PumpFor(std::chrono::milliseconds(20));
    const TNX::Net::RecorderDActivity activity = TNX::Net::RecorderDActivityOf(tavdtest::kHost);
    EXPECT_EQ(activity.jobsStarted, 2);
    EXPECT_EQ(activity.jobsCancelled, 1);
    // One verdict, the second job's, and no "cancelled" end of the first one.
    EXPECT_EQ(observer.Finals(), 1);
    EXPECT_EQ(observer.reports.back(), std::make_pair(100, S_OK));
}

// 62 records in chunks of 500 bytes: 50.4 % after the first chunk, 100 % after the second.
TNX::Net::RecorderDSpec HeldJob(int holdAfterChunks)
{
    // Holding after chunk 1 leaves 500 of 992 bytes sent. Holding after chunk 2 leaves all the
    // data sent but the job not yet ended.
    TNX::Net::RecorderDSpec spec = Authentic();
    spec.authenticationHoldAfterChunks = holdAfterChunks;
    return spec;
}

TEST_F(Authenticator, TheTimerReportsTheJobsProgressTruncated)
{
    TavikD::CTavikDAuthenticator& check = Check(HeldJob(1));
    ASSERT_TRUE(check.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !observer.reports.empty(); }));
    // The reports so far may stem from the chunk itself; they are dropped so that the next one has
    // to come from the timer.
    observer.reports.clear();
    // The job holds; only the timer reports.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !observer.reports.empty(); }, 5));
    EXPECT_EQ(observer.reports.front(), std::make_pair(50, S_OK));
    // One held job is let go; the rest of its data and its end then bring the verdict.
    EXPECT_EQ(TNX::Net::ResumeRecorderDJobs(tavdtest::kHost), 1);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return observer.Finals() > 0; }));
    EXPECT_EQ(observer.reports.back(), std::make_pair(100, S_OK));
}

TEST_F(Authenticator, LeavesTheReportOf100ToTheVerdict)
{
    TavikD::CTavikDAuthenticator& check = Check(HeldJob(2));
    ASSERT_TRUE(check.Start());
    // Every byte sent, the final status held: the job says 100, the check does not.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return observer.reports.size() == 2; }));
    // The job's 100 is lowered to 99, since 100 would tell the observer that the verdict is in.
    EXPECT_EQ(observer.reports.back(), std::make_pair(99, S_OK));
    vt::testing::PumpFor(std::chrono::milliseconds(1300)); // a timer tick at 100
    // The tick adds no report: the count stays at 2, and no final one appears until the job is
    // resumed.
    EXPECT_EQ(observer.reports.size(), 2u);
    EXPECT_EQ(observer.Finals(), 0);
    EXPECT_EQ(TNX::Net::ResumeRecorderDJobs(tavdtest::kHost), 1);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return observer.Finals() > 0; }));
    EXPECT_EQ(observer.reports.back(), std::make_pair(100, S_OK));
}

TEST_F(Authenticator, CancelStopsTheJobAndReportsNothingMore)
{
    TavikD::CTavikDAuthenticator& check = Check(Authentic());
    ASSERT_TRUE(check.Start());
    // Cancelled before anything is pumped, so the observer has heard nothing yet. The pumping
    // below then shows that neither progress nor an end is reported afterwards.
    check.Cancel();
    EXPECT_FALSE(check.IsTimerRunning());
    EXPECT_FALSE(check.IsRunning());
    vt::testing::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(observer.reports.empty());
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).jobsCancelled, 1);
}

TEST_F(Authenticator, DoesNotStartWithoutARecorderThatRunsTheJob)
{
    CComPtr<TNX::IDeviceProxy> plain = ConnectRecorder({});
    // Start can fail at two points: this recorder offers no direct control to send the command
    // through, while the next one has it but refuses the command.
    TavikD::CTavikDAuthenticator noControl(plain, 0, COleDateTime(2015, 3, 2, 0, 0, 0),
                                           COleDateTime(2015, 3, 1, 0, 0, 0));
    EXPECT_FALSE(noControl.Start());
    EXPECT_FALSE(noControl.IsTimerRunning());

    TNX::Net::RecorderDSpec spec = Recorder();
    spec.refusedCommands = {QStringLiteral("MS-AUTHENTICATE-LIST")};
    CComPtr<TNX::IDeviceProxy> refusing = ConnectRecorder(spec);
    TavikD::CTavikDAuthenticator refused(refusing, 0, COleDateTime(2015, 3, 2, 0, 0, 0),
                                         COleDateTime(2015, 3, 1, 0, 0, 0));
    EXPECT_FALSE(refused.Start());
}

TEST_F(Authenticator, AnObserverMayDeleteTheCheckFromItsReport)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.authenticationRecords = Records("A");
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    auto check = std::make_unique<TavikD::CTavikDAuthenticator>(proxy, 0, COleDateTime(2015, 3, 2, 0, 0, 0),
                                                                COleDateTime(2015, 3, 1, 0, 0, 0));
    struct Deleter : ISDKAuthenticationProgressEvents {
        // Points at the test's unique_ptr and not at the check, so that the deletion also empties
        // the pointer the test waits on.
        std::unique_ptr<TavikD::CTavikDAuthenticator>* owner;
        int calls = 0;
        void OnProgress(int, HRESULT) override
        {
            ++calls;
            owner->reset();
        }
    } first;
    Observer second;
    first.owner = &check;
    // The order counts: first is told before second, so the check is deleted in the middle of its
    // round of reports and must not go on to the next observer.
    check->AttachProgressObserver(&first);
    check->AttachProgressObserver(&second);
    ASSERT_TRUE(check->Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !check; }));
    // An event still queued for the deleted check would be delivered here.
    vt::testing::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(second.reports.empty()); // the check was gone before its turn
}

} // namespace
