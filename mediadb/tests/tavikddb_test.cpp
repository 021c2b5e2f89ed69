// The family D recorder's database against the simulated recorder: the playback entitlement it
// asks for, the recorder's own authenticity check through the database's status, the remote
// delete and archive log commands, the data-size search, and an exported archive's database
// that asks the recorder nothing.
#include <gtest/gtest.h>

#include "recorders.h"
#include "sdkfamilies/tavikddb.h"
#include "tarnix/results.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/connect.h"

namespace {

using tavdtest::Commands;
using tavdtest::ConnectRecorder;
using tavdtest::Recorder;

// The simulated recorders are global, so every test clears them at its end. Otherwise the commands
// and settings of one test would show up in the next. The fixture's destructor runs after the test
// body, when the databases local to it are gone.
class TavikDDatabase : public ::testing::Test {
protected:
    ~TavikDDatabase() override { TNX::Net::ClearDevices(); }
};

// The schema version picks the key that is asked: none for 0, User.Remote for 1, User.Users for 2.
// keySent holds the text as it is sent, with its closing "&".
struct EntitlementCase {
    const char* schema;
    const char* value; // null: the recorder does not name it
    bool failing;
    const char* keySent; // null: nothing asked
    bool allowed;
};
class Entitlement : public TavikDDatabase, public ::testing::WithParamInterface<EntitlementCase> {};
TEST_P(Entitlement, DecidesWhetherTheUserMayPlayBack)
{
    const EntitlementCase& c = GetParam();
    TNX::Net::RecorderDSpec spec = Recorder();
    // This number appears in parentheses in the expected keys, as in User.Users(3).
    spec.userNumber = QStringLiteral("3");
    spec.config[QStringLiteral("schema.version")] = QString::fromLatin1(c.schema);
    // The recorder learns the entitlement only if a question is expected and a value is given.
    // Otherwise the key stays out of its config and a question would go unanswered.
    if (c.value && c.keySent) {
        QString key = QString::fromLatin1(c.keySent);
        key.chop(1); // the "&"
        spec.config[key] = QString::fromLatin1(c.value);
    }
    // A recorder that fails its config commands gives no schema version (0).
    if (c.failing)
        spec.failingCommands = {QStringLiteral("config")};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    TavikD::CMediaDatabase db(nullptr, proxy);
    EXPECT_EQ(db.GetFamilyKind(), 3);
    EXPECT_EQ(db.IsPlaybackAllowed(), c.allowed);
    const std::vector<QString> sent = Commands();
    // Reading the schema version is a config command too, so only commands that name Playback
    // count as asking.
    const bool asked = std::any_of(sent.begin(), sent.end(), [](const QString& s) { return s.contains(u"Playback"); });
    EXPECT_EQ(asked, c.keySent != nullptr);
    if (c.keySent) {
        // The entitlement is the last thing asked, since the key depends on the schema version
        // read before it.
        EXPECT_EQ(sent.back(), QStringLiteral("config|") + QString::fromLatin1(c.keySent));
    }
}
// Only the exact text "True" allows playback; "true" in lower case is refused like "False". With
// version 0 playback is allowed without asking, so the "False" of the first case never reaches the
// recorder's config.
INSTANTIATE_TEST_SUITE_P(
    Answers, Entitlement,
    ::testing::Values(EntitlementCase{"0", "False", false, nullptr, true},
                      EntitlementCase{"2", "True", false, "User.Users(3).Entitlements.Playback&", true},
                      EntitlementCase{"2", "true", false, "User.Users(3).Entitlements.Playback&", false},
                      EntitlementCase{"2", "False", false, "User.Users(3).Entitlements.Playback&", false},
                      EntitlementCase{"1", "False", false, "User.Remote(3).Playback&", false},
                      // Asked and not answered: no entitlement.
                      EntitlementCase{"2", nullptr, false, "User.Users(3).Entitlements.Playback&", false},
                      // Schema unreadable: version 0, nothing asked.
                      EntitlementCase{"2", "False", true, nullptr, true}));

TEST_F(TavikDDatabase, AnArchivesDatabaseAsksTheRecorderNothingAndDeletesNothing)
{
    // The proxy is connected to a working recorder, so the empty command list below shows
    // restraint and not a missing connection.
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    std::unique_ptr<mediadb::ISDKMediaDatabase> db(
        TavikD::CreateTavikDFileMediaDatabase(QStringLiteral("/exports/cam_%T1.qzt"), proxy));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetFamilyKind(), 7);
    EXPECT_TRUE(db->IsPlaybackAllowed());
    std::vector<QString> failed;
    // The refusal comes from the database itself: the delete command is not even sent.
    EXPECT_FALSE(db->Delete(42064.0, 42065.0, {}, failed));
    EXPECT_TRUE(Commands().empty());
}

// Each export file kind gets the database of its family: an archive (".qzt" in any case, as the
// archive's proxy serves it) the family D file database, every other export the encoder's.
struct FileKindCase {
    const char* path;
    int kind;
    bool familyD;
};
class FileKind : public TavikDDatabase, public ::testing::WithParamInterface<FileKindCase> {};
TEST_P(FileKind, GetsItsFamilysDatabase)
{
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    std::unique_ptr<::ISDKMediaDatabase> db(
        mediadb::CreateExportFileDatabase(QString::fromLatin1(GetParam().path), proxy));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetFamilyKind(), GetParam().kind);
    // The cast tells the family apart by class, in addition to the number: the family D file
    // database derives from TavikD::CMediaDatabase, the encoder's does not.
    EXPECT_EQ(dynamic_cast<TavikD::CMediaDatabase*>(db.get()) != nullptr, GetParam().familyD);
}
INSTANTIATE_TEST_SUITE_P(Extensions, FileKind,
                         ::testing::Values(FileKindCase{"/e/cam_%T1.qzt", 7, true}, FileKindCase{"/e/CAM.QZT", 7, true},
                                           FileKindCase{"/e/cam.mp4", 9, false}, FileKindCase{"/e/cam.qnt", 9, false},
                                           FileKindCase{"/e/cam.dvr", 9, false},
                                           FileKindCase{"/e/cam.qzt.mp4", 9, false}));

TEST_F(TavikDDatabase, DeletesRemotelyUpToTheEndAndTellsWhetherTheRecorderDidIt)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    TavikD::CMediaDatabase db(nullptr, proxy);
    std::vector<QString> failed;
    // The command carries the end alone, as 2015-03-01T11:30:05; the start at 10:00:00 does not
    // appear in it.
    EXPECT_TRUE(db.Delete(COleDateTime(2015, 3, 1, 10, 0, 0), COleDateTime(2015, 3, 1, 11, 30, 5), {}, failed));
    EXPECT_EQ(Commands().back(), QStringLiteral("MS-REMOTE-DELETE-VIDEO|2015-03-01T11:30:05"));

    spec.failingCommands = {QStringLiteral("MS-REMOTE-DELETE-VIDEO")};
    // The changed spec takes effect with a new connection, and a database keeps the proxy it was
    // built with, so both are made anew.
    proxy = ConnectRecorder(spec);
    TavikD::CMediaDatabase refusing(nullptr, proxy);
    EXPECT_FALSE(refusing.Delete(42064.0, 42065.0, {}, failed));
    // An empty spec gives no usable recorder. Delete has to report that as false, just like a
    // refused command.
    TavikD::CMediaDatabase unreachable(nullptr, ConnectRecorder({}));
    EXPECT_FALSE(unreachable.Delete(42064.0, 42065.0, {}, failed));
}

TEST_F(TavikDDatabase, LogsTheArchiveSpanAndStream)
{
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    TavikD::CMediaDatabase db(nullptr, proxy);
    double start = COleDateTime(2015, 3, 1, 10, 0, 0);
    double end = COleDateTime(2015, 3, 1, 10, 5, 0);
    EXPECT_TRUE(db.LogArchive(start, end, 3));
    // Both times are written as ISO dates with seconds and no zone, and the stream number goes
    // last, unmapped.
    EXPECT_EQ(Commands().back(), QStringLiteral("MS-ADD-TO-ARCHIVE-LOG|startTimeArchiving=2015-03-01T10:00:00&"
                                                "endTimeArchiving=2015-03-01T10:05:00&mapStreamArchiving=3"));
    TavikD::CMediaDatabase unreachable(nullptr, ConnectRecorder({}));
    // Only the absence of an exception is required here; the returned value is left open.
    EXPECT_NO_THROW(unreachable.LogArchive(start, end, 3));
}

TEST_F(TavikDDatabase, MapsRecorderCamerasFromOne)
{
    TavikD::CMediaDatabase db(nullptr, ConnectRecorder(Recorder()));
    // The recorder counts cameras from zero and the database from one, so 0 becomes 1 and 7
    // becomes 8.
    EXPECT_EQ(db.MapCameraNumber(0), 1);
    EXPECT_EQ(db.MapCameraNumber(7), 8);
}

// Each letter stands for one record of the recorder's answer, so "NA" is a failed record followed
// by an authentic one.
struct CheckCase {
    const char* records; // 'A' authentic, 'N' not
    bool directControl;
    int status;
};
class Check : public TavikDDatabase, public ::testing::WithParamInterface<CheckCase> {};
TEST_P(Check, EndsWithTheRecordersVerdictAsTheDatabasesStatus)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.directControl = GetParam().directControl;
    for (const char* p = GetParam().records; *p; ++p) {
        // A record has 16 bytes, and byte 14 carries the verdict: 0 for authentic, 1 for not. The
        // other bytes stay zero.
        QByteArray record(16, '\0');
        record[14] = *p == 'N' ? 1 : 0;
        spec.authenticationRecords += record;
    }
    TavikD::CMediaDatabase db(nullptr, ConnectRecorder(spec));
    mdbtest::Observer observer;
    // The observer is attached before the check starts, so that no progress report is missed.
    db.AttachObserver(&observer);
    db.StartAuthentication(42064.0, 42064.5, 6);
    // Progress arrives through the message loop, so the test has to pump until 100 is reported.
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] { return !observer.authentication.empty() && observer.authentication.back().first == 100; }));
    // Pumping a little longer lets a late report come in. It would become the last entry and fail
    // the comparison below.
    vt::testing::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(observer.authentication.back(), std::make_pair(100, GetParam().status));
    EXPECT_EQ(db.GetAuthenticationStatus(), GetParam().status);
    // The observer is declared after the database and so is destroyed first; it must be detached
    // before that.
    db.DetachObserver(&observer);
}
// One bad record spoils the whole check, even with an authentic one after it. An answer without
// records counts as failed, not as passed. Without direct control the check is not supported,
// whatever the records say.
INSTANTIATE_TEST_SUITE_P(Verdicts, Check,
                         ::testing::Values(CheckCase{"AAA", true, mediadb::kAuthOk},
                                           CheckCase{"NA", true, mediadb::kAuthFailed},
                                           CheckCase{"", true, mediadb::kAuthFailed},
                                           CheckCase{"A", false, mediadb::kAuthNotSupported}));

TEST_F(TavikDDatabase, ARestartedCheckReplacesTheFirstAndCancelEndsIt)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.authenticationRecords = QByteArray(16 * 64, '\0');
    TavikD::CMediaDatabase db(nullptr, ConnectRecorder(spec));
    // No messages are pumped between the calls of this test, so the checks are replaced and
    // cancelled before they can report their end.
    db.StartAuthentication(42064.0, 42064.5, 1);
    TavikD::CTavikDAuthenticator* first = db.GetAuthenticator();
    ASSERT_NE(first, nullptr);
    db.StartAuthentication(42064.0, 42064.5, 1);
    // The new pointer is not compared with the first, since a new object may get the address of a
    // freed one. The count of cancelled jobs proves the replacement.
    EXPECT_NE(db.GetAuthenticator(), nullptr);
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).jobsCancelled, 1);
    db.CancelAuthentication();
    EXPECT_EQ(db.GetAuthenticator(), nullptr);
    // The count is a total: one job from the restart and one from this cancel.
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).jobsCancelled, 2);
}

TEST_F(TavikDDatabase, EstimatesDataSizeAndASecondSearchReplacesTheFirst)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.bytesPerTrackSecond = 250000;
    TavikD::CMediaDatabase db(nullptr, ConnectRecorder(spec));
    mdbtest::Callback first, second;
    // Times are in days, so 60.0 / 86400.0 is one minute. This search would give 60 if it were
    // allowed to finish.
    EXPECT_TRUE(db.QueueDataSizeSearch(&first, 42064.0, 42064.0 + 60.0 / 86400.0, {}));
    EXPECT_TRUE(db.QueueDataSizeSearch(&second, 42064.0, 42064.0 + 2.0 / 86400.0, {}));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !second.finished.empty(); }));
    // Anything still on its way from the replaced search gets time to arrive, so that the two
    // checks below mean something.
    vt::testing::PumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(first.finished.empty());
    EXPECT_TRUE(first.dataSizes.empty());
    // No tracks known: the recorder counts its four.
    EXPECT_EQ(second.dataSizes, (std::vector<LONG>{2}));
    EXPECT_EQ(second.finished, (std::vector<mdbtest::Finished>{{&db, mediadb::kKindDataSize, true}}));
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).writersCancelled, 1);
}

TEST_F(TavikDDatabase, CancelAllSearchesEndsTheDataSizeSession)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.bytesPerTrackSecond = 1;
    TavikD::CMediaDatabase db(nullptr, ConnectRecorder(spec));
    mdbtest::Callback callback;
    ASSERT_TRUE(db.QueueDataSizeSearch(&callback, 42064.0, 42064.5, {}));
    // The session must be gone as soon as this call returns, without any pumping.
    db.CancelAllSearches();
    EXPECT_EQ(db.GetDataSizeSession(), nullptr);
    // A size that was already posted would be delivered here, and the callback must not see it.
    vt::testing::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(callback.dataSizes.empty());
}

} // namespace
