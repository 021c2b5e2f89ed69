// Searches and the authenticity check as the viewer reaches them: the built plug-in, found by the
// SDK's device connector, connected to archives made by the test-archive generator, its media
// database asked through the SDK's interfaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QTemporaryDir>

#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "connector/plugins.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/connpoint.h"
#include "platform/system/module.h"
#include "platform/time/oledate.h"
#include "quendar/tests/e2e_support.h"
#include "qztgen.h"
#include "records/bytes.h"
#include "records/format.h"
#include "records/govrecord.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/mediadb.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "testsupport/archives.h"
#include "testsupport/fakeplugin.h"
#include "testsupport/generatedarchives.h"

using connectortest::EventSink;
using connectortest::Fired;
using connectortest::PumpUntil;
using connectortest::TempRegistry;
using e2etest::Library;

namespace {

// Runs track, event and timeline searches and the authenticity check against generated archives
// and compares the results with the layout that went in. One archive is generated for the whole
// suite and only read; tests that need a damaged one work on a copy. Each test connects, which
// yields a proxy and from it the media database. Search sessions report to one sink and the
// database to another; Run and Authenticate clear their sink, start the work, pump messages until
// progress reaches 100 and then read what was recorded. Times are compared as 100 ns counts, never
// as floating point DATEs.
constexpr std::int64_t kSecond = 10'000'000;
// 876 whole days of 864'000'000'000 units, so the recording starts at a midnight.
constexpr std::int64_t kStart = 756'864'000'000'000; // the generator's first GOV
constexpr int kGovs = 60; // one a second

// The index counts seconds, not stored GOVs: the first GOV after the gap is 25, not 20.
std::int64_t GovTime(int g)
{
    return kStart + g * kSecond;
}

// 100 ns since 2000 of a DATE, to the millisecond.
std::int64_t Units(DATE d)
{
    // 36526 is the DATE of the start of 2000. At this size a double steps by about 0.6
    // microseconds, too coarse for 100 ns, so rounding to milliseconds is what makes exact
    // comparison possible. DATE 37402.0 gives 876 days, which is kStart.
    return static_cast<std::int64_t>(std::llround((vt::DateToLinear(d) - 36526.0) * 86'400'000.0)) * 10'000;
}
DATE Date(std::int64_t units)
{
    // The inverse: kStart / 864'000'000'000 is 876, plus 36526 is 37402.0.
    return vt::LinearToDate(static_cast<double>(units) / 864'000'000'000.0 + 36526.0);
}

CComPtr<TNX::ITime64> Time(std::int64_t units)
{
    CComPtr<TNX::ITime64> t;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&t.p)),
              S_OK);
    t->put_UTC(Date(units));
    return t;
}

// The archive belongs to the suite; the registry, connection and sinks are made anew for each
// test.
class SearchingAnExport : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        // The base goes first because Archives() is used right after it; the teardown runs the
        // other way round.
        ArchiveSuite::SetUpTestSuite();
        qztgen::Options o = vt::testing::SmallSet(Archives().Options(QStringLiteral("cams.qzt")), 3, kGovs);
        o.distinctGops = 4;
        o.gaps = {{20, 5}}; // GOVs 20 to 24 are missing
        o.textEvery = 10; // a text record before GOVs 0, 10, ... (not in the gap)
        // Each span is a flag, its first GOV, the number of GOVs and, if given, one track. {0x10,
        // 2, 3} marks GOVs 2 to 4. No span touches the gap, so every flagged GOV exists.
        o.eventSpans = {
            {0x10, 2, 3}, // motion
            {0x4, 6, 1}, // contact
            {0x40, 8, 2}, // video loss
            {0x8, 30, 2}, // 20
            {0x20, 33, 1}, // 21
            {0x400, 35, 2, 2}, // 22, on the second track only
            {0x200, 40, 3}, // 23
        };
        ASSERT_TRUE(Archives().Generate(o));
        s_archive = new QString(QString::fromStdString(o.output));
    }
    static void TearDownTestSuite()
    {
        // If generating failed, the pointer is still null and the delete does nothing.
        delete s_archive;
        ArchiveSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        ASSERT_EQ(library.Call("DllRegisterServer"), S_OK);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
    }
    void TearDown() override
    {
        // Sessions are unadvised and released before the database and the connection they came
        // from, and all of that before the sinks are released.
        for (auto& [session, cookie] : advised)
            AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        advised.clear();
        // Null when the test never got as far as a database.
        if (db)
            AtlUnadvise(db, vt::uuidof<TNX::_IMediaDatabaseEvents>(), dbCookie);
        db.Release();
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        connector.Release();
        sink->Release();
        dbSink->Release();
        // Delivers what is still posted to this thread while the plug-in's core is running.
        connectortest::PumpPending();
        TNX::ShutdownPluginCores();
        CoFreeUnusedLibraries();
    }

    // Connects the archive and takes its media database.
    void Connect(const QString& archive)
    {
        // A test may connect several times. The old advise is undone while its database is still
        // held, and both pointers are emptied because the calls below write into them without
        // releasing.
        if (db)
            AtlUnadvise(db, vt::uuidof<TNX::_IMediaDatabaseEvents>(), dbCookie);
        db.Release();
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        CComBSTR url(QStringLiteral("file://") + archive), progId(u"Yra.TavikAFile.DeviceProxy");
        ASSERT_EQ(connector->Connect(url, progId, &proxy.p), S_OK);
        ASSERT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
        ASSERT_TRUE(db);
        ASSERT_EQ(AtlAdvise(db, static_cast<IDispatch*>(dbSink), vt::uuidof<TNX::_IMediaDatabaseEvents>(), &dbCookie),
                  S_OK);
    }

    CComPtr<TNX::ISearchSession> Session(TNX::SearchTypeEnum type)
    {
        CComPtr<TNX::ISearchSession> s;
        EXPECT_EQ(db->CreateSearchSession(type, &s.p), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(AtlAdvise(s, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie), S_OK);
        // Keeps the session alive until TearDown, which needs it together with its cookie to
        // unadvise.
        advised.emplace_back(s, cookie);
        return s;
    }
    // Runs the session and gives its results (the objects of the events of `dispid`).
    std::vector<CComPtr<IDispatch>> Run(TNX::ISearchSession* s, DISPID dispid)
    {
        // All sessions share this sink, so a 100 left by an earlier search would end the wait at
        // once. For the same reason only one session may run at a time.
        sink->Clear();
        EXPECT_EQ(s->Start(60000), S_OK);
        EXPECT_TRUE(PumpUntil([&] {
            // Progress 100 ends the wait, and results are collected right after it, so a result
            // delivered later would be missed.
            for (const Fired& f : sink->Events())
                if (f.id == TNX::_ISearchSessionEvents::Dispid::Progress && f.args.at(0).lVal == 100)
                    return true;
            return false;
        }));
        VARIANT_BOOL complete = VARIANT_FALSE;
        s->get_IsComplete(&complete);
        EXPECT_EQ(complete, VARIANT_TRUE);
        std::vector<CComPtr<IDispatch>> results;
        // The pointers take their own references, so the results stay valid when the next run
        // clears the sink.
        for (const Fired& f : sink->Events())
            if (f.id == dispid)
                results.emplace_back(f.args.at(1).pdispVal);
        return results;
    }
    // The final status of an authenticity check of the connected archive.
    LONG Authenticate()
    {
        dbSink->Clear();
        LONG id = -1;
        EXPECT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
        // Starts at -1 so that a check that never finishes cannot pass for S_OK.
        LONG status = -1;
        EXPECT_TRUE(PumpUntil([&] {
            // Argument 1 is the percentage and argument 2 the status; the status of an event below
            // 100 is passed over as not final.
            for (const Fired& f : dbSink->Events())
                if (f.args.at(1).lVal == 100) {
                    status = f.args.at(2).lVal;
                    return true;
                }
            return false;
        }));
        return status;
    }

    static QString* s_archive;
    TempRegistry registry;
    Library library;
    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IDeviceProxy> proxy;
    CComPtr<TNX::IMediaDatabase> db;
    EventSink* sink = new EventSink(vt::uuidof<TNX::_ISearchSessionEvents>());
    EventSink* dbSink = new EventSink(vt::uuidof<TNX::_IMediaDatabaseEvents>());
    DWORD dbCookie = 0;
    std::vector<std::pair<CComPtr<TNX::ISearchSession>, DWORD>> advised;
};
QString* SearchingAnExport::s_archive = nullptr;

TEST_F(SearchingAnExport, TheTrackSearchFindsEveryTrackWithItsNameAndRange)
{
    Connect(*s_archive);
    const auto found = Run(Session(TNX::steTrack), TNX::_ISearchSessionEvents::Dispid::TrackAvailable);
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        CComQIPtr<TNX::ITrack> track(found[i].p);
        LONG id = 0;
        CComBSTR name, url;
        ASSERT_EQ(track->get_TrackID(&id), S_OK);
        // Also fixes the order: result 0 has to be track 1.
        EXPECT_EQ(id, static_cast<LONG>(i + 1));
        ASSERT_EQ(track->get_Name(&name), S_OK);
        EXPECT_EQ(name.ToQString(), QStringLiteral("Camera %1").arg(id));
        ASSERT_EQ(track->get_SourceURL(&url), S_OK);
        EXPECT_EQ(url.ToQString(), QStringLiteral("synthetic://camera/%1").arg(id));
        CComPtr<TNX::ITime64> start, end;
        DATE from = 0, to = 0;
        ASSERT_EQ(track->get_StartTime(&start.p), S_OK);
        ASSERT_EQ(track->get_EndTime(&end.p), S_OK);
        start->get_UTC(&from);
        end->get_UTC(&to);
        EXPECT_EQ(Units(from), GovTime(0));
        // GOV 59 starts at 59 s and 4 * 10'000'000 / 5 adds 0.8 s. The track ends at 59.8 s, the
        // time of its last frame, not at 60 s.
        EXPECT_EQ(Units(to), GovTime(kGovs - 1) + 4 * kSecond / 5); // the last frame of the last GOV
    }
}

// A copy cut short (its data file ends inside the last record): the track whose last record
// cannot be read ends at that record's time, the others where they did; none is without an end.
TEST_F(SearchingAnExport, AnExportCutShortEndsItsTracksWhereTheIndexPutsTheirLastRecord)
{
    QTemporaryDir dir;
    const QFileInfo source(*s_archive);
    // The set's files share a base name, so the pattern takes the index file and its data files
    // together.
    for (const QFileInfo& f : source.dir().entryInfoList({source.completeBaseName() + QStringLiteral(".*")}))
        ASSERT_TRUE(QFile::copy(f.filePath(), dir.filePath(f.fileName()))) << f.fileName().toStdString();
    QFile data(dir.filePath(source.completeBaseName() + QStringLiteral(".001.qzd")));
    ASSERT_TRUE(data.exists());
    // One byte is enough to make the last record unreadable, and it belongs to a single track. The
    // test relies on that record lying in the first data file.
    ASSERT_TRUE(data.resize(data.size() - 1));

    Connect(dir.filePath(source.fileName()));
    const auto found = Run(Session(TNX::steTrack), TNX::_ISearchSessionEvents::Dispid::TrackAvailable);
    ASSERT_EQ(found.size(), 3u);
    int cut = 0;
    for (const auto& object : found) {
        CComQIPtr<TNX::ITrack> track(object.p);
        CComPtr<TNX::ITime64> end;
        ASSERT_EQ(track->get_EndTime(&end.p), S_OK);
        DATE to = 0;
        end->get_UTC(&to);
        // The cut track falls back to the start of GOV 59, at 59 s; the frame times inside that
        // record can no longer be read.
        if (Units(to) == GovTime(kGovs - 1))
            ++cut;
        else
            EXPECT_EQ(Units(to), GovTime(kGovs - 1) + 4 * kSecond / 5);
    }
    EXPECT_EQ(cut, 1) << "the one track whose last record was cut";
}

TEST_F(SearchingAnExport, TheEventSearchFindsTheFlaggedGovs)
{
    Connect(*s_archive);
    struct Span {
        LONG type;
        int first, last;
        QString text;
        // Text is left out of the order but not of the equality: type and range already tell the
        // expected spans apart, and a wrong text still fails.
        bool operator<(const Span& o) const { return std::tie(type, first, last) < std::tie(o.type, o.first, o.last); }
        bool operator==(const Span&) const = default;
    };
    std::map<LONG, std::vector<Span>> found;
    for (const auto& object : Run(Session(TNX::steEvent), TNX::_ISearchSessionEvents::Dispid::ResultAvailable)) {
        CComQIPtr<TNX::ISearchResult> r(object.p);
        LONG track = 0, type = 0;
        CComPtr<TNX::ITime64> start, end;
        CComBSTR text;
        DATE from = 0, to = 0;
        r->get_TrackID(&track);
        r->get_EventType(&type);
        r->get_StartTime(&start.p);
        r->get_EndTime(&end.p);
        r->get_Text(&text);
        start->get_UTC(&from);
        end->get_UTC(&to);
        // The division drops the fraction, so an end at any frame of a GOV gives that GOV: 4.8 s
        // after the start becomes 4.
        found[track].push_back({type, static_cast<int>((Units(from) - kStart) / kSecond),
                                static_cast<int>((Units(to) - kStart) / kSecond), text.ToQString()});
    }
    const QString alarm = QStringLiteral("Alarm"), trigger = QStringLiteral("Trigger");
    for (LONG track = 1; track <= 3; ++track) {
        SCOPED_TRACE(track);
        // Recorded video runs over the gap: a gap is no GOV, so it does not end a span.
        std::vector<Span> expected = {{6, 0, kGovs - 1, {}}, {4, 2, 4, alarm},      {1, 6, 6, alarm},   {8, 8, 9, {}},
                                      {20, 30, 31, trigger}, {21, 33, 33, trigger}, {23, 40, 42, alarm}};
        if (track == 2)
            expected.push_back({22, 35, 36, trigger});
        // Both lists are sorted, since the order in which spans are delivered is not part of this
        // test.
        std::sort(expected.begin(), expected.end());
        std::vector<Span> got = found[track];
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), expected.size());
        // Stops at the shorter list, so a wrong count is reported above without reading past an
        // end.
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
            EXPECT_EQ(got[i], expected[i])
                << "type " << got[i].type << " " << got[i].first << ".." << got[i].last << " / " << expected[i].type
                << " " << expected[i].first << ".." << expected[i].last;
        }
    }
}

TEST_F(SearchingAnExport, TheTimelineShowsRecordingsEventsAndTheGap)
{
    Connect(*s_archive);
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTimeline);
    ASSERT_EQ(s->put_StartTimeFilter(Time(kStart)), S_OK);
    // Sixty seconds at a granularity of 1 make the 60 columns expected below.
    ASSERT_EQ(s->put_EndTimeFilter(Time(kStart + kGovs * kSecond)), S_OK);
    ASSERT_EQ(s->put_TimelineGranularity(1), S_OK);
    // Each filter gives every track one row, in the order added: recordings, then motion. Three
    // tracks make 6 rows.
    ASSERT_EQ(s->AddEventFilter(6), S_OK);
    ASSERT_EQ(s->AddEventFilter(4), S_OK);
    const auto delivered = Run(s, TNX::_ISearchSessionEvents::Dispid::TimelineAvailable);
    ASSERT_FALSE(delivered.empty());
    // More than one timeline may be delivered; the last one is judged.
    CComQIPtr<TNX::ITimeline> timeline(delivered.back().p);
    LONG rows = 0, cols = 0;
    timeline->get_RowCount(&rows);
    timeline->get_ColCount(&cols);
    ASSERT_EQ(rows, 6);
    ASSERT_EQ(cols, kGovs);
    for (LONG track = 0; track < 3; ++track) {
        std::string recorded, motion;
        for (LONG c = 1; c <= cols; ++c) {
            VARIANT_BOOL v = VARIANT_FALSE;
            // Rows and columns count from 1. Track index 2 has its recordings in row 5 and its
            // motion in row 6.
            timeline->GetCell(1 + 2 * track, c, &v);
            recorded += v == VARIANT_TRUE ? '#' : '.';
            timeline->GetCell(2 + 2 * track, c, &v);
            motion += v == VARIANT_TRUE ? '#' : '.';
        }
        // Column k is second k - 1: GOVs 20 to 24 are missing.
        EXPECT_EQ(recorded, std::string(20, '#') + std::string(5, '.') + std::string(35, '#')) << track;
        // GOVs 2 to 4 are columns 3 to 5: two dots, three marks and 55 dots make 60.
        EXPECT_EQ(motion, std::string("..###") + std::string(55, '.')) << track;
    }
}

// ---- Authenticity

struct Location {
    std::uint32_t track;
    std::size_t sample; // in the track's time order
    // Counted from the start of the record, so its GOV header is included.
    std::uint64_t offset; // in the sample's record
};

// The sample of a track whose record satisfies `want`, and its record.
std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>> FindRecord(
    const QString& archive, std::uint32_t track, const std::function<bool(const std::vector<std::uint8_t>&)>& want)
{
    TNX::Qzt::Reader reader;
    EXPECT_EQ(reader.Open(archive), S_OK);
    TNX::Qzt::Sample s;
    // Only this track's samples are counted, from 0, which is how Location and EntryAt number
    // them. Any result but S_OK ends the walk, so no match and a failed read both give nullopt.
    for (std::size_t i = 0; reader.NextSample(track, &s) == S_OK; ++i)
        if (want(s.payload))
            return std::make_pair(i, s.payload);
    return std::nullopt;
}

// The offset in the record of the middle byte of its first unit's payload.
std::uint64_t FirstPayloadByte(const std::vector<std::uint8_t>& r)
{
    // Units begin after the fixed GOV header, so the walker is given only the rest of the record.
    Quendar::UnitWalker walker(r.data() + Quendar::Format::kGovHeaderLength,
                               r.size() - Quendar::Format::kGovHeaderLength);
    Quendar::UnitView unit;
    EXPECT_EQ(walker.Next(&unit), S_OK);
    EXPECT_GT(unit.payloadLength, 8u);
    // The unit points into r, so the difference is an offset in the record. A payload of 50 bytes
    // at offset 100 would give 125.
    return static_cast<std::uint64_t>(unit.payload - r.data()) + unit.payloadLength / 2;
}

bool IsTextRecord(const std::vector<std::uint8_t>& r)
{
    return Quendar::Bytes::LoadLe32(r.data() + Quendar::Format::kGovOffFlags) & Quendar::Format::kGovFlagText;
}

// Copies the set through its reader and writer, with one byte of one record changed: the
// container is consistent, only the records can tell.
QString Forge(const QString& from, const QString& to, const Location& at)
{
    EXPECT_TRUE(vt::testing::ChangedCopy(from, to, at.track, at.sample, at.offset));
    return to;
}

// The same byte changed in place, in the data file: the container's own check sees it.
QString Flip(const QString& from, const QString& to, const Location& at)
{
    // QFile::copy refuses to overwrite, so each call needs a target name not used before.
    EXPECT_TRUE(QFile::copy(from, to));
    std::shared_ptr<const TNX::Qzt::Archive> set;
    EXPECT_EQ(TNX::Qzt::Archive::Open(from, &set), S_OK);
    for (std::uint32_t n = 1; n <= set->DataFileCount(); ++n)
        EXPECT_TRUE(QFile::copy(TNX::Qzt::DataFileName(from, n), TNX::Qzt::DataFileName(to, n)));
    // EntryAt takes the track's position in the set, not its ID, hence the lookup. The source's
    // index serves for the copy because both have the same layout.
    const TNX::Qzt::Entry e = set->EntryAt(set->TrackPosition(at.track), at.sample);
    const QString data = TNX::Qzt::DataFileName(to, e.file);
    const int fd = ::open(data.toLocal8Bit().constData(), O_RDWR);
    EXPECT_GE(fd, 0);
    std::uint8_t byte = 0;
    // The entry's offset is where the block starts; 32 bytes of block header come before the
    // record. Byte 10 of the record is at e.offset + 42.
    const off_t where = static_cast<off_t>(e.offset + 32 + at.offset); // past the block header
    EXPECT_EQ(::pread(fd, &byte, 1, where), 1);
    // Flipping a bit always changes the byte, whatever it held; writing a fixed value might not.
    byte ^= 0x01;
    EXPECT_EQ(::pwrite(fd, &byte, 1, where), 1);
    ::close(fd);
    return to;
}

// The counterpart of the next test: it shows that a failure there comes from the changed byte and
// not from the archive itself.
TEST_F(SearchingAnExport, AnUntouchedArchiveIsAuthentic)
{
    Connect(*s_archive);
    EXPECT_EQ(Authenticate(), S_OK);
}

TEST_F(SearchingAnExport, OneChangedByteOfAVideoPayloadAGovHeaderOrATextUnitIsFound)
{
    using Record = std::vector<std::uint8_t>;
    // Text and video records share a track, so the kind has to be asked for; sample 0 may be
    // either.
    const auto video = FindRecord(*s_archive, 2, [](const Record& r) { return !IsTextRecord(r); });
    const auto text = FindRecord(*s_archive, 3, IsTextRecord);
    ASSERT_TRUE(video && text);
    const struct {
        const char* what;
        Location at;
    } cases[] = {
        {"video payload", {2, video->first, FirstPayloadByte(video->second)}},
        {"GOV header", {2, video->first, Quendar::Format::kGovOffName + 2}},
        {"text unit", {3, text->first, FirstPayloadByte(text->second)}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each change is tried with the container rewritten around it and with the container left
        // stale; both must end in the same status.
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", forged"));
            // The counter runs over both loops, giving six different names, as the copies require.
            const QString to = Archives().Path(QStringLiteral("changed%1.qzt").arg(++n));
            Connect(inPlace ? Flip(*s_archive, to, c.at) : Forge(*s_archive, to, c.at));
            EXPECT_EQ(Authenticate(), TNX::hrAuthenticationFailed);
        }
    }
}

} // namespace
