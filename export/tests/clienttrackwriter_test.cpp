// The client-side track writer over the SDK's own media-file writer: a track of a generated
// archive (opened through the archive plug-in, as the viewer opens .qzt files) exported into
// each format, with the pictures the file holds compared with ffmpeg's digests of the same
// encoded pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "export/clienttrackwriter.h"
#include "export/trackwriters.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "playback/consumer.h"
#include "tarnix/time64.h"
#include "testsupport/decodeddigests.h"
#include "testsupport/player/archive.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

namespace {

using vt::testing::DecodedDigests;

constexpr double kDay = 86400.0;

QString Media(const char* name)
{
    return QStringLiteral(TARNIX_TEST_MEDIA "/") + QString::fromLatin1(name);
}

// ffmpeg's digests of a media file's pictures, as the media fixture wrote them beside it.
std::vector<std::string> ReferenceDigests(const QString& file)
{
    std::vector<std::string> out;
    QFile f(file + QStringLiteral(".v0.framemd5"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (!line.startsWith('#') && fields.size() >= 6)
            out.push_back(fields[5].trimmed().toStdString());
    }
    return out;
}

struct Observer final : ISDKTrackWriterEvents {
    struct Progress {
        int total, elapsed;
        int64_t kilobytes;
        DATE time;
        int errors;
    };
    std::vector<Progress> progress;
    std::vector<int> stops;
    void OnProgress(ISDKTrackWriter*, int total, int elapsed, int64_t kilobytes, IUnknown* time, int errors) override
    {
        DATE t = 0;
        CComPtr<TNX::ITime64> time64;
        if (time && SUCCEEDED(time->QueryInterface(vt::uuidof<TNX::ITime64>(), reinterpret_cast<void**>(&time64.p))))
            time64->get_UTC(&t);
        progress.push_back({total, elapsed, kilobytes, t, errors});
    }
    void OnTrackProgress(ISDKTrackWriter*, int) override {}
    void OnStopped(ISDKTrackWriter*, int reason) override { stops.push_back(reason); }
};

// The opened archive stands for the facade's databases.
struct ArchiveSources final : ITrackWriterSources {
    mediadb::ISDKMediaDatabase* database = nullptr;
    mediadb::ISDKMediaDatabase* GetDatabase(const CameraId& camera) override
    {
        return database && camera.DeviceText() == database->GetUrl() ? database : nullptr;
    }
    CDevice* GetConnectedDevice(const CameraId&) override { return nullptr; }
};

class ClientTrackWriter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY)); }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        archive.Open(Media("clip.qzt"));
        ASSERT_TRUE(archive.db);
        sources.database = archive.db.get();
        SetTrackWriterSources(&sources);
        start = archive.db->GetTrackStart(1);
        ASSERT_GT(start, 0);
    }
    void TearDown() override
    {
        SetTrackWriterSources(nullptr);
        archive.Close();
    }
    CameraId Track(int t) const
    {
        return CameraId(archive.db->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0);
    }
    QString Out(const QString& name) const { return dir.filePath(name); }

    static HRESULT s_registered;
    playertest::OpenedArchive archive;
    ArchiveSources sources;
    QTemporaryDir dir;
    DATE start = 0;
};
HRESULT ClientTrackWriter::s_registered = E_FAIL;

struct FormatCase {
    int format;
    const char* media;
    const char* side;
    int reported; // GetFormat
};

class ClientTrackWriterFormats : public ClientTrackWriter, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ClientTrackWriterFormats, ExportsTheTrackRangeIntoTheFormatsFile)
{
    const FormatCase c = GetParam();
    const auto reference = ReferenceDigests(Media("clip.mp4"));
    ASSERT_EQ(reference.size(), 50u);
    std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
    ASSERT_TRUE(writer);
    Observer observer;
    writer->AttachObserver(&observer);
    ASSERT_TRUE(writer->SetFormat(c.format));
    EXPECT_EQ(writer->GetFormat(), c.reported);
    writer->SetMode(kWriterModeExport);
    writer->SetCameraId(Track(1), CameraId());
    writer->SetStartTime(start + 0.5 / kDay);
    writer->SetEndTime(start + 1.5 / kDay);
    // The job's name carries "%T" literally; the writer adds the container's extension.
    ASSERT_TRUE(writer->StartRecording(Out(QStringLiteral("Site1_%T1"))));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !observer.stops.empty(); }, 60));
    EXPECT_EQ(observer.stops, std::vector<int>{6}); // the end time reached

    const QString file = Out(QStringLiteral("Site1_%T1") + QLatin1String(c.media));
    ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFile::exists(Out(QStringLiteral("Site1_%T1") + QLatin1String(c.side))));
    const std::vector<QString> extensions = writer->GetFileExtensions();
    EXPECT_EQ(extensions, (std::vector<QString>{QLatin1String(c.media), QLatin1String(c.side)}));

    // From the key picture at 0.4 s (a GOV of ten) to the last one before 1.5 s, picture for
    // picture as ffmpeg decodes the same pictures.
    const auto decoded = DecodedDigests(file);
    EXPECT_EQ(decoded, std::vector<std::string>(reference.begin() + 10, reference.begin() + 38));

    // The SDK's progress is passed on as it came: the range's second, and the recording time.
    ASSERT_FALSE(observer.progress.empty());
    const auto& last = observer.progress.back();
    EXPECT_EQ(last.total, 1);
    EXPECT_EQ(last.elapsed, 1);
    EXPECT_EQ(last.errors, 0);
    EXPECT_EQ(last.kilobytes, QFileInfo(file).size() / 1024);
    EXPECT_NEAR((last.time - start) * kDay, 0.4 + 0.04 * (decoded.size() - 1), 0.002);
    writer->DetachObserver(&observer);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClientTrackWriterFormats,
                         ::testing::Values(FormatCase{EXPORT_FORMAT_NATIVE, ".mp4", ".ind", 0},
                                           FormatCase{EXPORT_FORMAT_ASF, ".asf", ".asx", 1},
                                           FormatCase{EXPORT_FORMAT_MP4, ".mp4", ".m3u", 0}));

TEST_F(ClientTrackWriter, ATrackWithoutAStreamDoesNotStart)
{
    std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
    Observer observer;
    writer->AttachObserver(&observer);
    ASSERT_TRUE(writer->SetFormat(EXPORT_FORMAT_MP4));
    writer->SetMode(kWriterModeExport);
    // A track of a file no database knows: there is no session to take a stream from.
    writer->SetCameraId(CameraId(QStringLiteral("/nowhere/x.qzt"), 1, CameraId::typeTrack, 0), CameraId());
    writer->SetStartTime(start);
    writer->SetEndTime(start + 1 / kDay);
    EXPECT_FALSE(writer->StartRecording(Out(QStringLiteral("none_%T1"))));
    vt::testing::PumpPending();
    EXPECT_TRUE(observer.stops.empty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    // Nor does a mode that is neither a recording nor an export.
    writer->SetMode(0);
    writer->SetCameraId(Track(1), CameraId());
    EXPECT_FALSE(writer->StartRecording(Out(QStringLiteral("mode_%T1"))));
    writer->DetachObserver(&observer);
}

TEST_F(ClientTrackWriter, AFormatTheSdkWriterRefusesIsReported)
{
    std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
    ASSERT_TRUE(writer->SetFormat(EXPORT_FORMAT_ASF));
    EXPECT_FALSE(writer->SetFormat(3));
    EXPECT_EQ(writer->GetFormat(), 1); // unchanged
    // While it records, the SDK's writer takes no other format: that is reported, not hidden.
    Observer observer;
    writer->AttachObserver(&observer);
    writer->SetMode(kWriterModeExport);
    writer->SetCameraId(Track(1), CameraId());
    writer->SetStartTime(start);
    writer->SetEndTime(start + 1 / kDay);
    ASSERT_TRUE(writer->StartRecording(Out(QStringLiteral("busy_%T1"))));
    EXPECT_FALSE(writer->SetFormat(EXPORT_FORMAT_MP4));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !observer.stops.empty(); }, 60));
    EXPECT_TRUE(QFile::exists(Out(QStringLiteral("busy_%T1.asf"))));
    writer->DetachObserver(&observer);
}

// A media-file writer that ends every recording at once with the reason it is given: it stands
// in for the SDK's writer where the test needs a stop the real one does not make with the
// track writer's settings.
class StoppingWriter : public CComObjectRootEx<CComMultiThreadModel>,
                       public TNX::IMediaFileWriter,
                       public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IMediaFileWriter, vt::Via<IDispatch, TNX::IMediaFileWriter>, IConnectionPointContainer>;
    static inline LONG s_reason = 0;
    static inline LONG s_total = 0; // of the progress it reports first
    static inline QString s_name, s_url;

    StoppingWriter() : m_events(static_cast<TNX::IMediaFileWriter*>(this), vt::uuidof<TNX::_IMediaFileWriterEvents>())
    {
        AddConnectionPoint(m_events);
    }
    void FinalRelease() { m_events.UnadviseAll(); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_FileSizeLimitKB(LONG*) override { return S_OK; }
    HRESULT put_FileSizeLimitKB(LONG) override { return S_OK; }
    HRESULT get_MaximumNumberOfFiles(LONG*) override { return S_OK; }
    HRESULT put_MaximumNumberOfFiles(LONG) override { return S_OK; }
    HRESULT get_RecordingStartTime(TNX::ITime64**) override { return E_NOTIMPL; }
    HRESULT put_RecordingStartTime(TNX::ITime64*) override { return S_OK; }
    HRESULT get_RecordingEndTime(TNX::ITime64**) override { return E_NOTIMPL; }
    HRESULT put_RecordingEndTime(TNX::ITime64*) override { return S_OK; }
    HRESULT get_FileFormat(LONG* p) override { return *p = TNX::mffMP4, S_OK; }
    HRESULT put_FileFormat(LONG) override { return S_OK; }
    HRESULT AddStream(TNX::IDataStream*, TNX::MediaTypeEnum, LONG, BSTR name, BSTR url, LONG) override
    {
        s_name = vt::FromBstr(name);
        s_url = vt::FromBstr(url);
        return S_OK;
    }
    HRESULT StartRecording(BSTR, LONG) override
    {
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(40000.5);
        CComPtr<IUnknown> unk;
        time->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk.p));
        vt::FireDispatchEvent(m_events, TNX::_IMediaFileWriterEvents::Dispid::Progress,
                              {CComVariant(s_total), CComVariant(LONG{3}), CComVariant(LONG{120}), CComVariant(unk.p),
                               CComVariant(LONG{2})});
        vt::FireDispatchEvent(m_events, TNX::_IMediaFileWriterEvents::Dispid::RecordingStopped,
                              {CComVariant(s_reason)});
        return S_OK;
    }
    HRESULT StopRecording() override { return S_OK; }

private:
    vt::ConnectionPoint<IDispatch> m_events;
};

TEST_F(ClientTrackWriter, AStopAtTheSizeLimitIsNoCompletedRecording)
{
    const vt::ClassRegistration stopping(TNX::CLSID_MediaFileWriter, [](REFIID riid, void** ppv) {
        return vt::CreateComInstance<StoppingWriter>(nullptr, riid, ppv);
    });
    // The SDK's stop reason and what the job hears.
    const std::pair<LONG, int> cases[] = {
        {TNX::rseSizeLimitReached, 7}, {TNX::rseEndTimeReached, 6}, {TNX::rseClientStoppedRecording, 0}};
    for (const auto& [reason, heard] : cases) {
        SCOPED_TRACE(reason);
        StoppingWriter::s_reason = reason;
        std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
        Observer observer;
        writer->AttachObserver(&observer);
        ASSERT_TRUE(writer->SetFormat(EXPORT_FORMAT_MP4));
        writer->SetMode(kWriterModeExport);
        writer->SetCameraId(Track(1), CameraId());
        ASSERT_TRUE(writer->StartRecording(Out(QStringLiteral("limit_%T1"))));
        EXPECT_EQ(observer.stops, std::vector<int>{heard});
        writer->DetachObserver(&observer);
    }
}

TEST_F(ClientTrackWriter, AnExportsProgressWithoutATotalIsNotPassedOn)
{
    const vt::ClassRegistration stopping(TNX::CLSID_MediaFileWriter, [](REFIID riid, void** ppv) {
        return vt::CreateComInstance<StoppingWriter>(nullptr, riid, ppv);
    });
    StoppingWriter::s_reason = TNX::rseEndTimeReached;
    for (const LONG total : {0, 5}) {
        SCOPED_TRACE(total);
        StoppingWriter::s_total = total;
        std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
        Observer observer;
        writer->AttachObserver(&observer);
        writer->SetMode(kWriterModeExport);
        writer->SetCameraId(Track(1), CameraId());
        ASSERT_TRUE(writer->StartRecording(Out(QStringLiteral("progress_%T1"))));
        if (total == 0) {
            EXPECT_TRUE(observer.progress.empty());
        } else {
            // The values as the SDK's writer gave them.
            ASSERT_EQ(observer.progress.size(), 1u);
            EXPECT_EQ(observer.progress[0].total, 5);
            EXPECT_EQ(observer.progress[0].elapsed, 3);
            EXPECT_EQ(observer.progress[0].kilobytes, 120);
            EXPECT_EQ(observer.progress[0].time, 40000.5);
            EXPECT_EQ(observer.progress[0].errors, 2);
        }
        writer->DetachObserver(&observer);
    }
}

TEST_F(ClientTrackWriter, ARecordedTracksStreamCarriesItsNameAndSourceWithTheAspect)
{
    const vt::ClassRegistration stopping(TNX::CLSID_MediaFileWriter, [](REFIID riid, void** ppv) {
        return vt::CreateComInstance<StoppingWriter>(nullptr, riid, ppv);
    });
    StoppingWriter::s_reason = TNX::rseEndTimeReached;
    StoppingWriter::s_url.clear();
    std::unique_ptr<ISDKTrackWriter> writer(CreateClientTrackWriter());
    writer->SetMode(kWriterModeExport);
    writer->SetCameraId(Track(1), CameraId());
    ASSERT_TRUE(writer->StartRecording(Out(QStringLiteral("url_%T1"))));
    QString name, url;
    archive.db->GetTrackName(name, 1);
    archive.db->GetTrackSourceUrl(url, 1);
    EXPECT_EQ(StoppingWriter::s_name, name);
    // No system here keeps an aspect for the camera: the code for none.
    EXPECT_EQ(StoppingWriter::s_url, url + QStringLiteral("?aspect=12"));
}

} // namespace
