// The track table and the recording range of a media database, fed with track results as its
// own track searches deliver them.
#include <gtest/gtest.h>

#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include "mediadb/devicemediadb.h"
#include "platform/com/comerror.h"
#include "platform/ui/resource.h"
#include "recorders.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "ui/toolkit/language.h"

using namespace mediadb;

namespace {

// DATE counts in days, so an hour is 1/24.
constexpr DATE kHour = 1.0 / 24;
constexpr DATE kDay = 40000.0;

// The database is bound to a file path and gets its SDK database from a fake proxy. Deliver puts
// results into the track table one at a time, and OnSearchFinished, called by the test, closes the
// search. What the table made of them is read from the getters and from the observer's lists.
class Tracks : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk.Attach(new mdbfakes::Database);
        proxy.Attach(new mdbfakes::Proxy(sdk));
        db = std::make_unique<CTNXDeviceMediaDB>(QStringLiteral("/exports/a.qzt"), proxy, 7);
        db->AttachObserver(&observer);
    }
    // A camera of 0 means that the track's own number is used. The recorded flag tells whether the
    // result comes from a search for recordings; without it the start and end do not count as a
    // recording.
    void Deliver(LONG id, DATE start, DATE end, bool recorded, LONG camera = 0)
    {
        CComPtr<mdbfakes::Track> track;
        track.Attach(new mdbfakes::Track(id, camera ? camera : id, QStringLiteral("Track %1").arg(id), start, end));
        // The result object is gone when Deliver returns, so the database has to take what it
        // needs during the call.
        CTNXSearchResultTrack result(track, recorded);
        db->OnSearchTrackResultAvailable(&result);
    }
    CComPtr<mdbfakes::Database> sdk;
    CComPtr<mdbfakes::Proxy> proxy;
    std::unique_ptr<CTNXDeviceMediaDB> db;
    mdbtest::Observer observer;
};

TEST_F(Tracks, APlainTrackSearchKnowsTracksWithoutRecordings)
{
    // The track has a start and an end, but it comes from a plain track search, so it must still
    // count as having no recording.
    Deliver(1, kDay, kDay + kHour, false);
    db->OnSearchFinished(db.get(), kKindTrack, true);
    // The second finish is deliberate: the observer is told only once that the tracks are known.
    db->OnSearchFinished(db.get(), kKindTrack, true);
    EXPECT_EQ(observer.tracksKnown, 1);
    EXPECT_TRUE(db->AreTracksKnown());
    EXPECT_FALSE(db->AllTracksHaveRecording());
    EXPECT_FALSE(db->AnyTrackHasRecording());
    EXPECT_TRUE(db->IsTrackWithoutRecording(1));
    // Starting at -1 shows that both values are really written as 0 and not just left alone.
    DATE first = -1, last = -1;
    db->GetCamerasRecordingRange({CameraId(db->GetUrl(), 1, CameraId::typeTrack, 0)}, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(observer.ranges.empty());
}

TEST_F(Tracks, ARecordedRangeResultFillsAKnownTrackOnce)
{
    // Three results for the same track lead to two notices to the observer, so not every result is
    // announced.
    Deliver(1, 0, 0, false);
    Deliver(1, kDay, kDay + kHour, true);
    Deliver(1, kDay, kDay + kHour, true);
    EXPECT_EQ(observer.trackRanges, (std::vector<int>{1, 1}));
    EXPECT_EQ(db->GetTrackStart(1), kDay);
    // No search has finished yet, and the range is published only when one does.
    EXPECT_TRUE(db->HasPendingRange());
}

// Four tracks that start and end at different times: the file's range runs from the earliest
// start to the latest end, whatever order the tracks come in.
TEST_F(Tracks, ThePublishedRangeSpansEveryTrack)
{
    Deliver(1, kDay + 2 * kHour, kDay + 5 * kHour, true);
    Deliver(2, kDay + 1 * kHour, kDay + 3 * kHour, true);
    Deliver(3, kDay + 3 * kHour, kDay + 9 * kHour, true);
    Deliver(4, kDay + 4 * kHour, kDay + 6 * kHour, true);
    db->OnSearchFinished(db.get(), kKindTrackWithRecording, true);
    ASSERT_EQ(observer.ranges.size(), 1u);
    // The start comes from track 2 and the end from track 3, so neither the first nor the last
    // track delivered decides the range alone.
    EXPECT_DOUBLE_EQ(observer.ranges[0].first, kDay + kHour);
    EXPECT_DOUBLE_EQ(observer.ranges[0].second, kDay + 9 * kHour);
    DATE first = 0, last = 0;
    db->GetRecordingRange(first, last);
    EXPECT_DOUBLE_EQ(first, kDay + kHour);
    EXPECT_DOUBLE_EQ(last, kDay + 9 * kHour);
    // The same range again is not published twice.
    db->OnSearchFinished(db.get(), kKindTrackWithRecording, true);
    EXPECT_EQ(observer.ranges.size(), 1u);
    // A file database repeats its known range instead of searching again.
    db->QueueRecordedRangeSearch();
    EXPECT_EQ(observer.ranges.size(), 2u);
    // Neither count can be negative, so a sum of 0 means that no search is waiting and none was
    // started.
    EXPECT_EQ(db->GetQueuedSearchCount() + static_cast<int>(sdk->sessions.size()), 0);
}

TEST_F(Tracks, RangesUnderHalfASecondCountAsNone)
{
    // 0.4 / 86400 of a day is 0.4 seconds, just under the limit, so the track answers 0 and 0 as
    // if nothing were recorded.
    Deliver(1, kDay, kDay + 0.4 / 86400, true);
    Deliver(2, kDay, kDay + kHour, true);
    DATE first = -1, last = -1;
    db->GetCamerasRecordingRange({CameraId(db->GetUrl(), 1, CameraId::typeTrack, 0)}, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    db->GetCamerasRecordingRange({CameraId(db->GetUrl(), 2, CameraId::typeTrack, 0)}, first, last);
    EXPECT_EQ(first, kDay);
}

TEST_F(Tracks, ClearingABackupTrackLeavesItsOriginal)
{
    Deliver(1, kDay, kDay + kHour, true);
    // 65537 is 65536 + 1. Cut to sixteen bits it would be 1, so track numbers must keep their full
    // width or clearing the backup would empty track 1.
    Deliver(65537, kDay, kDay + 2 * kHour, true);
    EXPECT_TRUE(db->IsBackupTrack(65537));
    EXPECT_FALSE(db->IsBackupTrack(1));
    db->ClearTrackRange(65537);
    EXPECT_EQ(db->GetTrackStart(1), kDay);
    EXPECT_TRUE(db->IsTrackWithoutRecording(65537));
}

TEST_F(Tracks, AnUnknownTrackAnswersItsDefaults)
{
    // Filled beforehand to show that GetTrackName empties the text for an unknown track and does
    // not leave the old one standing.
    QString text = QStringLiteral("x");
    EXPECT_EQ(db->GetTrackExtraNumber(9), 12);
    EXPECT_EQ(db->GetTrackCameraNumber(9), 0);
    EXPECT_EQ(db->GetTrackVideoInput(9), 0);
    EXPECT_TRUE(db->IsTrackWithoutRecording(9));
    db->GetTrackName(text, 9);
    EXPECT_TRUE(text.isEmpty());
    CameraId id;
    db->GetTrackCameraId(id, 5);
    // Even a track missing from the table gets a usable id, built from the database's own URL and
    // the number asked for.
    EXPECT_EQ(id, CameraId(db->GetUrl(), 5, CameraId::typeTrack, 0));
    EXPECT_EQ(db->GetOwnerDeviceType(), 0);
}

TEST(UrlBound, WithoutSdkDatabaseItLivesOnWithNothing)
{
    CComPtr<mdbfakes::Proxy> proxy;
    // This proxy fails when asked for its database. A database bound to a URL accepts that and
    // answers every question with no or null, whereas one bound to a device throws.
    proxy.Attach(new mdbfakes::Proxy(nullptr, E_FAIL));
    CTNXDeviceMediaDB db(QStringLiteral("blockformat://x"), proxy, 9);
    EXPECT_EQ(db.GetSdkMediaDatabase(), nullptr);
    EXPECT_FALSE(db.CanAuthenticate());
    EXPECT_FALSE(db.CanProtect());
    EXPECT_EQ(db.GetMediaSession(CameraId(QStringLiteral("blockformat://x"), 5, CameraId::typeTrack, 0), nullptr),
              nullptr);
    EXPECT_TRUE(db.IsBlockFormat());
    // The prefix is compared with its case, so a capital B is not recognised. A null proxy is
    // accepted here as well.
    CTNXDeviceMediaDB other(QStringLiteral("Blockformat://x"), nullptr, 9);
    EXPECT_FALSE(other.IsBlockFormat());
}

TEST(UrlBound, HandsOutItsProxyWithAReferenceForTheCaller)
{
    CComPtr<mdbfakes::Database> sdk;
    sdk.Attach(new mdbfakes::Database);
    CComPtr<mdbfakes::Proxy> proxy;
    proxy.Attach(new mdbfakes::Proxy(sdk));
    CTNXDeviceMediaDB db(QStringLiteral("/exports/a.qzt"), proxy, 7);
    CComPtr<IUnknown> given;
    // The returned pointer already carries a reference for the caller. Attach takes it over
    // without adding another, where plain assignment would leak one.
    given.Attach(db.GetVideoDeviceProxy());
    ASSERT_NE(given, nullptr);
    CComPtr<IUnknown> same;
    // COM promises the same pointer for an object only when it is asked for IUnknown, so both
    // sides are compared through that interface.
    ASSERT_EQ(proxy->QueryInterface(vt::uuidof<IUnknown>(), reinterpret_cast<void**>(&same.p)), S_OK);
    EXPECT_EQ(given, same);
    // The caller's reference goes and the database's stays.
    given.Release();
    same.Release();
    EXPECT_EQ(db.GetSdkDeviceProxy(), static_cast<TNX::IDeviceProxy*>(proxy.p));
    CComPtr<IUnknown> again;
    again.Attach(db.GetVideoDeviceProxy());
    EXPECT_NE(again, nullptr);

    CTNXDeviceMediaDB none(QStringLiteral("Blockformat://x"), nullptr, 9);
    EXPECT_EQ(none.GetVideoDeviceProxy(), nullptr);
}

TEST(DeviceBound, AProxyThatFailsToGiveItsDatabaseIsAComError)
{
    CComPtr<mdbfakes::Proxy> proxy;
    proxy.Attach(new mdbfakes::Proxy(nullptr, E_ACCESSDENIED));
    mdbtest::Device owner;
    // The failure leaves the constructor as an exception, so no half-made database exists.
    EXPECT_THROW(CTNXDeviceMediaDB(&owner, proxy, 3), _com_error);
}

// The capability bits of the SDK database and the family go in; the other fields are the answers
// expected of the database.
struct CapabilityCase {
    LONG bits;
    int family;
    bool authenticate, protect, unprotect, erase, remoteDelete;
};

class Capabilities : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(Capabilities, AreReadFromTheSdkBitsByFamily)
{
    CComPtr<mdbfakes::Database> sdk;
    sdk.Attach(new mdbfakes::Database);
    sdk->capabilities = GetParam().bits;
    CComPtr<mdbfakes::Proxy> proxy;
    proxy.Attach(new mdbfakes::Proxy(sdk));
    CTNXDeviceMediaDB db(QStringLiteral("/a.qzt"), proxy, GetParam().family);
    EXPECT_EQ(db.CanAuthenticate(), GetParam().authenticate);
    EXPECT_EQ(db.CanProtect(), GetParam().protect);
    EXPECT_EQ(db.CanUnprotect(), GetParam().unprotect);
    EXPECT_EQ(db.CanErase(), GetParam().erase);
    EXPECT_EQ(db.CanRemoteDelete(), GetParam().remoteDelete);
    EXPECT_FALSE(db.CanRestrict()); // the fake has no restriction interface
}

// The same bit means different things by family. Bits 1, 2 and 4 give protect, unprotect and erase
// under family 5, while bit 1 alone under family 3 gives remote delete and none of those. Under
// family 9, bit 1 together with 128 gives none of the five.
INSTANTIATE_TEST_SUITE_P(Bits, Capabilities,
                         ::testing::Values(CapabilityCase{8, 7, true, false, false, false, false},
                                           CapabilityCase{1 | 2 | 4, 5, false, true, true, true, false},
                                           CapabilityCase{1, 3, false, false, false, false, true},
                                           CapabilityCase{1 | 128, 9, false, false, false, false, false}));

// The track search of a recorder finds tracks 1 to 3 and the backup track 65537 (camera 1).
void FindTracks(CTNXDeviceMediaDB& db, const QString& path)
{
    for (LONG t : {1, 2, 3, 65537}) {
        CComPtr<mdbfakes::Track> track;
        // The backup track is filed under camera 1, so that camera has two tracks, 1 and 65537.
        track.Attach(new mdbfakes::Track(t, t == 65537 ? 1 : t, QStringLiteral("n"), 0, 0, path));
        CTNXSearchResultTrack result(track, false);
        db.OnSearchTrackResultAvailable(&result);
    }
    // Completes the search; the tests ask for labels only after this.
    db.OnSearchFinished(&db, kKindTrack, true);
}

// The text of a language module and the labels that must come out of it, in the order in which the
// test asks for the tracks.
struct LabelCase {
    const char* name;
    const char* module; // the language module's strings
    std::vector<QString> labels; // of tracks 1, 2, 3 and the backup track 65537
};

class TrackLabels : public ::testing::TestWithParam<LabelCase> {
protected:
    void TearDown() override
    {
        // The module is taken out of use before it is freed, so that no text is looked up in a
        // module that is gone. TearDown also runs when an assertion ended the test early, hence
        // the check for null.
        SetLanguageModule(nullptr);
        if (module)
            FreeResourceModule(module);
    }
    QTemporaryDir dir;
    HINSTANCE module = nullptr;
};

// The labels are texts of the string table: the language module's first, the program's after.
TEST_P(TrackLabels, ComeFromTheLanguageModuleFirst)
{
    const QString path = dir.filePath(QStringLiteral("xx.strings"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().module);
    // Closing writes the buffered text to disk; the loader opens the file by its path and would
    // otherwise miss it.
    file.close();
    module = LoadResourceModule(reinterpret_cast<LPCWSTR>(path.utf16()));
    ASSERT_NE(module, nullptr);
    SetLanguageModule(module);

    // The directory and the recorder are declared before the database, so they outlive it; the
    // database was given a pointer to the recorder.
    mdbtest::Directory directory;
    mdbtest::Device recorder;
    recorder.path = QStringLiteral("tavik://10.0.0.6");
    directory.devices[recorder.path] = &recorder;
    CTNXDeviceMediaDB db(&recorder, nullptr, 3);
    FindTracks(db, recorder.path);
    std::vector<QString> labels;
    for (ULONG t : {1u, 2u, 3u, 65537u}) {
        QString label;
        db.GetTrackLabel(label, t);
        labels.push_back(label);
    }
    EXPECT_EQ(labels, GetParam().labels);
}

// Text 1988 labels an ordinary track, with its number in place of %d, and 1984 labels the backup
// track. The second module has no 1984, so that one label falls back to the program's own "Backup"
// while the others still come from the module.
INSTANTIATE_TEST_SUITE_P(Modules, TrackLabels,
                         ::testing::Values(LabelCase{"BothTexts",
                                                     "1984=Reserve\n1988=Spur %d\n",
                                                     {QStringLiteral("Spur 1"), QStringLiteral("Spur 2"),
                                                      QStringLiteral("Spur 3"), QStringLiteral("Reserve")}},
                                           LabelCase{"TrackTextOnly",
                                                     "1988=Spur %d\n",
                                                     {QStringLiteral("Spur 1"), QStringLiteral("Spur 2"),
                                                      QStringLiteral("Spur 3"), QStringLiteral("Backup")}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DeviceTracks, AreFiledUnderTheirDeviceAndLabelledAfterTheTrackSearch)
{
    mdbtest::Directory directory;
    mdbtest::Device recorder;
    recorder.path = QStringLiteral("tavik://10.0.0.5");
    recorder.address = QStringLiteral("10.0.0.5");
    // The name of input 1, which is expected to turn up in the name of the track recorded from it.
    recorder.inputs[1] = QStringLiteral("Gate");
    directory.devices[recorder.path] = &recorder;
    CTNXDeviceMediaDB db(&recorder, nullptr, 3);
    FindTracks(db, recorder.path);
    QString label, name;
    std::vector<QString> labels;
    for (ULONG t : {1u, 2u, 3u, 65537u}) {
        db.GetTrackLabel(label, t);
        labels.push_back(label);
    }
    // No language module is set here, so these are the program's own texts.
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Track 1"), QStringLiteral("Track 2"),
                                            QStringLiteral("Track 3"), QStringLiteral("Backup")}));
    db.GetTrackName(name, 1);
    // The name joins the recorder's input name and the track label; the name "n" that the track
    // result carried is not used.
    EXPECT_EQ(name, QStringLiteral("Gate - Track 1"));
    TrackSet tracks;
    db.GetTracksOfCamera(tracks, CameraId(recorder.path, 1, CameraId::typeVideo, 0));
    // Asking for a camera brings its backup track along with the ordinary one, so whatever works
    // on a camera's tracks reaches both.
    EXPECT_EQ(tracks, (TrackSet{1, 65537}));
    EXPECT_EQ(db.TracksOfCameras({CameraId(recorder.path, 2, CameraId::typeVideo, 0)}), TrackSet{2});
    QString path;
    db.GetTrackDevicePath(path, 3);
    EXPECT_EQ(path, recorder.path);
}

} // namespace
