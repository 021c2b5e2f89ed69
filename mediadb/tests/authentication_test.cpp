// The authenticity check and the retention operations of a media database over a scripted SDK
// database: transactions per track, progress averaged per operation, the verdict.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/devicemediadb.h"
#include "recorders.h"
#include "tarnix/results.h"
#include "testsupport/mediadb/sdkfakes.h"

using namespace mediadb;

namespace {

// Each test drives the real database class from the SDK side. It starts an operation on db, then
// plays the recorder by calling sdk->Progress with a transaction number, a percentage and a
// status. The outcome is read from the status getters, from the observer's lists and from the
// calls the fake has noted.
class Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk.Attach(new mdbfakes::Database);
        // All four bits are set, so authentication, protecting, unprotecting and erasing are
        // offered; tests about a missing capability lower the value.
        sdk->capabilities = 1 | 2 | 4 | 8;
        Make();
    }
    // Builds a new database over the same fake and fills its track table with tracks 1 to 3 by
    // handing in search results directly, without running a search. A test that calls it again
    // gets a database that has seen the changed fake from construction on.
    void Make()
    {
        db = std::make_unique<CTNXDeviceMediaDB>(static_cast<TNX::IMediaDatabase*>(sdk));
        db->AttachObserver(&observer);
        for (LONG t : {1, 2, 3}) {
            CComPtr<mdbfakes::Track> track;
            // The name matters later: Delete reports the tracks it could not handle as "cam 1",
            // "cam 2" and so on.
            track.Attach(new mdbfakes::Track(t, t, QStringLiteral("cam %1").arg(t), 0, 0));
            CTNXSearchResultTrack result(track, false);
            db->OnSearchTrackResultAvailable(&result);
        }
    }
    // The ids are of typeTrack, so each number is a track number and needs no lookup from camera
    // to track.
    static CameraList Cams(std::initializer_list<ULONG> tracks)
    {
        CameraList out;
        for (ULONG t : tracks)
            out.emplace_back(QStringLiteral("f"), t, CameraId::typeTrack, 0);
        return out;
    }
    CComPtr<mdbfakes::Database> sdk;
    std::unique_ptr<CTNXDeviceMediaDB> db;
    mdbtest::Observer observer;
};

TEST_F(Operations, AFailedCheckStaysFailedUntilTheNextStart)
{
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthNotStarted);
    db->StartAuthentication(40000, 40001, 0);
    // The verdict is already kAuthOk when the check starts, so it means that nothing has failed so
    // far and not that the check is complete.
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthOk);
    const LONG t = sdk->lastTransaction;
    sdk->Progress(t, 30, TNX::hrAuthenticationFailed);
    // A later good status must not wash out the failure at 30 percent; the observer hears
    // kAuthFailed again with the 100.
    sdk->Progress(t, 100, 0);
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthFailed);
    EXPECT_EQ(observer.authentication, (std::vector<std::pair<int, int>>{{30, kAuthFailed}, {100, kAuthFailed}}));
    db->StartAuthentication(40000, 40001, 0);
    sdk->Progress(sdk->lastTransaction, 100, 0);
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthOk);
}

TEST_F(Operations, NotSupportedIsItsOwnVerdict)
{
    db->StartAuthentication(40000, 40001, 0);
    sdk->Progress(sdk->lastTransaction, 100, TNX::hrAuthenticationNotSupported);
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthNotSupported);
    // The check also ends as an operation. Its only transaction failed, which gives result 2, the
    // value for an operation in which every transaction failed.
    EXPECT_EQ(observer.operationFinished, (std::vector<std::pair<int, int>>{{kOpAuthenticate, 2}}));
}

struct StartCase {
    HRESULT sdk;
    int status;
};

// Operations already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FailedStart : public Operations, public ::testing::WithParamInterface<StartCase> {};

// A check the SDK refuses is not left looking like a running or passed one.
TEST_P(FailedStart, ReportsItsVerdictWithAFinalProgress)
{
    sdk->authResult = GetParam().sdk;
    db->StartAuthentication(40000, 40001, 0);
    EXPECT_EQ(db->GetAuthenticationStatus(), GetParam().status);
    // The single 100 comes from the database itself, as no progress is played here. An observer
    // that waits for the end is therefore served even when the start is refused.
    EXPECT_EQ(observer.authentication, (std::vector<std::pair<int, int>>{{100, GetParam().status}}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, FailedStart,
                         ::testing::Values(StartCase{E_FAIL, kAuthFailed},
                                           StartCase{TNX::hrAuthenticationNotSupported, kAuthNotSupported},
                                           StartCase{E_NOTIMPL, kAuthNotSupported}));

TEST_F(Operations, OnlyTheRunningChecksTransactionCounts)
{
    // With no check running, a failing report for transaction 0 must not be taken for one, even
    // where an unset transaction number is zero.
    sdk->Progress(0, 50, TNX::hrAuthenticationFailed);
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthNotStarted);
    EXPECT_TRUE(observer.authentication.empty());
    db->StartAuthentication(40000, 40001, 0);
    // The protect starts after the check and takes a newer transaction, so lastTransaction no
    // longer names the check.
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({1})));
    sdk->Progress(sdk->lastTransaction, 100, E_FAIL); // the protect, not the check
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthOk);
    EXPECT_TRUE(observer.authentication.empty());
}

TEST_F(Operations, WithoutTheCapabilityNothingStarts)
{
    sdk->capabilities = 0;
    Make();
    db->StartAuthentication(40000, 40001, 0);
    EXPECT_EQ(db->GetAuthenticationStatus(), kAuthNotStarted);
    EXPECT_TRUE(sdk->calls.empty());
}

// One run of progress reports and what the observer must have heard after the last of them. A
// result of 0 means that all transactions succeeded, 1 that some failed and 2 that all failed.
struct AverageCase {
    std::vector<std::pair<LONG, LONG>> events; // (percent, status) for transactions 1, 2 in turn
    int lastProgress;
    int result; // -1: not finished
};

class Averages : public Operations, public ::testing::WithParamInterface<AverageCase> {};

TEST_P(Averages, OfAllTransactionsOfTheOperation)
{
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({1, 2})));
    // Protecting two tracks starts two transactions with consecutive numbers, so the first is one
    // below the last. The loop then sends even events to the first and odd ones to the second.
    const LONG first = sdk->lastTransaction - 1;
    for (std::size_t i = 0; i < GetParam().events.size(); ++i)
        sdk->Progress(first + static_cast<LONG>(i % 2), GetParam().events[i].first, GetParam().events[i].second);
    ASSERT_FALSE(observer.operationProgress.empty());
    EXPECT_EQ(observer.operationProgress.back(), (std::pair<int, int>{kOpProtect, GetParam().lastProgress}));
    if (GetParam().result < 0)
        EXPECT_TRUE(observer.operationFinished.empty());
    else
        EXPECT_EQ(observer.operationFinished, (std::vector<std::pair<int, int>>{{kOpProtect, GetParam().result}}));
}

// A failed transaction counts as 100 percent, whatever it reported. In the first case that is (100
// + 40) / 2 = 70 with the operation still open; in the third, the failure at 10 and the finished
// track average 100 and end with result 1.
INSTANTIATE_TEST_SUITE_P(Events, Averages,
                         ::testing::Values(AverageCase{{{0, E_FAIL}, {40, 0}}, 70, -1},
                                           AverageCase{{{100, 0}, {100, 0}}, 100, 0},
                                           AverageCase{{{10, E_FAIL}, {100, 0}}, 100, 1},
                                           AverageCase{{{10, E_FAIL}, {10, E_FAIL}}, 100, 2}));

TEST_F(Operations, TwoProtectsFinishTogether)
{
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({1})));
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({2})));
    // This finishes the first Protect's transaction, but the second call has joined the same
    // operation, so no end is reported until its transaction is through as well.
    sdk->Progress(sdk->lastTransaction - 1, 100, 0);
    EXPECT_TRUE(observer.operationFinished.empty());
    sdk->Progress(sdk->lastTransaction, 100, 0);
    EXPECT_EQ(observer.operationFinished, (std::vector<std::pair<int, int>>{{kOpProtect, 0}}));
}

TEST_F(Operations, DeleteWithoutEraseFailsEveryTrackByName)
{
    // The bits change after the database was built and still decide this Delete, so they are not
    // fixed at construction.
    sdk->capabilities = 8;
    std::vector<QString> failed;
    EXPECT_FALSE(db->Delete(40000, 40001, Cams({2, 1}), failed));
    // The names come in track order although the tracks were asked for as 2, 1.
    EXPECT_EQ(failed, (std::vector<QString>{QStringLiteral("cam 1"), QStringLiteral("cam 2")}));
    EXPECT_TRUE(sdk->calls.empty());
}

TEST_F(Operations, AFailingTrackFailsTheResultAndTheOthersAreStillHandled)
{
    sdk->failingTrack = 2;
    std::vector<QString> failed;
    EXPECT_FALSE(db->Delete(40000, 40001, Cams({1, 2, 3}), failed));
    EXPECT_EQ(failed, std::vector<QString>{QStringLiteral("cam 2")});
    // The refused call for track 2 is counted too, and the third entry being track 3 shows that
    // the loop went on after the failure.
    ASSERT_EQ(sdk->calls.size(), 3u);
    EXPECT_EQ(sdk->calls[2].track, 3);
    EXPECT_DOUBLE_EQ(sdk->calls[0].start, 40000);
    EXPECT_DOUBLE_EQ(sdk->calls[0].end, 40001);
    // Track 7 is not among those that Make delivered, and asking for it alone answers false.
    EXPECT_FALSE(db->Protect(40000, 40001, Cams({7})));
}

TEST_F(Operations, CancellingEndsTheOperationAndCancelsWhatRuns)
{
    // Nothing is running here, yet the cancel still reports an end, with result 3 for cancelled.
    db->CancelOperation(kOpUnprotect);
    EXPECT_EQ(observer.operationFinished, (std::vector<std::pair<int, int>>{{kOpUnprotect, 3}}));
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({1, 2})));
    // The second transaction completes first, so the cancel below may reach only the one still
    // running, numbered one lower.
    sdk->Progress(sdk->lastTransaction, 100, 0);
    db->CancelOperation(kOpProtect);
    EXPECT_EQ(sdk->cancelled, std::vector<LONG>{sdk->lastTransaction - 1});
    EXPECT_EQ(observer.operationFinished.back(), (std::pair<int, int>{kOpProtect, 3}));
}

TEST_F(Operations, AnUnknownTransactionCountsUnderOperationZero)
{
    // No operation has started transaction 555. Its progress is passed on under operation 0
    // instead of being dropped.
    sdk->Progress(555, 0, 0);
    EXPECT_EQ(observer.operationProgress, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(Operations, DestroyingCancelsRunningTransactions)
{
    ASSERT_TRUE(db->Protect(40000, 40001, Cams({1})));
    // The number is noted before the database goes; the fixture keeps its own reference to the
    // fake, so the cancel can still be read afterwards.
    const LONG t = sdk->lastTransaction;
    db.reset();
    EXPECT_EQ(sdk->cancelled, std::vector<LONG>{t});
}

} // namespace
