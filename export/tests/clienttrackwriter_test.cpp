// The client-side track writer over the SDK's own media-file writer: a track of a generated
// archive (opened through the archive plug-in, as the viewer opens .qzt files) exported into
// each format, with the pictures the file holds compared with ffmpeg's digests of the same
// encoded pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <optional>
#include <tuple>

#include "export/clienttrackwriter.h"
#include "export/recorder.h"
#include "export/recorderenv.h"
#include "export/trackwriters.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "playback/consumer.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/plugin.h"
#include "tarnix/time64.h"
#include "testsupport/decodeddigests.h"
#include "testsupport/encoderlayer.h"
#include "testsupport/player/archive.h"
#include "testsupport/plugins.h"
#include "testsupport/program.h"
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
    // The aspect code the file's database recorded for the track, whatever the system model
    // keeps (it knows no device of an opened file).
    EXPECT_EQ(StoppingWriter::s_url, url + QStringLiteral("?aspect=%1").arg(sources.database->GetTrackAspect(1)));
}

// ---- Manual recordings of a live camera ---------------------------------------------------

const QString kEncoderHost = QStringLiteral("10.5.9.1");
const QString kEncoderUrl = QStringLiteral("tcp://") + kEncoderHost;

// The recorder's settings and clock: a folder of the test's, the quota, delete oldest, and a
// clock the test may move on.
struct RecordingEnvironment final : RecorderEnvironment {
    QString folder;
    int quota = 0;
    bool deleteOldest = false;
    std::chrono::minutes ahead{0};
    std::optional<int> DeviceKind(const CameraId&) override { return 5; } // an encoder's, no recorder's
    QString RecordingFolder() override { return folder; }
    int RecordingQuota() override { return quota; }
    bool DeleteOldestRecordings() override { return deleteOldest; }
    QString VideoInputName(const CameraId&) override { return QStringLiteral("Gate"); }
    void ReleaseMediaFile(const QString&) override {}
    bool IsRemovableVolume(const QString&) override { return false; }
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now() + ahead; }
};

struct EncoderSources final : ITrackWriterSources {
    CDevice* device = nullptr;
    // The system model's name and aspect of the device's cameras; none: the model does not know
    // the device.
    std::optional<std::pair<QString, int>> model;
    mediadb::ISDKMediaDatabase* GetDatabase(const CameraId&) override { return nullptr; }
    CDevice* GetConnectedDevice(const CameraId& camera) override
    {
        return device && camera.DeviceText() == device->GetPath() ? device : nullptr;
    }
    bool GetModelCamera(const CameraId&, QString& name, int& aspect) override
    {
        if (!model)
            return false;
        std::tie(name, aspect) = *model;
        return true;
    }
};

struct JobObserver final : ISDKMediaFileWriterEvents {
    int lastValue = -1;
    std::vector<int> statuses;
    void OnProgress(ISDKMediaFileWriter*, int value, int64_t, const COleDateTime&) override { lastValue = value; }
    void OnStatus(ISDKMediaFileWriter*, int status) override { statuses.push_back(status); }
    bool Ended() const { return !statuses.empty() && IsFinalWriterStatus(statuses.back()); }
};

// What ffprobe makes of a file's first video stream: its codec, or empty when it cannot read it.
QString ProbedCodec(const QString& file)
{
    const vt::testing::ProgramRun probe = vt::testing::RunProgram(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), file});
    if (probe.exitCode != 0)
        return {};
    return QString::fromLatin1(probe.output).trimmed();
}

enum class Ending { Tile, TimeLimit, QuotaFull, QuotaOldestDeleted, Disconnected };

struct EndingCase {
    const char* name;
    Ending ending;
    int status; // the job's final status
    bool oldKept; // the older recording in the folder is still there
};

// A simulated encoder whose camera "Gate" streams the media fixture's clip live, connected as the
// program's device layer connects one, recorded through the program's recorder.
class LiveRecording : public ::testing::TestWithParam<EndingCase> {
protected:
    LiveRecording() : record(nullptr, CUri(kEncoderUrl), QStringLiteral("enc"), QStringLiteral("Encoder"), {}, 22) {}

    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        TNX::Net::VideoInputSpec gate;
        gate.name = QStringLiteral("Gate");
        gate.archive = Media("clip.qzt");
        TNX::Net::AddDevice(kEncoderHost, vt::testing::EncoderSpec({gate}));
        vt::testing::InstallEncoderLayer([](const QString&, int, int) -> std::optional<std::vector<std::uint32_t>> {
            return std::vector<std::uint32_t>{};
        });

        device = std::make_unique<CDevice>(record);
        ASSERT_NO_FATAL_FAILURE(vt::testing::ConnectEncoder(*device, kEncoderUrl));
        ASSERT_NO_FATAL_FAILURE(vt::testing::WaitForPortFunctions(*device, 1));
        sources.device = device.get();
        SetTrackWriterSources(&sources);

        env.folder = dir.filePath(QStringLiteral("recordings"));
        ASSERT_TRUE(QDir().mkpath(env.folder));
        SetRecorderEnvironment(&env);
        recorder.reset(CreateRecorder());
        camera = CameraId(record.GetPath(), 1, CameraId::typeVideo, 0);
    }
    void TearDown() override
    {
        if (writer) {
            writer->DetachObserver(&job);
            writer->Release();
        }
        recorder.reset();
        vt::testing::PumpPending();
        SetRecorderEnvironment(nullptr);
        SetTrackWriterSources(nullptr);
        device.reset();
        vt::testing::RemoveEncoderLayer();
        TNX::Net::ClearDevices();
    }

    // A finished recording of this program's naming, older than any the test makes, of the size.
    QString PlaceOldRecording(std::int64_t bytes)
    {
        const QString path = env.folder + QStringLiteral("/20200101T000000-Gate-old-1.mp4");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(bytes)); // sparse: the quota counts sizes, not blocks
        file.close();
        QFile ind(env.folder + QStringLiteral("/20200101T000000-Gate-old-1.ind"));
        EXPECT_TRUE(ind.open(QIODevice::WriteOnly));
        return path;
    }

    // The recordings the job wrote (not the placed one).
    QStringList Written() const
    {
        QStringList out = QDir(env.folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        out.removeAll(QStringLiteral("20200101T000000-Gate-old-1.mp4"));
        return out;
    }

    QTemporaryDir dir;
    CSystemDevice record;
    std::unique_ptr<CDevice> device;
    EncoderSources sources;
    RecordingEnvironment env;
    std::unique_ptr<IRecorder> recorder;
    CameraId camera;
    ISDKMediaFileWriter* writer = nullptr;
    JobObserver job;
};

// An export of a live camera's range names its stream by the system model and gives the model's
// aspect; a device the model does not know tells no aspect, and its input's own name ("Gate") is
// not the camera's name: the first track its database lists is (it lists none here).
TEST_F(LiveRecording, AnExportedLiveCameraIsNamedAndShapedByTheModelOrTellsNoAspect)
{
    const QString address = device->GetAddress();
    ASSERT_FALSE(address.isEmpty());
    QString name, url;
    sources.model = std::make_pair(QStringLiteral("Entrance"), 16);
    DescribeLiveCameraSource(*device, camera, name, url);
    EXPECT_EQ(name, QStringLiteral("Entrance"));
    EXPECT_EQ(url, address + QStringLiteral("?aspect=16"));
    sources.model.reset();
    DescribeLiveCameraSource(*device, camera, name, url);
    EXPECT_EQ(url, address) << "no aspect the model does not know";
    EXPECT_NE(name, QStringLiteral("Gate"));
    if (!device->GetMediaDatabase()) {
        EXPECT_EQ(name, QString());
    }
}

// However it ends, the recording is a file ffprobe reads whose pictures are the camera's: the
// clip's pictures one after the other from a key picture on, round the loop, as ffmpeg decodes
// the clip itself.
TEST_P(LiveRecording, WritesTheCamerasPicturesUntilItEnds)
{
    const EndingCase c = GetParam();
    const auto reference = ReferenceDigests(Media("clip.mp4"));
    ASSERT_EQ(reference.size(), 50u);
    // 1 GiB quota; the old recording leaves 200 KB of it.
    env.quota = 1;
    env.deleteOldest = c.ending == Ending::QuotaOldestDeleted;
    const bool quota = c.ending == Ending::QuotaFull || c.ending == Ending::QuotaOldestDeleted;
    const QString old = PlaceOldRecording(quota ? (std::int64_t{1} << 30) - 200 * 1024 : 1024);

    ASSERT_TRUE(recorder->StartManualRecording(camera, CameraId(), &writer));
    ASSERT_NE(writer, nullptr);
    writer->AttachObserver(&job);
    writer->Start();
    ASSERT_EQ(job.statuses, std::vector<int>{1});
    // The file begins with the camera's first picture; until it ends it is locked.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Written().size() == 1 || job.Ended(); }, 30));
    ASSERT_EQ(Written().size(), 1) << QDir(env.folder).entryList().join(u' ').toStdString();
    const QString file = env.folder + u'/' + Written().front();
    // Named by the moment, the camera, the device (a URL: its colon and slashes replaced) and
    // its number, with the job's camera mark.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}T\\d{6}-Gate-tcp___10\\.5\\.9\\.1-1_%T1\\.mp4$"))
                    .match(QFileInfo(file).fileName())
                    .hasMatch())
        << file.toStdString();
    if (!job.Ended()) {
        EXPECT_TRUE(QFile::exists(file.chopped(4) + QStringLiteral(".lck")))
            << QDir(env.folder).entryList().join(u' ').toStdString();
    }

    switch (c.ending) {
    case Ending::Tile:
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.lastValue >= 3; }, 30));
        writer->Stop(2);
        break;
    case Ending::TimeLimit:
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.lastValue >= 2; }, 30));
        env.ahead = std::chrono::minutes(10);
        break;
    case Ending::QuotaFull:
        break;
    case Ending::QuotaOldestDeleted:
        // The room made, the recording goes on.
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return !QFile::exists(old) || job.Ended(); }, 60));
        EXPECT_FALSE(job.Ended());
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.lastValue >= 3 || job.Ended(); }, 30));
        writer->Stop(2);
        break;
    case Ending::Disconnected:
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.lastValue >= 3; }, 30));
        ASSERT_TRUE(TNX::Net::FireConnectionState(kEncoderHost, TNX::creConnectionLost));
        break;
    }
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.Ended(); }, 60));
    EXPECT_EQ(job.statuses.back(), c.status);
    EXPECT_EQ(std::count_if(job.statuses.begin(), job.statuses.end(), IsFinalWriterStatus), 1);
    EXPECT_EQ(QFile::exists(old), c.oldKept);
    EXPECT_EQ(QFile::exists(env.folder + QStringLiteral("/20200101T000000-Gate-old-1.ind")), c.oldKept);
    if (c.ending == Ending::TimeLimit) {
        EXPECT_EQ(job.lastValue, 600);
    }

    // The recorder lets the job go; nothing is left locked.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return static_cast<CRecorder*>(recorder.get())->JobCount() == 0; }));
    EXPECT_TRUE(QDir(env.folder).entryList({QStringLiteral("*.lck")}, QDir::Files).isEmpty());
    ASSERT_EQ(Written().size(), 1);

    EXPECT_EQ(ProbedCodec(file), QStringLiteral("h264"));
    const auto decoded = DecodedDigests(file);
    ASSERT_FALSE(decoded.empty());
    const auto first = std::find(reference.begin(), reference.end(), decoded.front());
    ASSERT_NE(first, reference.end());
    const std::size_t at = static_cast<std::size_t>(first - reference.begin());
    EXPECT_EQ(at % 10, 0u) << "begins at picture " << at << ", no key picture"; // GOVs of ten
    std::size_t matching = 0;
    while (matching < decoded.size() && decoded[matching] == reference[(at + matching) % reference.size()])
        ++matching;
    EXPECT_EQ(matching, decoded.size()) << "picture " << matching << " is not the camera's next";
    if (c.ending != Ending::QuotaFull) {
        // Seconds of the camera's pictures at 25 a second.
        EXPECT_GE(decoded.size(), 50u);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, LiveRecording,
                         ::testing::Values(EndingCase{"StoppedByTheTile", Ending::Tile, 2, true},
                                           EndingCase{"TenMinutesPassed", Ending::TimeLimit, 3, true},
                                           EndingCase{"QuotaFullNothingDeleted", Ending::QuotaFull, 7, true},
                                           EndingCase{"QuotaOldestDeleted", Ending::QuotaOldestDeleted, 2, false},
                                           EndingCase{"CameraDisconnects", Ending::Disconnected, 5, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
