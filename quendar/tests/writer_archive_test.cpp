// The archive writer of a connected archive, obtained through the device proxy as the SDK obtains
// it: what it copies of each track over a span, how it ends (completed, cancelled, size limit,
// failure), its estimate, and a writer whose worker could not start.
#include "quendar/tests/search_fixture.h"

#include <fstream>

#include <QDir>
#include <thread>

#include <sys/stat.h>

#include "archive/qzt_archive.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"
#include "quendar/archivewriter.h"
#include "quendar/proxy.h"
#include "quendar/search/searchtools.h"
#include "quendar/tests/proxy_support.h"
#include "qztgen.h"
#include "tarnix/direct.h"
#include "tarnix/results.h"

using namespace searchtest;
using TavikADirect::IArchiveWriter;
using Events = TavikADirect::_IArchiveWriterEvents;

namespace {

struct Sampled {
    std::int64_t time;
    std::vector<std::uint8_t> payload;
    bool operator==(const Sampled&) const = default;
};

// Every sample of a track, read with the SDK's own reader.
std::vector<Sampled> ReadTrack(const QString& set, std::uint32_t track)
{
    TNX::Qzt::Reader reader;
    EXPECT_EQ(reader.Open(set), S_OK) << set.toStdString();
    std::vector<Sampled> records;
    TNX::Qzt::Sample s;
    while (reader.NextSample(track, &s) == S_OK)
        records.push_back({s.time, s.payload});
    return records;
}

// What a copy of [start, end) must hold of a track: the sample that holds the start (the last one
// at or before it) or, when the track begins later, its first; then every sample that begins
// before the end.
std::vector<Sampled> ExpectedCopy(const std::vector<Sampled>& all, std::int64_t start, std::int64_t end)
{
    std::vector<Sampled> out;
    if (all.empty() || all.back().time < start)
        return out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].time <= start)
            from = i;
    for (std::size_t i = from; i < all.size() && (all[i].time < end || (i == from && all[i].time <= start)); ++i)
        out.push_back(all[i]);
    return out;
}

std::uint64_t SetBytes(const QString& set)
{
    TNX::Qzt::Reader reader;
    if (reader.Open(set) != S_OK)
        return 0;
    std::vector<QString> files;
    reader.Files(&files);
    std::uint64_t bytes = 0;
    for (const QString& f : files) {
        struct stat st {};
        if (::stat(f.toUtf8().constData(), &st) == 0)
            bytes += static_cast<std::uint64_t>(st.st_size);
    }
    return bytes;
}

// The files of the folder whose names begin with `stem`.
QStringList FilesNamed(const QString& folder, const QString& stem)
{
    return QDir(folder).entryList({stem + QStringLiteral("*")}, QDir::Files);
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Quendar::StartLogging(QStringLiteral("Quendar"));
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        for (auto& [writer, cookie] : advised)
            AtlUnadvise(writer, vt::uuidof<Events>(), cookie);
        advised.clear();
        for (auto& p : proxies)
            p->Disconnect();
        proxies.clear();
        sink->Release();
        PumpPending();
        Quendar::StopLogging();
    }

    // A device proxy connected to the set, as the SDK connects one.
    CComPtr<TNX::IDeviceProxy> Connect(const QString& set)
    {
        CComPtr<TNX::IOpenDeviceConnect> connect;
        EXPECT_EQ(vt::CreateComInstance<Quendar::CReaderDeviceProxy>(nullptr, vt::uuidof<TNX::IOpenDeviceConnect>(),
                                                                     reinterpret_cast<void**>(&connect.p)),
                  S_OK);
        CComPtr<TNX::IDeviceProxy> proxy;
        TNX::ConnectResultEnum result{};
        CComBSTR url(QStringLiteral("file://") + set);
        EXPECT_EQ(connect->Connect(url, 0, &result, &proxy.p), S_OK);
        EXPECT_EQ(result, TNX::creInitialized);
        if (proxy)
            proxies.push_back(proxy);
        return proxy;
    }

    // The proxy's archive writer with the test's sink advised.
    CComPtr<IArchiveWriter> Writer(TNX::IDeviceProxy* proxy)
    {
        CComQIPtr<TavikADirect::IDeviceDirectControl> direct(proxy);
        CComPtr<IArchiveWriter> writer;
        EXPECT_TRUE(direct);
        if (!direct)
            return writer;
        EXPECT_EQ(direct->GetArchiveWriter(&writer.p), S_OK);
        if (writer) {
            DWORD cookie = 0;
            EXPECT_EQ(AtlAdvise(writer, static_cast<IDispatch*>(sink), vt::uuidof<Events>(), &cookie), S_OK);
            advised.emplace_back(writer, cookie);
        }
        return writer;
    }

    static LONG Status(IArchiveWriter* writer)
    {
        TavikADirect::ArchiveWriterStatusEnum status{};
        EXPECT_EQ(writer->get_Status(&status), S_OK);
        return status;
    }

    static void SetSpan(IArchiveWriter* writer, std::int64_t from, std::int64_t to)
    {
        ASSERT_EQ(writer->put_StartTime(Quendar::UnitsToDate(from)), S_OK);
        ASSERT_EQ(writer->put_EndTime(Quendar::UnitsToDate(to)), S_OK);
    }

    std::vector<LONG> Values(DISPID id)
    {
        std::vector<LONG> values;
        for (const Fired& f : sink->Events())
            if (f.id == id)
                values.push_back(f.args.at(1).lVal);
        return values;
    }

    // Pumps until the recording's last progress (100) and gives the status it ended with.
    LONG RunToEnd(IArchiveWriter* writer)
    {
        EXPECT_TRUE(PumpUntil([&] {
            const auto p = Values(Events::Dispid::RecordingProgress);
            return !p.empty() && p.back() == 100;
        }));
        return Status(writer);
    }

    // Starts the recording of `tracks` into `target` and runs it to its end.
    LONG RecordTo(IArchiveWriter* writer, const std::vector<LONG>& tracks, const QString& target)
    {
        for (LONG t : tracks)
            EXPECT_EQ(writer->AddTrack(t), S_OK) << t;
        CComBSTR name(target);
        EXPECT_EQ(writer->put_Filename(name), S_OK);
        EXPECT_EQ(writer->StartRecording(), S_OK);
        return RunToEnd(writer);
    }

    // The authenticity check of the set through a proxy of its own; the final status.
    LONG Authenticate(const QString& set)
    {
        CComPtr<TNX::IDeviceProxy> proxy = Connect(set);
        CComPtr<TNX::IMediaDatabase> db;
        EXPECT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
        EventSink* dbSink = new EventSink(vt::uuidof<TNX::_IMediaDatabaseEvents>());
        DWORD cookie = 0;
        EXPECT_EQ(AtlAdvise(db, static_cast<IDispatch*>(dbSink), vt::uuidof<TNX::_IMediaDatabaseEvents>(), &cookie),
                  S_OK);
        LONG id = -1;
        EXPECT_EQ(db->PerformAuthentication(nullptr, nullptr, &id), S_OK);
        const auto final = [&]() -> std::optional<LONG> {
            for (const Fired& f : dbSink->Events())
                if (f.args.at(1).lVal == 100)
                    return f.args.at(2).lVal;
            return std::nullopt;
        };
        EXPECT_TRUE(PumpUntil([&] { return final().has_value(); }));
        const LONG status = final().value_or(-1);
        AtlUnadvise(db, vt::uuidof<TNX::_IMediaDatabaseEvents>(), cookie);
        dbSink->Release();
        return status;
    }

    std::vector<QString> Logged()
    {
        std::vector<QString> lines;
        for (const auto& e : logging.sink.Take())
            lines.push_back(e.message);
        return lines;
    }

    RuntimeFakes::LoggingClasses logging; // before logging starts
    QTemporaryDir dir;
    EventSink* sink = new EventSink(vt::uuidof<Events>());
    std::vector<std::pair<CComPtr<IArchiveWriter>, DWORD>> advised;
    std::vector<CComPtr<TNX::IDeviceProxy>> proxies;
};

// GOVs of `seconds` each from `from` (seconds after 10:00) for `count` GOVs.
std::vector<Gov> Govs(double from, int count, double seconds)
{
    std::vector<Gov> govs;
    for (int i = 0; i < count; ++i) {
        Gov g{At(0, from + i * seconds), 0x1};
        g.length = static_cast<std::int64_t>(seconds * kSecond) - kSecond / 25;
        govs.push_back(g);
    }
    return govs;
}

// Tracks of different GOV lengths, one ending early, one starting late, one not copied.
QString WriteMixed(const QTemporaryDir& dir)
{
    return WriteSet(dir, QStringLiteral("mixed.qzt"),
                    {
                        {1, QStringLiteral("Every second"), Govs(0, 30, 1)},
                        {2, QStringLiteral("Every two seconds"), Govs(0, 15, 2)},
                        {3, QStringLiteral("Ends early"), Govs(0, 8, 1)},
                        {4, QStringLiteral("Not copied"), Govs(0, 30, 1)},
                        {7, QStringLiteral("Starts late"), Govs(12.5, 10, 1)},
                        {9, QStringLiteral("Starts before the one above"), Govs(1.5, 20, 1)},
                    });
}

TEST_F(WriterTest, AFreshWriterHasItsDefaultsAndRefusesWhatItCannotTake)
{
    const QString source = WriteMixed(dir);
    CComPtr<IArchiveWriter> writer = Writer(Connect(source));
    ASSERT_TRUE(writer);
    EXPECT_EQ(Status(writer), TavikADirect::awsInitialized);
    DATE start = 0, end = 0;
    LONG size = 0;
    EXPECT_EQ(writer->get_StartTime(&start), S_OK);
    EXPECT_EQ(writer->get_EndTime(&end), S_OK);
    EXPECT_EQ(writer->get_MaxFileSize(&size), S_OK);
    EXPECT_EQ(start, -36522.0);
    EXPECT_EQ(end, 73051.0);
    EXPECT_EQ(size, 5242880);
    CComBSTR name;
    EXPECT_EQ(writer->get_Filename(&name), S_OK);
    EXPECT_EQ(name.ToQString(), QString());

    const std::pair<LONG, HRESULT> sizes[] = {
        {0, E_INVALIDARG}, {0x500001, E_INVALIDARG}, {-1, E_INVALIDARG}, {1, S_OK}, {0x500000, S_OK}};
    LONG kept = 5242880;
    for (const auto& [value, hr] : sizes) {
        EXPECT_EQ(writer->put_MaxFileSize(value), hr) << value;
        if (hr == S_OK)
            kept = value;
        EXPECT_EQ(writer->get_MaxFileSize(&size), S_OK);
        EXPECT_EQ(size, kept) << value;
    }
    EXPECT_EQ(writer->AddTrack(5), E_INVALIDARG); // the source has no track 5
    EXPECT_EQ(writer->get_StartTime(nullptr), E_INVALIDARG);
    EXPECT_EQ(writer->get_Status(nullptr), E_INVALIDARG);
    EXPECT_EQ(writer->get_Filename(nullptr), E_INVALIDARG);
    EXPECT_EQ(writer->Cancel(), S_OK); // nothing runs: no effect
    EXPECT_EQ(Status(writer), TavikADirect::awsInitialized);

    // The dispatch side answers by name.
    const CComVariant status = proxytest::PropertyOf(writer, u"status");
    EXPECT_EQ(status.vt, VT_I4);
    EXPECT_EQ(status.lVal, TavikADirect::awsInitialized);
    const CComVariant from = proxytest::PropertyOf(writer, u"StartTime");
    EXPECT_EQ(from.vt, VT_DATE);
    EXPECT_EQ(from.date, -36522.0);
    EXPECT_EQ(proxytest::PropertyOf(writer, u"MaxFileSize").lVal, 0x500000);
}

TEST_F(WriterTest, EachTrackIsCopiedOverTheSpanFromItsOwnStartWhateverTheOthersDo)
{
    const QString source = WriteMixed(dir);
    struct Span {
        const char* name;
        std::optional<std::int64_t> from, to; // none: the writer's default
    };
    const Span spans[] = {
        {"inside the recording", At(0, 5.5), At(0, 20)},
        {"the default span", std::nullopt, std::nullopt},
    };
    for (const Span& span : spans) {
        SCOPED_TRACE(span.name);
        sink->Clear();
        CComPtr<IArchiveWriter> writer = Writer(Connect(source));
        ASSERT_TRUE(writer);
        if (span.from)
            SetSpan(writer, *span.from, *span.to);
        const std::int64_t from = span.from.value_or(std::numeric_limits<std::int64_t>::min());
        const std::int64_t to = span.to.value_or(std::numeric_limits<std::int64_t>::max());
        // Added out of order and twice: one entry each, copied in ascending order.
        for (LONG t : {9, 7, 2, 1, 3, 2})
            ASSERT_EQ(writer->AddTrack(t), S_OK);
        const QString target = dir.filePath(QStringLiteral("copy-%1.qzt").arg(&span - spans));
        EXPECT_EQ(RecordTo(writer, {}, target), TavikADirect::awsCompleted);

        // Every event on this thread; progress never above 99 before the one final 100.
        const auto progress = Values(Events::Dispid::RecordingProgress);
        ASSERT_FALSE(progress.empty());
        for (std::size_t i = 0; i + 1 < progress.size(); ++i)
            EXPECT_LE(progress[i], 99);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
        for (const Fired& f : sink->Events()) {
            EXPECT_EQ(f.thread, GetCurrentThreadId());
            EXPECT_TRUE(vt::IsSameObject(f.args.at(0).pdispVal, writer));
        }

        TNX::Qzt::Reader copy, original;
        ASSERT_EQ(copy.Open(target), S_OK);
        ASSERT_EQ(original.Open(source), S_OK);
        std::vector<std::uint32_t> ids;
        ASSERT_EQ(copy.TrackIds(&ids), S_OK);
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 7, 9}));
        for (const std::uint32_t id : ids) {
            TNX::Qzt::TrackInfo in, out;
            ASSERT_EQ(original.Track(id, &in), S_OK);
            ASSERT_EQ(copy.Track(id, &out), S_OK);
            EXPECT_EQ(out.name, in.name);
            const auto expected = ExpectedCopy(ReadTrack(source, id), from, to);
            const auto written = ReadTrack(target, id);
            ASSERT_FALSE(expected.empty()) << id;
            EXPECT_EQ(written.size(), expected.size()) << "track " << id;
            EXPECT_TRUE(written == expected) << "track " << id;
        }
        EXPECT_EQ(Authenticate(target), S_OK);
    }
    // Spelled out for the span inside the recording: the 2-s track runs to its last GOV before
    // the end of the span (the one that begins at the end holds only the end's own picture, which
    // an ASF or MP4 export of the span leaves out too), the short one to its own end, the late
    // one from its own start.
    const QString inside = dir.filePath(QStringLiteral("copy-0.qzt"));
    EXPECT_EQ(ReadTrack(inside, 1).front().time, At(0, 5));
    EXPECT_EQ(ReadTrack(inside, 1).back().time, At(0, 19));
    EXPECT_EQ(ReadTrack(inside, 2).back().time, At(0, 18));
    EXPECT_EQ(ReadTrack(inside, 3).back().time, At(0, 7));
    EXPECT_EQ(ReadTrack(inside, 7).front().time, At(0, 12.5));
}

TEST_F(WriterTest, AGeneratedArchiveIsCopiedWholeAndTheEstimateIsClose)
{
    const QString source = dir.filePath(QStringLiteral("generated.qzt"));
    qztgen::Options o;
    o.output = source.toStdString();
    o.tracks = 2;
    o.duration = 12;
    o.width = 176;
    o.height = 144;
    o.distinctGops = 3;
    o.gaps.push_back({7, 100, 2}); // the second track ends after 7 s
    ASSERT_EQ(qztgen::Generate(o), 0);
    CComPtr<IArchiveWriter> writer = Writer(Connect(source));
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->AddTrack(1), S_OK);
    ASSERT_EQ(writer->AddTrack(2), S_OK);

    ASSERT_EQ(writer->StartSizeEstimation(), S_OK);
    EXPECT_EQ(Status(writer), TavikADirect::awsEstimating);
    EXPECT_EQ(writer->StartSizeEstimation(), E_FAIL); // busy
    ASSERT_TRUE(PumpUntil([&] { return !Values(Events::Dispid::SizeEstimation).empty(); }));
    EXPECT_EQ(Status(writer), TavikADirect::awsCompleted);
    LONGLONG estimate = 0;
    for (const Fired& f : sink->Events())
        if (f.id == Events::Dispid::SizeEstimation)
            estimate = f.args.at(1).llVal;
    const auto estimation = Values(Events::Dispid::EstimationProgress);
    ASSERT_FALSE(estimation.empty());
    EXPECT_EQ(estimation.back(), 100);
    EXPECT_TRUE(std::is_sorted(estimation.begin(), estimation.end()));
    sink->Clear();

    const QString target = dir.filePath(QStringLiteral("whole.qzt"));
    EXPECT_EQ(RecordTo(writer, {}, target), TavikADirect::awsCompleted);
    for (std::uint32_t id : {1u, 2u}) {
        const auto all = ReadTrack(source, id);
        ASSERT_FALSE(all.empty());
        EXPECT_TRUE(ReadTrack(target, id) == all) << "track " << id;
    }
    const double written = static_cast<double>(SetBytes(target));
    EXPECT_NEAR(static_cast<double>(estimate) / written, 1.0, 0.1) << estimate << " against " << written;
    EXPECT_EQ(Authenticate(target), S_OK);

    // One track of the two over half the span: the estimate follows what is copied.
    sink->Clear();
    writer->ClearTracks();
    ASSERT_EQ(writer->AddTrack(1), S_OK);
    const std::int64_t start = o.start + 2 * kSecond, end = o.start + 8 * kSecond;
    SetSpan(writer, start, end);
    ASSERT_EQ(writer->StartSizeEstimation(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !Values(Events::Dispid::SizeEstimation).empty(); }));
    for (const Fired& f : sink->Events())
        if (f.id == Events::Dispid::SizeEstimation)
            estimate = f.args.at(1).llVal;
    sink->Clear();
    const QString part = dir.filePath(QStringLiteral("part.qzt"));
    EXPECT_EQ(RecordTo(writer, {}, part), TavikADirect::awsCompleted);
    EXPECT_TRUE(ReadTrack(part, 1) == ExpectedCopy(ReadTrack(source, 1), start, end));
    EXPECT_NEAR(static_cast<double>(estimate) / static_cast<double>(SetBytes(part)), 1.0, 0.25);
}

TEST_F(WriterTest, ACancelledRecordingKeepsWhatItWroteAndABusyWriterRefusesToStart)
{
    HeldReaderClass held;
    const QString source = WriteMixed(dir);
    CComPtr<IArchiveWriter> writer = Writer(Connect(source));
    ASSERT_TRUE(writer);
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetNextSample"; };
    ASSERT_EQ(writer->AddTrack(1), S_OK);
    const QString target = dir.filePath(QStringLiteral("cancelled.qzt"));
    CComBSTR name(target);
    ASSERT_EQ(writer->put_Filename(name), S_OK);
    ASSERT_EQ(writer->StartRecording(), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    EXPECT_EQ(Status(writer), TavikADirect::awsRecording);
    Logged();
    EXPECT_EQ(writer->StartRecording(), E_FAIL);
    EXPECT_EQ(writer->StartSizeEstimation(), E_FAIL);
    const auto lines = Logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         QStringLiteral("This Archive Writer is already busy recording/estimating")),
              2);
    EXPECT_EQ(writer->Cancel(), S_OK);
    held.gate.Release();
    EXPECT_EQ(RunToEnd(writer), TavikADirect::awsCancelled);
    const auto kept = ReadTrack(target, 1);
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), ReadTrack(source, 1).size());
    // The cancel is seen before the next sample is written: the one written before the held
    // read is all there is.
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.front() == ReadTrack(source, 1).front());

    // A finished writer starts again.
    sink->Clear();
    held.gate.holds = {};
    EXPECT_EQ(RecordTo(writer, {}, dir.filePath(QStringLiteral("again.qzt"))), TavikADirect::awsCompleted);
}

TEST_F(WriterTest, AWriterReleasedWhileRecordingStopsAndLeavesAReadableSet)
{
    HeldReaderClass held;
    const QString source = WriteMixed(dir);
    CComPtr<IArchiveWriter> writer = Writer(Connect(source));
    ASSERT_TRUE(writer);
    held.gate.holds = [](const char* op) { return std::string_view(op) == "GetNextSample"; };
    ASSERT_EQ(writer->AddTrack(2), S_OK);
    const QString target = dir.filePath(QStringLiteral("released.qzt"));
    CComBSTR name(target);
    ASSERT_EQ(writer->put_Filename(name), S_OK);
    ASSERT_EQ(writer->StartRecording(), S_OK);
    ASSERT_TRUE(held.gate.WaitUntilHeld());
    for (auto& [w, cookie] : advised)
        AtlUnadvise(w, vt::uuidof<Events>(), cookie);
    advised.clear();
    sink->Clear();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.gate.Release();
    });
    writer.Release(); // waits for the worker's current step
    release.join();
    PumpPending();
    EXPECT_FALSE(ReadTrack(target, 2).empty());
}

// How a recording that cannot complete ends: its status, no "completed", and none of its files.
TEST_F(WriterTest, ARecordingThatCannotCompleteEndsWithItsFailureAndLeavesNoFiles)
{
    const QString source = dir.filePath(QStringLiteral("big.qzt"));
    qztgen::Options o;
    o.output = source.toStdString();
    o.tracks = 2;
    o.duration = 10;
    o.width = 176;
    o.height = 144;
    o.distinctGops = 2;
    ASSERT_EQ(qztgen::Generate(o), 0);
    // A damaged sample in the middle of track 1 of a copy of the source.
    const QString damaged = dir.filePath(QStringLiteral("damaged.qzt"));
    {
        TNX::Qzt::Reader r;
        ASSERT_EQ(r.Open(source), S_OK);
        std::vector<TNX::Qzt::TrackInfo> infos;
        std::vector<vt::testing::ArchiveSample> samples;
        for (std::uint32_t id : {1u, 2u}) {
            TNX::Qzt::TrackInfo info;
            ASSERT_EQ(r.Track(id, &info), S_OK);
            infos.push_back(info);
            for (const Sampled& rec : ReadTrack(source, id))
                samples.push_back({id, rec.time, rec.payload});
        }
        ASSERT_TRUE(vt::testing::WriteArchive(damaged, infos, samples, 64 * 1024));
        std::shared_ptr<const TNX::Qzt::Archive> set;
        ASSERT_EQ(TNX::Qzt::Archive::Open(damaged, &set), S_OK);
        const TNX::Qzt::Entry e = set->EntryAt(set->TrackPosition(1), 5);
        std::fstream f(TNX::Qzt::DataFileName(damaged, e.file).toStdString(),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(e.offset + 200));
        f.put('\x5A');
    }

    struct Case {
        const char* name;
        QString source;
        LONG maxFileSize;
        LONG status;
    };
    const Case cases[] = {
        {"size limit", source, 1, TavikADirect::awsDiskFull},
        {"damaged source", damaged, 0x500000, TavikADirect::awsFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink->Clear();
        CComPtr<IArchiveWriter> writer = Writer(Connect(c.source));
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->put_MaxFileSize(c.maxFileSize), S_OK);
        const QString stem = QStringLiteral("failed-%1").arg(&c - cases);
        EXPECT_EQ(RecordTo(writer, {1, 2}, dir.filePath(stem + QStringLiteral(".qzt"))), c.status);
        EXPECT_TRUE(FilesNamed(dir.path(), stem).isEmpty()) << FilesNamed(dir.path(), stem).join(' ').toStdString();
        EXPECT_NE(Status(writer), TavikADirect::awsCompleted);
    }
}

TEST_F(WriterTest, ATargetThatCannotBeCreatedRefusesTheStart)
{
    const QString source = WriteMixed(dir);
    CComPtr<IArchiveWriter> writer = Writer(Connect(source));
    ASSERT_TRUE(writer);
    // A folder that is a plain file: nothing can be made below it, whoever runs the test.
    const QString notFolder = dir.filePath(QStringLiteral("file"));
    std::ofstream(notFolder.toStdString()) << "x";
    ASSERT_EQ(writer->AddTrack(1), S_OK);
    CComBSTR name(notFolder + QStringLiteral("/copy.qzt"));
    ASSERT_EQ(writer->put_Filename(name), S_OK);
    EXPECT_TRUE(FAILED(writer->StartRecording()));
    EXPECT_EQ(Status(writer), TavikADirect::awsInitialized);
    PumpPending();
    EXPECT_EQ(sink->Count(), 0u);
    // Nor does an empty name start anything.
    CComBSTR empty(u"");
    ASSERT_EQ(writer->put_Filename(empty), S_OK);
    EXPECT_TRUE(FAILED(writer->StartRecording()));
    EXPECT_EQ(Status(writer), TavikADirect::awsInitialized);
}

// A refusing procedure in place of the writer's window class: the worker gets no window.
LRESULT RefuseCreation(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_NCCREATE ? FALSE : 0;
}

TEST_F(WriterTest, AWriterWithoutItsWorkerRefusesToStart)
{
    const QString source = WriteMixed(dir);
    CComPtr<TNX::IDeviceProxy> proxy = Connect(source);
    const auto className = reinterpret_cast<LPCWSTR>(Quendar::kArchiveWriterWindowClass);
    UnregisterClass(className, nullptr); // made by earlier writers of the process
    WNDCLASSEX wc;
    wc.lpfnWndProc = RefuseCreation;
    wc.lpszClassName = className;
    ASSERT_NE(RegisterClassEx(&wc), 0);
    CComPtr<IArchiveWriter> writer = Writer(proxy);
    ASSERT_TRUE(writer); // handed out all the same
    EXPECT_EQ(Status(writer), TavikADirect::awsFailure);
    ASSERT_EQ(writer->AddTrack(1), S_OK);
    const QString target = dir.filePath(QStringLiteral("never.qzt"));
    CComBSTR name(target);
    ASSERT_EQ(writer->put_Filename(name), S_OK);
    EXPECT_EQ(writer->StartRecording(), E_FAIL);
    EXPECT_EQ(writer->StartSizeEstimation(), E_FAIL);
    EXPECT_EQ(Status(writer), TavikADirect::awsFailure);
    EXPECT_FALSE(QFile::exists(target));
    PumpPending();
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_NE(UnregisterClass(className, nullptr), 0);

    // With the class back, the next writer works.
    CComPtr<IArchiveWriter> next = Writer(proxy);
    ASSERT_TRUE(next);
    EXPECT_EQ(Status(next), TavikADirect::awsInitialized);
}

} // namespace
