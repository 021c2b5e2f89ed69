// The controls along a tile's bottom edge, used as a user would: the record button of a live
// camera starts and stops a manual recording through the recorder the facade holds (a scripted
// recorder here) and shows why it cannot; the bandwidth slider and check of a transcoded camera
// put the chosen bit rate on the stream; a transcoded stream lost before it connected gives way
// to its JPEG preview once the tile's two-second timer runs out. The camera is a simulated
// network device whose stream is the media fixture's clip held at one picture, so the controls'
// pixels can be compared over a known picture.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <tuple>

#include "cameotest.h"
#include "netdevice/netdevice.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/thread/thread.h"
#include "platform/ui/resource.h"
#include "platform/win32/message.h"
#include "player/cameocontrols.h"
#include "player/cameooverlays.h"
#include "player/playmode.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "testsupport/sdkfakes.h"

#include "fedtile.h"

namespace {

using namespace cameotest;

const QString kHost = QStringLiteral("10.8.0.1");
const QString kTranscoderHost = QStringLiteral("10.8.0.3");
const QString kServerHost = QStringLiteral("10.8.0.4");
// A camera of a recorder that is no recording server; a recording server (768) records by itself.
constexpr int kCameraDeviceType = 0x602;
constexpr int kRecordingServerType = 768;
constexpr int kTileWidth = 280, kTileHeight = 200;

// ---- the recorder, scripted ----

class Job final : public ISDKMediaFileWriter {
public:
    Job(const CameraId& video, const CameraId& audio) : video(video), audio(audio), cameras{video} {}
    void AttachObserver(ISDKMediaFileWriterEvents* o) override { observers.push_back(o); }
    void DetachObserver(ISDKMediaFileWriterEvents* o) override
    {
        observers.erase(std::remove(observers.begin(), observers.end(), o), observers.end());
    }
    void Start() override { ++starts; }
    // A job tells of its end while it stops, as a writer does.
    void Stop(int reason) override
    {
        stops.push_back(reason);
        Report(2);
    }
    int GetStatus() override { return status; }
    QString GetTrackFileName(const CameraId&, bool) override { return {}; }
    QString GetPath(bool) override { return {}; }
    QString GetName() override { return {}; }
    COleDateTime GetStartTime() override { return {}; }
    COleDateTime GetTrackTime(const CameraId&) override { return {}; }
    const std::vector<CameraId>& GetCameras() override { return cameras; }
    int GetMode() override { return kWriterModeManualRecording; }
    int GetFormat() override { return EXPORT_FORMAT_MP4; }
    void Report(int s)
    {
        status = s;
        const auto copy = observers;
        for (ISDKMediaFileWriterEvents* o : copy)
            o->OnStatus(this, s);
    }
    LONG References()
    {
        AddRef();
        return Release();
    }

    CameraId video, audio;
    std::vector<CameraId> cameras;
    std::vector<ISDKMediaFileWriterEvents*> observers;
    int starts = 0, status = 0;
    std::vector<int> stops;
};

// Answers as the recorder does: the room check tells every observer, a start tells them of the
// new recording; the jobs stay the recorder's until the test lets them go.
class Recorder final : public IRecorder {
public:
    ~Recorder() override
    {
        for (Job* job : jobs)
            job->Release();
    }
    void OnFileManagerChanged(int) override {}
    void AttachObserver(IRecorderEvents* o) override { observers.insert(o); }
    void DetachObserver(IRecorderEvents* o) override { observers.erase(o); }
    void StopAll() override {}
    bool CheckRecordingRoom() override
    {
        const bool allowed = room && !limitReached;
        for (IRecorderEvents* o : std::set<IRecorderEvents*>(observers))
            o->OnRecordingAllowedChanged(allowed);
        return allowed;
    }
    bool IsQuotaExhausted() override { return !room; }
    bool IsManualRecordingLimitReached() override { return limitReached; }
    bool StartManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) override
    {
        *out = nullptr;
        startsAsked.emplace_back(video, audio);
        if (!CheckRecordingRoom() || writerFails)
            return false;
        Job* job = Begin(video, audio);
        job->AddRef();
        *out = job;
        return true;
    }
    bool FindManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) override
    {
        for (Job* job : jobs)
            if (job->video == video && job->audio == audio && !IsFinalWriterStatus(job->status)) {
                job->AddRef();
                *out = job;
                return true;
            }
        *out = nullptr;
        return false;
    }
    bool AddExportJob(const std::vector<CameraPair>&, const DATE*, const DATE*, QString, int,
                      ISDKMediaFileWriter**) override
    {
        return false;
    }
    // A recording of the two cameras, started by the recorder for whoever asked.
    Job* Begin(const CameraId& video, const CameraId& audio)
    {
        auto* job = new Job(video, audio);
        jobs.push_back(job);
        for (IRecorderEvents* o : std::set<IRecorderEvents*>(observers))
            o->OnManualRecordingStarted(video, audio, job);
        return job;
    }

    std::set<IRecorderEvents*> observers;
    std::vector<Job*> jobs;
    std::vector<std::pair<CameraId, CameraId>> startsAsked;
    bool room = true, limitReached = false, writerFails = false;
};

struct Services final : IFacadeServices {
    IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    IRecorder* CreateRecorder() override { return new Recorder; }
};

// ---- the camera ----

// The device manager and the model's records, for the tile and its controllers; the recorder
// is the facade's.
using Sources = CameraSources;

// What a stream tells of the bit rate in force.
class VolumeListener final : private IDispatchEventHandler {
public:
    VolumeListener() : m_sink(this, vt::uuidof<TNX::_IDataStreamEvents>()) {}
    HRESULT Listen(IUnknown* stream) { return m_sink.Advise(stream); }
    std::vector<LONG> volumes;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        if (id == TNX::_IDataStreamEvents::Dispid::VolumeChanged)
            volumes.push_back(DispatchArgLong(args, 1));
        return S_OK;
    }
    CDispatchSink m_sink;
};

// The picture over what lay below, at the layer's alpha; the key colour shows what lay below.
QImage Composed(const QImage& below, const QImage& picture, QPoint at, int alpha)
{
    QImage out = below.copy();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            const QRgb s = picture.pixel(x, y);
            if ((s & RGB_MASK) == (guitest::Pixel(kOverlayKey) & RGB_MASK) || !out.rect().contains(p))
                continue;
            const QRgb d = out.pixel(p);
            const auto mix = [&](int sc, int dc) { return (sc * alpha + dc * (255 - alpha) + 127) / 255; };
            out.setPixel(p, qRgb(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d))));
        }
    return out;
}

// The band's black over the video at its alpha.
QImage Banded(const QImage& video, const QRect& band, int alpha)
{
    QImage black(band.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    return Composed(video, black, band.topLeft(), alpha);
}

class RecordingTile : public FedTile<Sources> {
protected:
    RecordingTile()
        : record(nullptr, CUri(QStringLiteral("fenwo://") + kHost), {}, QStringLiteral("Yard"), {}, kCameraDeviceType),
          transcoder(nullptr, CUri(QStringLiteral("fenwo://") + kTranscoderHost), {}, QStringLiteral("Hub"), {}, 0x300),
          server(nullptr, CUri(QStringLiteral("fenwo://") + kServerHost), {}, QStringLiteral("Vault"), {},
                 kRecordingServerType)
    {
        tileSize = QSize(kTileWidth, kTileHeight);
    }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        SetFacadeServices(&services);
        GetFacade()->CreateRecorder();
        recorder = dynamic_cast<Recorder*>(GetFacade()->GetRecorder());
        ASSERT_TRUE(recorder);

        ASSERT_NO_FATAL_FAILURE(OpenFeed());

        // The recorder family's adapter is the one the simulated device's protocol has.
        savedMakers = GetDeviceAdapterMakers();
        DeviceAdapterMakers makers = savedMakers;
        makers.tavikB = [](IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) {
            return CreateFenwoProxy(device, proxy);
        };
        SetDeviceAdapterMakers(makers);
        for (CSystemDevice* r : {&record, &server}) {
            r->SetItemCount(kKindVideoInput, 1);
            r->SetItemName(kKindVideoInput, 1, QStringLiteral("Gate"));
        }
        TNX::Net::DeviceSpec spec;
        spec.videoInputs = 1;
        spec.type = kCameraDeviceType;
        TNX::Net::AddDevice(kHost, spec);
        spec.type = kRecordingServerType;
        TNX::Net::AddDevice(kServerHost, spec);
        manager = ManageDevices(sources, {&record, &transcoder, &server});
        sources.input = input;
        camera = CameraId(record.GetPath(), 1, CameraId::typeVideo, 0);
        ASSERT_NO_FATAL_FAILURE(OpenTile());
    }
    void TearDown() override
    {
        FedTile::TearDown();
        DeleteFacade();
        SetFacadeServices(nullptr);
        SetDeviceAdapterMakers(savedMakers);
    }

    // The camera connected and a picture of the feed on the tile: 12, or 20 when the feed
    // already holds 12, so that a newly given stream brings a picture of its own.
    void ShowCamera(const CameraId& shown)
    {
        m_frame = m_frame == 12 ? 20 : 12;
        const int made = input->made;
        tile->SetCamera(shown);
        ISDKDeviceProxy* device = manager->FindDevice(shown.DeviceText());
        ASSERT_TRUE(device);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] { return device->GetConnectionState() == TNX::creInitialized && input->made > made; }, 20))
            << device->GetConnectionState() << " " << tile->GetMessageText().toStdString();
        feed->SetPlayMode(PlayModePause);
        feed->SetPlaybackTime(Frame(m_frame) + 0.001 * kSecond);
        ASSERT_TRUE(guitest::WaitFor([&] { return Shows(m_frame); }, std::chrono::seconds(20)));
    }
    // The camera reached through the transcoding device, which has sessions to give.
    void PlaceTranscoder()
    {
        TNX::Net::DeviceSpec spec;
        TNX::Net::AddDevice(kTranscoderHost, spec);
        record.SetManagingDevice(transcoder.GetPath());
        sources.sessions = std::make_pair(2, 4);
        sources.clip = &clip;
    }
    // A transcoded camera on its stream from the tile's own controller, at picture 12.
    // picture: wait until it shows, by which time the stream counts as connected.
    CComPtr<TNX::IDataStream> ShowTranscoded(bool picture = true)
    {
        MakeTile(0);
        PlaceTranscoder();
        tile->SetCamera(CameraId(camera, 3));
        CComPtr<TNX::IDataStream> stream;
        const auto made = [&] {
            if (sources.transcodedSession)
                sources.transcodedSession->GetVideoStream(&stream.p);
            return stream != nullptr;
        };
        // One message at a time: on a loaded machine the first picture can follow the stream's
        // making within one round of the queue, and then the stream counts as connected.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!made() && std::chrono::steady_clock::now() < end) {
            MSG msg{};
            if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            else
                Sleep(1);
        }
        EXPECT_TRUE(stream);
        if (!picture)
            return stream;
        if (CTNXPlaybackController* own = tile->GetTranscodingController()) {
            own->SetPlayMode(PlayModePause);
            own->SetPlaybackTime(Frame(12) + 0.001 * kSecond);
        }
        EXPECT_TRUE(guitest::WaitFor([&] { return Shows(12); }, std::chrono::seconds(20)));
        return stream;
    }
    int State() { return manager->FindDevice(record.GetPath())->GetConnectionState(); }
    HWND Control(const char* name) { return guitest::FindByText(tile->GetSafeHwnd(), QString::fromLatin1(name)); }
    bool Shown(const char* name)
    {
        const HWND hwnd = Control(name);
        return hwnd && ::IsWindowVisible(hwnd);
    }
    CRecordOverlay* RecordButton() { return tile->GetOverlays()->record.get(); }
    CCameoBandwidthSliderOverlay& Slider() { return tile->GetOverlays()->bandwidthSlider; }
    void Fade(int step)
    {
        tile->StartFade(step);
        ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetFadeOpacity() == (step > 0 ? 100 : 0); }));
    }
    // The pointer away from the controls, so that none shows its hover picture.
    void PointerAway() { guitest::Move(tile->GetSafeHwnd(), QPoint(kTileWidth / 2, 40)); }
    QImage Tile() { return SettledPicture(tile->GetSafeHwnd()); }
    QRect BandRect() const { return QRect(0, kTileHeight - 30, kTileWidth, 30); }
    // Only the bottom edge: the actions in the top corner fade with the controls too.
    QImage Band(const QImage& image) const { return image.copy(BandRect()); }
    QPoint RecordAt() const { return QPoint(4, kTileHeight - 28); }
    // The record button in a state over the tile's picture without controls.
    QImage WithRecordButton(const QImage& video, UINT picture, int recordAlpha, int bandAlpha)
    {
        return Composed(Banded(video, BandRect(), bandAlpha), vt::LoadResourceBitmap(picture), RecordAt(), recordAlpha);
    }
    void ClickRecord()
    {
        guitest::Click(Control("Record"), QPoint(11, 11));
        guitest::Drain();
        PointerAway();
    }

    int m_frame = 0;
    Services services;
    Recorder* recorder = nullptr;
    CSystemDevice record, transcoder, server;
    DeviceAdapterMakers savedMakers;
};

// Alphas of the layers at a level of 100 %: the band's 40 %, the record button's 80 %.
constexpr int kBandAlpha = 102, kRecordAlpha = 204, kRecordingFadedAlpha = 127;
constexpr int kPixelTolerance = 3;

TEST_F(RecordingTile, TheRecordButtonShowsForALiveCameraItMayRecord)
{
    // Before the camera's stream there is nothing to record.
    ASSERT_TRUE(Control("Record"));
    EXPECT_FALSE(Shown("Record"));
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    EXPECT_TRUE(Shown("Record"));
    EXPECT_TRUE(Shown("BottomPanel"));
    EXPECT_EQ(tile->GetRecordState(), kRecordReady);
    EXPECT_TRUE(tile->GetManualRecordingEnabled());
    EXPECT_FALSE(tile->GetManualRecording());
    EXPECT_EQ(RecordButton()->GetTooltip().GetText(), QStringLiteral("Start workstation recording"));
    EXPECT_EQ(tile->SendMessage(WM_CAMEO_QUERY, 4), 1);
    // A stream of another kind has no bandwidth to choose.
    EXPECT_FALSE(Shown("BandwidthCheck"));
    EXPECT_FALSE(Shown("BandwidthSlider"));

    // Faded out the controls are not seen; faded in, the grey ring over the darkened band.
    PointerAway();
    const QImage video = Tile();
    ASSERT_NO_FATAL_FAILURE(Fade(10));
    EXPECT_TRUE(guitest::SameImage(Band(Tile()), Band(WithRecordButton(video, 1154, kRecordAlpha, kBandAlpha)),
                                   kPixelTolerance));

    // The band lets a click through to the video, which hands it to the player.
    player.messages.clear();
    const QPoint onBand(kTileWidth / 2, kTileHeight - 10);
    guitest::Click(tile->GetSafeHwnd(), onBand);
    ASSERT_TRUE(guitest::WaitFor([&] { return !player.messages.empty(); }));
    EXPECT_EQ(player.messages[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(QPoint(player.messages[0].x, player.messages[0].y), onBand + QPoint(20, 10));

    // Without the recording bit of the tile's action flags the button goes, and the band with it.
    tile->SetActionFlags(0x05);
    tile->ShowCameo();
    EXPECT_FALSE(Shown("Record"));
    EXPECT_FALSE(Shown("BottomPanel"));
}

TEST_F(RecordingTile, ACameraOfARecordingServerAndATileWithoutRecorderOfferNoRecording)
{
    ASSERT_NO_FATAL_FAILURE(ShowCamera(CameraId(server.GetPath(), 1, CameraId::typeVideo, 0)));
    EXPECT_TRUE(::IsWindowVisible(tile->GetHostWindow()));
    EXPECT_FALSE(Shown("Record"));
    EXPECT_EQ(tile->GetRecordState(), kRecordUnavailable);
    tile->SetManualRecording(true);
    EXPECT_TRUE(recorder->startsAsked.empty());
    // Activating the tile says so again, whatever the recorder told meanwhile.
    recorder->CheckRecordingRoom();
    tile->SetActive(true);
    EXPECT_EQ(tile->GetRecordState(), kRecordUnavailable);
    tile->SetCamera(CameraId());

    // Without a recorder the tile has no button and never asks for a recording. Tiles go
    // before the recorder they observe.
    tile.reset();
    GetFacade()->DestroyRecorder();
    recorder = nullptr;
    MakeTile(1);
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    EXPECT_FALSE(Control("Record"));
    EXPECT_FALSE(tile->GetManualRecordingEnabled());
    tile->SetManualRecording(true);
    EXPECT_FALSE(tile->GetManualRecording());
    EXPECT_EQ(tile->SendMessage(WM_CAMEO_QUERY, 4), 0);
}

TEST_F(RecordingTile, AClickRecordsTheCameraAndASecondClickStopsTheRecording)
{
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    PointerAway();
    const QImage video = Tile();
    ASSERT_NO_FATAL_FAILURE(Fade(10));

    ClickRecord();
    ASSERT_EQ(recorder->startsAsked.size(), 1u);
    EXPECT_EQ(recorder->startsAsked[0], std::make_pair(camera, CameraId()));
    ASSERT_EQ(recorder->jobs.size(), 1u);
    Job* job = recorder->jobs[0];
    EXPECT_EQ(job->starts, 1);
    EXPECT_EQ(tile->GetRecordingJob(), job);
    EXPECT_EQ(tile->GetRecordState(), kRecordRecording);
    EXPECT_TRUE(tile->GetManualRecording());
    EXPECT_EQ(RecordButton()->GetTooltip().GetText(), QStringLiteral("Stop workstation recording"));
    EXPECT_TRUE(guitest::SameImage(Band(Tile()), Band(WithRecordButton(video, 1151, kRecordAlpha, kBandAlpha)),
                                   kPixelTolerance));
    // While recording, the button stays half seen when the tile fades its controls out.
    ASSERT_NO_FATAL_FAILURE(Fade(-10));
    EXPECT_TRUE(guitest::SameImage(Band(Tile()), Band(WithRecordButton(video, 1151, kRecordingFadedAlpha, 0)),
                                   kPixelTolerance));
    ASSERT_NO_FATAL_FAILURE(Fade(10));

    // The second click stops the job; the tile lets it go once its end has been handled.
    ClickRecord();
    EXPECT_EQ(job->stops, std::vector<int>{2});
    EXPECT_EQ(tile->GetRecordState(), kRecordReady);
    EXPECT_FALSE(tile->GetRecordingJob());
    ASSERT_TRUE(guitest::WaitFor([&] { return job->observers.empty(); }));
    EXPECT_EQ(job->References(), 1); // the recorder's own
    EXPECT_EQ(recorder->startsAsked.size(), 1u);
    EXPECT_TRUE(guitest::SameImage(Band(Tile()), Band(WithRecordButton(video, 1154, kRecordAlpha, kBandAlpha)),
                                   kPixelTolerance));
}

TEST_F(RecordingTile, AStartThatFailsShowsWhyInTheButtonAndTheTile)
{
    struct Case {
        bool room, limit, writerFails;
        int state;
        UINT picture;
        const char* text;
    };
    // The room goes while the user clicks, or the recorder cannot make the writer.
    const Case cases[] = {
        {false, false, false, kRecordFolderFull, 1435, "Directory size limit reached"},
        {true, true, false, kRecordTooManyJobs, 1435, "Maximum number of jobs active"},
        {true, false, true, kRecordReady, 1154, "Workstation recording not available"},
    };
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    PointerAway();
    const QImage video = Tile();
    ASSERT_NO_FATAL_FAILURE(Fade(10));
    for (const Case& c : cases) {
        recorder->room = true;
        recorder->limitReached = false;
        recorder->CheckRecordingRoom();
        ASSERT_EQ(tile->GetRecordState(), kRecordReady) << c.text;
        recorder->writerFails = c.writerFails;
        // The recorder's state changes without a word before the click reaches it.
        recorder->room = c.room;
        recorder->limitReached = c.limit;
        ClickRecord();
        EXPECT_TRUE(recorder->jobs.empty()) << c.text;
        EXPECT_EQ(tile->GetRecordState(), c.state) << c.text;
        EXPECT_FALSE(tile->GetManualRecording()) << c.text;
        EXPECT_EQ(RecordButton()->GetTooltip().GetText(), RecordStateText(c.state)) << c.text;
        // The tile says so over its video.
        EXPECT_EQ(tile->GetRecordingNotice(), QString::fromLatin1(c.text));
        ASSERT_TRUE(Shown("CellMessagesOverlay")) << c.text;
        EXPECT_EQ(tile->GetOverlays()->messages.GetText(), QString::fromLatin1(c.text));
        const QImage shown = Tile();
        const QRect button(RecordAt(), QSize(23, 23));
        EXPECT_TRUE(guitest::SameImage(shown.copy(button),
                                       WithRecordButton(video, c.picture, kRecordAlpha, kBandAlpha).copy(button),
                                       kPixelTolerance))
            << c.text;
    }
    // The notice goes after a while; the connection's message, none here, is the tile's again.
    EXPECT_TRUE(guitest::WaitFor([&] { return !Shown("CellMessagesOverlay"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(tile->GetRecordingNotice().isEmpty());
}

TEST_F(RecordingTile, ARecordingOfTheSameCameraStartedElsewhereShowsHereUntilItEnds)
{
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    Job* other = recorder->Begin(CameraId(camera, 2), CameraId());
    EXPECT_EQ(tile->GetRecordState(), kRecordReady); // another stream of the camera
    Job* job = recorder->Begin(camera, CameraId());
    EXPECT_EQ(tile->GetRecordState(), kRecordRecording);
    EXPECT_EQ(tile->GetRecordingJob(), job);
    EXPECT_EQ(job->References(), 2);
    EXPECT_TRUE(other->observers.empty());

    // Its time is up: the tile hears of the end and lets the job go.
    job->Report(3);
    EXPECT_FALSE(tile->GetRecordingJob());
    EXPECT_EQ(job->References(), 2); // until the tile's message about its end is handled
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetRecordState() == kRecordReady; }));
    EXPECT_TRUE(job->observers.empty());
    EXPECT_EQ(job->References(), 1);

    // A tile that comes to a camera being recorded shows it so.
    tile->SetCamera(CameraId());
    Job* running = recorder->Begin(camera, CameraId());
    EXPECT_EQ(running->References(), 1);
    ASSERT_NO_FATAL_FAILURE(ShowCamera(camera));
    EXPECT_EQ(tile->GetRecordingJob(), running);
    EXPECT_EQ(tile->GetRecordState(), kRecordRecording);
    // A tile that goes while it records stops the recording.
    tile.reset();
    EXPECT_EQ(running->stops, std::vector<int>{2});
    EXPECT_EQ(running->References(), 1);
    EXPECT_TRUE(recorder->observers.empty());
}

TEST_F(RecordingTile, TheBandwidthSliderAndCheckPutTheChosenBitRateOnTheStream)
{
    CComPtr<TNX::IDataStream> stream = ShowTranscoded();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(Shown("BandwidthCheck"));
    EXPECT_TRUE(Shown("BandwidthSlider"));
    EXPECT_TRUE(Shown("BottomPanel"));
    VolumeListener listener;
    ASSERT_EQ(listener.Listen(stream), S_OK);

    // The stream tells its rate: the slider goes to the nearest step, 1810 kilobits.
    ASSERT_EQ(stream->put_Volume(2000), S_OK);
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetBandwidthMaximum() == 2000; }));
    EXPECT_EQ(Slider().GetIndex(), 11);
    EXPECT_EQ(Slider().GetTooltip().GetText(), QStringLiteral("1.810 Mbps"));
    // A rate of 0 tells nothing.
    listener.volumes.clear();
    FireOnStream(stream, TNX::_IDataStreamEvents::Dispid::VolumeChanged,
                 {CComVariant(static_cast<IDispatch*>(stream.p)), CComVariant(LONG{0})});
    EXPECT_EQ(tile->GetBandwidthMaximum(), 2000);
    EXPECT_EQ(Slider().GetIndex(), 11);
    listener.volumes.clear();

    // The thumb dragged to the far left: the lowest rate, step by step on the way.
    const HWND slider = Control("BandwidthSlider");
    const QPoint thumb = Slider().ThumbPosition(QSize(160, 30)) + QPoint(3, 7);
    guitest::Drag(slider, thumb, QPoint(0, 15), 6);
    ASSERT_TRUE(guitest::WaitFor([&] { return !listener.volumes.empty() && listener.volumes.back() == 40; }));
    EXPECT_EQ(tile->GetBandwidth(), 40);
    EXPECT_EQ(Slider().GetIndex(), 0);
    EXPECT_TRUE(std::is_sorted(listener.volumes.rbegin(), listener.volumes.rend())) << listener.volumes.size();
    for (LONG v : listener.volumes)
        EXPECT_NE(std::find_if(BandwidthLadder().begin(), BandwidthLadder().end(),
                               [&](double step) { return static_cast<LONG>(step) == v; }),
                  BandwidthLadder().end())
            << v;

    // A click on a transparent pixel at the far right: the highest rate.
    listener.volumes.clear();
    guitest::Click(slider, QPoint(159, 2));
    ASSERT_TRUE(guitest::WaitFor([&] { return listener.volumes == std::vector<LONG>{2560}; }));
    EXPECT_EQ(Slider().GetIndex(), 12);
    EXPECT_EQ(tile->GetBandwidth(), 2560);

    // The check lifts the limit.
    listener.volumes.clear();
    guitest::Click(Control("BandwidthCheck"), QPoint(10, 10));
    ASSERT_TRUE(guitest::WaitFor([&] { return listener.volumes == std::vector<LONG>{0}; }));
    EXPECT_EQ(tile->GetBandwidthMaximum(), 2560);
}

TEST_F(RecordingTile, TheSliderDrawsItsTrackAndThumbOverTheBand)
{
    CComPtr<TNX::IDataStream> stream = ShowTranscoded();
    ASSERT_TRUE(stream);
    PointerAway();
    ASSERT_NO_FATAL_FAILURE(Fade(10));
    Slider().SetIndex(6);
    EXPECT_EQ(Slider().GetTooltip().GetText(), QStringLiteral("0.320 Mbps"));
    const QImage shown = Tile();
    const QPoint origin(kTileWidth - 194, kTileHeight - 30);
    const QImage slider = shown.copy(QRect(origin, QSize(160, 30)));
    // The track, a black frame round the colour, from 30 to the width less 30.
    EXPECT_EQ(guitest::ColourAt(slider, 30, 14), RGB(0, 0, 0));
    EXPECT_EQ(guitest::ColourAt(slider, 129, 16), RGB(0, 0, 0));
    EXPECT_EQ(guitest::ColourAt(slider, 40, 15), RGB(251, 176, 59));
    EXPECT_EQ(guitest::ColourAt(slider, 120, 15), RGB(251, 176, 59));
    // The thumb at (160 - 59 - 6) * 6 / 12 + 30 = 77, centred in height.
    const QImage thumb = vt::LoadResourceBitmap(1191);
    EXPECT_TRUE(guitest::SameImage(slider.copy(QRect(QPoint(77, 8), thumb.size())), thumb));
    // The two ends' pictures over the band.
    const QImage low = vt::LoadResourceBitmap(1189);
    for (const QPoint p : {QPoint(15, 15), QPoint(10, 16)})
        EXPECT_EQ(slider.pixel(p), low.pixel(p)) << p.x();
    const QImage high = vt::LoadResourceBitmap(1190);
    EXPECT_EQ(slider.pixel(145, 15), high.pixel(15, 15));
}

TEST_F(RecordingTile, TheBandwidthControlsNeedRoomAndATranscodedStream)
{
    CComPtr<TNX::IDataStream> stream = ShowTranscoded();
    ASSERT_TRUE(stream);
    struct Case {
        int width;
        bool shown;
    };
    for (const Case c : {Case{247, false}, Case{248, true}, Case{400, true}}) {
        tile->MoveWindow(RECT{0, 0, c.width, kTileHeight});
        EXPECT_EQ(Shown("BandwidthSlider"), c.shown) << c.width;
        EXPECT_EQ(Shown("BandwidthCheck"), c.shown) << c.width;
    }
}

TEST_F(RecordingTile, ALostTranscodedStreamGivesWayToItsPreviewWhenTheTimerRunsOut)
{
    CComPtr<TNX::IDataStream> stream = ShowTranscoded(false);
    ASSERT_TRUE(stream);
    ASSERT_EQ(tile->GetSelector(), 1);
    ASSERT_TRUE(Shown("BandwidthSlider"));
    // The stream reports its connection lost before it ever connected, and the tile's timer
    // runs out before anything comes (the simulated transcoder would bring the picture at once).
    FireOnStream(stream, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                 {CComVariant(static_cast<IDispatch*>(stream.p)), CComVariant(LONG{TNX::creConnectionLost})});
    ASSERT_TRUE(tile->IsFallbackArmed());
    tile->SendMessage(WM_TIMER, kCameoFallbackTimer);
    EXPECT_EQ(tile->GetSelector(), 2);
    EXPECT_FALSE(tile->IsFallbackArmed());
    EXPECT_EQ(tile->GetStream(), 3); // still the camera asked for

    // The preview shows with its notice, and without bandwidth controls.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return input->made > 0; }, 20));
    feed->SetPlayMode(PlayModePause);
    feed->SetPlaybackTime(Frame(20) + 0.001 * kSecond);
    ASSERT_TRUE(guitest::WaitFor([&] { return Shows(20); }, std::chrono::seconds(20)));
    EXPECT_TRUE(Shown("BackupStreamOverlay"));
    EXPECT_EQ(tile->GetOverlays()->backup->GetText(),
              QStringLiteral("Currently no transcoder session is available.\nJPEG preview is used instead."));
    EXPECT_FALSE(Shown("BandwidthSlider"));
    EXPECT_FALSE(Shown("BandwidthCheck"));
}

} // namespace
