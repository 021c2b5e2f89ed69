// The data-size estimate of family B and C databases against a simulated recorder: the writer
// set up with the range and the cameras' tracks, the estimate in whole megabytes, the starts that
// answer false, and the sessions that are replaced, cancelled or deleted before they report.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/tavikbdb.h"
#include "model/device.h"
#include "netdevice/netdevice.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "recorders.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/connect.h"

using namespace mediadb;

namespace {

// DATE counts in days, so the span from kStart to kEnd is twelve hours.
constexpr DATE kStart = 40000.0;
constexpr DATE kEnd = 40000.5;
const QString kHost = QStringLiteral("10.8.0.1");
const QString kPath = QStringLiteral("recorder");

// A test first changes spec, then calls Connect, which hands it to the simulated recorder and
// builds the database on the resulting proxy. A search is then queued, the message loop is pumped
// until the callback has heard an end, and Activity tells what the recorder's writer was asked to
// do.
class DataSize : public ::testing::Test {
protected:
    DataSize() : device(nullptr, CUri(QStringLiteral("tavik://") + kHost), QString(), QString(), QString(), 0x602)
    {
        recorder.path = kPath;
        recorder.address = kHost;
        directory.devices[kPath] = &recorder;
        spec.type = 0x602;
        spec.videoInputs = 2;
        spec.directB.directControl = true;
        // One byte short of two megabytes, so a test that leaves it alone expects an estimate of
        // 1.
        spec.directB.estimatedBytes = 1'999'999;
    }
    // The database goes before the proxy it was built on, and the simulated recorders last. They
    // are kept by host outside the fixture, so clearing them lets the next test start with fresh
    // counts.
    ~DataSize() override
    {
        db.reset();
        proxy.Release();
        TNX::Net::ClearDevices();
    }

    // Connects the simulated recorder and makes its database with tracks 1 and 2 of cameras 1
    // and 2 (the recorder's 0 and 1).
    void Connect()
    {
        proxy = sdkfake::ConnectSimulated(kHost, spec, QStringLiteral("Yra.TavikB.DeviceProxy"));
        ASSERT_TRUE(proxy);
        db = std::make_unique<TavikB::CMediaDatabase>(&device, proxy);
        for (LONG track : {1, 2}) {
            CComPtr<mdbfakes::Track> t;
            // The recorder counts its cameras from 0 and CameraId from 1, so track 2 is filed
            // under input 1 and is found by asking for camera 2.
            t.Attach(new mdbfakes::Track(track, track - 1, QString(), 0, 0, QStringLiteral("tavik://") + kHost));
            CTNXSearchResultTrack result(t, false);
            db->OnSearchTrackResultAvailable(&result);
        }
        ASSERT_EQ(db->GetTrackCount(), 2);
    }
    // These ids are of typeVideo: they name cameras, and the database has to find the tracks from
    // its own table.
    static CameraList Cameras(std::initializer_list<ULONG> numbers)
    {
        CameraList out;
        for (ULONG n : numbers)
            out.emplace_back(kPath, n, CameraId::typeVideo, 0);
        return out;
    }
    // Estimates arrive through the message loop, so the thread must be pumped; the answer is false
    // if no end came in time. The wait is for the end and not for the size, so failed searches
    // satisfy it too.
    bool Reported(const mdbtest::Callback& callback)
    {
        return vt::testing::PumpUntil([&] { return !callback.finished.empty(); });
    }
    // Looked up by host and returned by value, so a test asks again after each step. It does not
    // depend on db and still answers once the database is deleted.
    TNX::Net::DirectBActivity Activity() const { return TNX::Net::DirectBActivityOf(kHost); }

    mdbtest::Directory directory;
    mdbtest::Device recorder;
    CModelDevice device;
    TNX::Net::DeviceSpec spec;
    CComPtr<TNX::IDeviceProxy> proxy;
    std::unique_ptr<TavikB::CMediaDatabase> db;
};

struct SizeCase {
    unsigned long long bytes;
    LONG megabytes;
};
class Sizes : public DataSize, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Sizes, AreWholeMegabytesOfTheWritersEstimate)
{
    // Must be set before Connect, which passes the spec on.
    spec.directB.estimatedBytes = GetParam().bytes;
    Connect();
    mdbtest::Callback callback;
    EXPECT_TRUE(db->QueueDataSizeSearch(&callback, kStart, kEnd, Cameras({1, 2})));
    EXPECT_TRUE(callback.finished.empty()) << "the estimate comes later";
    ASSERT_TRUE(Reported(callback));
    EXPECT_EQ(callback.dataSizes, std::vector<LONG>{GetParam().megabytes});
    EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{db.get(), kKindDataSize, true}}));
    // The callback is given the database as the source of the result, not the session that did the
    // work.
    EXPECT_EQ(callback.sources, std::vector<mediadb::ISDKMediaDatabase*>{db.get()});
}
// The bytes are divided by 1,000,000 and the rest is dropped: 1,999,999 gives 1 and 999,999 gives
// 0. The value 2,000,000 tells decimal megabytes from binary ones, which would give 1, and
// 5,000,000,000 does not fit in 32 bits, so the byte count has to stay wide until it is divided.
INSTANTIATE_TEST_SUITE_P(Bytes, Sizes,
                         ::testing::Values(SizeCase{1'999'999, 1}, SizeCase{999'999, 0}, SizeCase{2'000'000, 2},
                                           SizeCase{5'000'000'000ull, 5000}));

TEST_F(DataSize, SetsTheWriterUpForTheRangeAndTheCamerasTracks)
{
    Connect();
    mdbtest::Callback callback;
    // Camera 2 is track 2; the recorder refuses no track of its two inputs.
    EXPECT_TRUE(db->QueueDataSizeSearch(&callback, kStart, kEnd, Cameras({2})));
    ASSERT_TRUE(Reported(callback));
    // Read only after the end was reported, when the writer has been given its range and tracks.
    TNX::Net::DirectBActivity a = Activity();
    EXPECT_EQ(a.tracksAdded, std::vector<LONG>{2});
    EXPECT_DOUBLE_EQ(a.writerStart, kStart);
    EXPECT_DOUBLE_EQ(a.writerEnd, kEnd);

    // No camera of the recorder: the estimation runs without any track.
    mdbtest::Callback none;
    EXPECT_TRUE(db->QueueDataSizeSearch(&none, kStart, kEnd, {}));
    ASSERT_TRUE(Reported(none));
    // The list runs on over both searches, so a lone 2 means that the second writer was given no
    // track, while the count of 2 proves that its estimation did start.
    EXPECT_EQ(Activity().tracksAdded, std::vector<LONG>{2});
    EXPECT_EQ(Activity().estimationsStarted, 2);
}

TEST_F(DataSize, ATrackTheWriterRefusesLeavesTheOthers)
{
    spec.videoInputs = 1; // track 2 is refused
    Connect();
    mdbtest::Callback callback;
    EXPECT_TRUE(db->QueueDataSizeSearch(&callback, kStart, kEnd, Cameras({1, 2})));
    ASSERT_TRUE(Reported(callback));
    EXPECT_EQ(Activity().tracksAdded, std::vector<LONG>{1});
    // The simulated estimate is a fixed total from the spec and not a sum over tracks, so one
    // refused track leaves it at 1.
    EXPECT_EQ(callback.dataSizes, std::vector<LONG>{1});
}

// The middle fields go into the recorder's spec. The expected answer and the arrival of an
// estimate are kept apart because a start can answer false and still deliver.
struct StartCase {
    const char* what;
    bool directControl;
    HRESULT queryResult;
    bool writer;
    HRESULT estimation;
    bool answer;
    bool estimateFollows;
};
class Starts : public DataSize, public ::testing::WithParamInterface<StartCase> {};

// Every search ends: without a writer or with a failed start at once as not completed; one whose
// start answered S_FALSE may still deliver its estimate.
TEST_P(Starts, AnswerAndEndAsTheRecorderAllows)
{
    const StartCase& c = GetParam();
    // The spec is complete before Connect, so the database meets the restricted recorder from the
    // beginning.
    spec.directB.directControl = c.directControl;
    spec.directB.queryResult = c.queryResult;
    spec.directB.archiveWriter = c.writer;
    spec.directB.estimationResult = c.estimation;
    Connect();
    mdbtest::Callback callback;
    EXPECT_EQ(db->QueueDataSizeSearch(&callback, kStart, kEnd, Cameras({1})), c.answer);
    if (c.estimateFollows) {
        ASSERT_TRUE(Reported(callback));
        EXPECT_EQ(callback.dataSizes, std::vector<LONG>{1});
        EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{db.get(), kKindDataSize, true}}));
    } else {
        // Checked without pumping: a search that cannot run has reported its end before
        // QueueDataSizeSearch returns.
        EXPECT_EQ(callback.finished, (std::vector<mdbtest::Finished>{{db.get(), kKindDataSize, false}}));
        // Gives a stray estimate or a second end the time to arrive, so that the two checks below
        // mean something.
        vt::testing::PumpFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(callback.dataSizes.empty());
        EXPECT_EQ(callback.finished.size(), 1u);
    }
}
// Each of the first four cases spoils one condition and ends not completed. In the last, S_FALSE
// makes the call answer false, yet the estimate follows and the search ends as completed.
INSTANTIATE_TEST_SUITE_P(Recorders, Starts,
                         ::testing::Values(StartCase{"no direct control", false, S_OK, true, S_OK, false, false},
                                           StartCase{"refused direct control", true, E_FAIL, true, S_OK, false, false},
                                           StartCase{"no writer", true, S_OK, false, S_OK, false, false},
                                           StartCase{"estimation fails", true, S_OK, true, E_FAIL, false, false},
                                           StartCase{"estimation S_FALSE", true, S_OK, true, S_FALSE, false, true}),
                         [](const auto& param) {
                             // Test names may hold only letters and digits, so "no writer" becomes
                             // "noxwriter".
                             std::string name = param.param.what;
                             for (char& ch : name)
                                 if (ch == ' ' || ch == '_')
                                     ch = 'x';
                             return name;
                         });

TEST_F(DataSize, ASecondSearchReplacesTheFirstWhichReportsNothingFurther)
{
    Connect();
    mdbtest::Callback first, second;
    EXPECT_TRUE(db->QueueDataSizeSearch(&first, kStart, kEnd, Cameras({1})));
    EXPECT_TRUE(db->QueueDataSizeSearch(&second, kStart, kEnd, Cameras({1, 2})));
    // Checked before any pumping: the first writer is cancelled while the second search is being
    // queued, not when its estimate comes in.
    EXPECT_EQ(Activity().writersCancelled, 1);
    ASSERT_TRUE(Reported(second));
    vt::testing::PumpFor(std::chrono::milliseconds(100));
    // A replaced search does not even report an end, so a requester must not wait for one after a
    // newer search has taken its place.
    EXPECT_TRUE(first.finished.empty());
    EXPECT_TRUE(first.dataSizes.empty());
    // Only the second writer's estimate was fired, so the first was stopped at the recorder and
    // not merely ignored on arrival.
    EXPECT_EQ(Activity().estimatesFired, 1);
}

TEST_F(DataSize, CancellingOrDeletingEndsTheEstimateUnreported)
{
    Connect();
    // One callback for each way to end a search, so that a late report would show which way let it
    // through. They outlive db, which is deleted in the middle of the test.
    mdbtest::Callback cancelledAll, cancelledKind, deleted;
    EXPECT_TRUE(db->QueueDataSizeSearch(&cancelledAll, kStart, kEnd, Cameras({1})));
    // Each search is ended before the loop is pumped, so its estimate is still outstanding at that
    // moment.
    db->CancelAllSearches();
    EXPECT_TRUE(db->QueueDataSizeSearch(&cancelledKind, kStart, kEnd, Cameras({1})));
    db->CancelSearches(kKindDataSize);
    EXPECT_TRUE(db->QueueDataSizeSearch(&deleted, kStart, kEnd, Cameras({1})));
    db.reset();
    vt::testing::PumpFor(std::chrono::milliseconds(200));
    // One cancelled writer per search: CancelAllSearches, CancelSearches for the kind, and the
    // deletion of the database.
    EXPECT_EQ(Activity().writersCancelled, 3);
    EXPECT_EQ(Activity().estimatesFired, 0);
    for (const mdbtest::Callback* c : {&cancelledAll, &cancelledKind, &deleted}) {
        EXPECT_TRUE(c->finished.empty());
        EXPECT_TRUE(c->dataSizes.empty());
    }
}

// A requester that asks again from the result replaces the reporting session: it hears the
// second estimate and nothing more of the first.
TEST_F(DataSize, ARequestFromTheResultReplacesTheReportingSession)
{
    Connect();
    // Asks for another estimate from inside the result call, while the first session is still in
    // the middle of reporting.
    struct Again : mdbtest::Callback {
        TavikB::CMediaDatabase* db = nullptr;
        void OnSearchDataSizeResultAvailable(mediadb::ISDKMediaDatabase* s, ISDKSearchResultDataSize* r) override
        {
            // The base class records the result first, so the size is 1 on the first estimate and
            // 2 on the second. The test below therefore asks again just once and cannot loop for
            // ever.
            mdbtest::Callback::OnSearchDataSizeResultAvailable(s, r);
            if (dataSizes.size() == 1)
                db->QueueDataSizeSearch(this, kStart, kEnd, {});
        }
    } again;
    // Filled in after Connect, because the database does not exist before that.
    again.db = db.get();
    EXPECT_TRUE(db->QueueDataSizeSearch(&again, kStart, kEnd, Cameras({1})));
    ASSERT_TRUE(Reported(again));
    EXPECT_EQ(again.dataSizes, (std::vector<LONG>{1, 1}));
    // Two sizes but one end: the first session, replaced during its own report, must not go on to
    // report that it finished.
    EXPECT_EQ(again.finished, (std::vector<mdbtest::Finished>{{db.get(), kKindDataSize, true}}));
}

} // namespace
