// The family D data-size estimate: the recorder's archive writer set up for the span and the
// tracks, its estimate in whole megabytes, and an end for every way the search cannot run.
#include <gtest/gtest.h>

#include "mediadb/datasizesession_d.h"
#include "recorders.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/connect.h"

namespace {

using tavdtest::ConnectRecorder;
using tavdtest::Recorder;

constexpr DATE kStart = 42064.5; // 2015-03-01 12:00
// DATE counts in days and a day has 86,400 seconds.
constexpr DATE kOneSecond = 1.0 / 86400.0;

// The session is tested by itself, without a database around it. Each test connects a simulated
// recorder, builds a session on its proxy and pumps the loop for the report. Clearing the devices
// afterwards resets the recorder's activity for the next test.
class DataSizeSession : public ::testing::Test {
protected:
    ~DataSizeSession() override { TNX::Net::ClearDevices(); }
    mdbtest::Callback callback;
    // A made-up address and not an object. It may be handed back and compared, but any call
    // through it would crash, so the session has to treat its owner as a mere value.
    mediadb::ISDKMediaDatabase* const owner = reinterpret_cast<mediadb::ISDKMediaDatabase*>(0x10);
};

// The simulated recorder estimates bytes per second times seconds times tracks, and megabytes is
// that product in whole millions.
struct SizeCase {
    LONGLONG bytesPerSecond;
    int seconds;
    mediadb::TrackSet tracks;
    LONG megabytes;
};
class Estimate : public DataSizeSession, public ::testing::WithParamInterface<SizeCase> {};
TEST_P(Estimate, IsReportedInWholeMegabytesForTheTracksAsked)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.bytesPerTrackSecond = GetParam().bytesPerSecond;
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    const DATE end = kStart + GetParam().seconds * kOneSecond;
    TavikD::CDataSizeSearchSession session(owner, proxy, GetParam().tracks, &callback, kStart, end);
    // True before Start, so the writer is obtained when the session is constructed.
    ASSERT_TRUE(session.HasWriter());
    EXPECT_TRUE(session.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !callback.finished.empty(); }));
    EXPECT_EQ(callback.dataSizes, (std::vector<LONG>{GetParam().megabytes}));
    EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{owner, mediadb::kKindDataSize, true}}));
    const TNX::Net::RecorderDActivity activity = TNX::Net::RecorderDActivityOf(tavdtest::kHost);
    // The tracks reach the writer in the order of the TrackSet.
    EXPECT_EQ(activity.tracksAdded, std::vector<LONG>(GetParam().tracks.begin(), GetParam().tracks.end()));
    EXPECT_DOUBLE_EQ(activity.writerStart, kStart);
    EXPECT_DOUBLE_EQ(activity.writerEnd, end);
}
// In the third case 1,000,000 bytes for 60 seconds and two tracks make 120,000,000, so 120. In the
// last, 250,000 bytes for 2 seconds and four tracks make 2.
INSTANTIATE_TEST_SUITE_P(Sizes, Estimate,
                         ::testing::Values(SizeCase{1999999, 1, {2}, 1}, SizeCase{999999, 1, {1}, 0},
                                           SizeCase{1000000, 60, {3, 1}, 120},
                                           // No track asked: the recorder counts all four.
                                           SizeCase{250000, 2, {}, 2}));

TEST_F(DataSizeSession, WithoutAWriterEndsNotCompletedAfterTheStartReturned)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.archiveWriter = false;
    // Two ways to have no writer: a recorder whose archive writer is switched off, and one
    // connected with a default spec.
    for (CComPtr<TNX::IDeviceProxy> proxy : {ConnectRecorder(spec), ConnectRecorder({})}) {
        // The callback is shared by both passes; an end left from the first would satisfy the wait
        // of the second at once.
        callback.finished.clear();
        TavikD::CDataSizeSearchSession session(owner, proxy, {1}, &callback, kStart, kStart + kOneSecond);
        EXPECT_FALSE(session.HasWriter());
        EXPECT_TRUE(session.Start());
        // Start answers true and the end comes later through the message loop, so a caller is not
        // called back while it is still inside Start.
        EXPECT_TRUE(callback.finished.empty());
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return !callback.finished.empty(); }));
        // A little more pumping, so that a second end would be caught by the comparison below.
        vt::testing::PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{owner, mediadb::kKindDataSize, false}}));
        EXPECT_TRUE(callback.dataSizes.empty());
    }
}

TEST_F(DataSizeSession, ARefusedEstimationAnswersFalseAndEndsNotCompleted)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.estimationResult = E_ACCESSDENIED;
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    TavikD::CDataSizeSearchSession session(owner, proxy, {1}, &callback, kStart, kStart + kOneSecond);
    // The false answer does not stand in for the report: the callback still hears an end, marked
    // as not completed.
    EXPECT_FALSE(session.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !callback.finished.empty(); }));
    EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{owner, mediadb::kKindDataSize, false}}));
}

TEST_F(DataSizeSession, DeletedBeforeTheEstimateCancelsTheWriterAndReportsNothing)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.bytesPerTrackSecond = 1000000;
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    // Held by pointer so that it can be deleted in mid-test, with the estimate still outstanding
    // and the callback still alive.
    auto session = std::make_unique<TavikD::CDataSizeSearchSession>(owner, proxy, mediadb::TrackSet{1}, &callback,
                                                                    kStart, kStart + kOneSecond);
    ASSERT_TRUE(session->Start());
    session.reset();
    vt::testing::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(callback.finished.empty());
    EXPECT_TRUE(callback.dataSizes.empty());
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).writersCancelled, 1);
}

} // namespace
