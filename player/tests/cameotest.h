// What the tile tests share: the media fixture's clip and ffmpeg's decode of it, a player window
// that records what its tiles send it, an observer of a tile's notifications, and the camera of a
// simulated device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <QFile>
#include <QImage>
#include <QSize>

#include "mediadb/devicemediadb.h"
#include "netdevice/inputs.h"
#include "netdevice/netdevice.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/msgmap.h"
#include "player/cameowindow.h"
#include "player/playbackcontroller.h"
#include "player/sdkplayer.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "testsupport/encoderlayer.h"
#include "testsupport/guidriver.h"
#include "testsupport/mediaframes.h"
#include "testsupport/player/archive.h"
#include "testsupport/pump.h"
#include "testsupport/sdkfakes.h"

namespace cameotest {

inline constexpr int kTolerance = 2;
inline constexpr int kWidth = 160, kHeight = 120;
inline constexpr DATE kSecond = 1.0 / 86400.0;
using playertest::kScheme;

using vt::testing::MaxDifference;

inline QString Media(const char* name)
{
    return QStringLiteral(TARNIX_TEST_MEDIA "/") + QString::fromLatin1(name);
}

// ffmpeg's picture n of the clip as 32-bit pixels at its own size, or through filters first
// (their output size must be the clip's), as the media fixture decoded it; a null image, and why
// in `error`, when the fixture has none.
inline QImage Reference(int n, QString& error, const QString& filters = {})
{
    const std::vector<QImage> frames = vt::testing::FixtureFrames(
        QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("clip.mp4"), 0,
        QStringLiteral("select=eq(n\\,%1)").arg(n) + (filters.isEmpty() ? QString() : QLatin1Char(',') + filters),
        QSize(kWidth, kHeight), &error);
    return frames.size() == 1 ? frames[0] : QImage();
}

// The player as far as a tile talks to it: the messages it receives.
class Player : public CWnd {
public:
    struct Message {
        UINT message;
        WPARAM w;
        int x, y;
    };
    std::vector<Message> messages;
    std::vector<UINT> painted;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnPainted(WPARAM w, LPARAM) { return painted.push_back(static_cast<UINT>(w)), 0; }
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override
    {
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK ||
            message == WM_RBUTTONDOWN || message == WM_RBUTTONUP)
            messages.push_back({message, w, GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return CWnd::OnWndMsg(message, w, l, result);
    }
};

struct Observer : ISDKCameoEvents {
    std::vector<std::pair<CameraId, CameraId>> changing, changed;
    std::vector<CameraId> started;
    std::vector<float> zooms;
    int informations = 0;
    void OnCameoAssignmentChanging(UINT, const CameraId* now, const CameraId* next) override
    {
        changing.emplace_back(*now, *next);
    }
    void OnCameoAssignmentChanged(UINT, const CameraId* now, const CameraId* old) override
    {
        changed.emplace_back(*now, *old);
    }
    void OnCameoVideoStarted(const CameraId* camera) override { started.push_back(*camera); }
    void OnCameoDigitalZoomChanged(UINT, float factor) override { zooms.push_back(factor); }
    void OnCameoInformationChanged(UINT, const CameraId*, IUnknown*) override { ++informations; }
};

// Tile 1 on a window of its own, as a player would hold it, over a playback controller of its
// own: a test's set-up opens it, its tear-down closes it, the tile first. The fixture that holds
// it holds the sources too; they outlive the tile, which the tear-down closes before them.
struct TileWindow {
    // What a tile made anew gets: its size at (20, 10) of the window, and its observer.
    QSize tileSize{kWidth, kHeight};
    ISDKCameoEvents* tileObserver = nullptr;

    std::unique_ptr<CTNXPlaybackController> controller;
    Player player;
    std::unique_ptr<CTNXCameoWindow> tile;

    // The controller in the source mode over `playback`, the window, and the tile over `cameo`,
    // shown (null sources: the program's own).
    void OpenTile(int sourceMode, IPlaybackSources* playback = nullptr, ICameoSources* cameo = nullptr)
    {
        controller = std::make_unique<CTNXPlaybackController>(nullptr, sourceMode, playback);
        ASSERT_TRUE(player.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
        MakeTile(cameo);
        ASSERT_TRUE(guitest::Show(player.GetSafeHwnd()));
    }
    template <class Sources> void OpenTile(int sourceMode, Sources& sources)
    {
        OpenTile(sourceMode, &sources, &sources);
    }
    // The tile made anew over the sources.
    void MakeTile(ICameoSources* sources)
    {
        tile.reset();
        tile = std::make_unique<CTNXCameoWindow>(&player, 1, controller.get(), kScheme, sources);
        if (tileObserver)
            tile->AttachObserver(tileObserver);
        tile->MoveWindow(RECT{20, 10, 20 + tileSize.width(), 10 + tileSize.height()});
        tile->ShowWindow(SW_SHOW);
    }
    void CloseTile()
    {
        tile.reset();
        controller.reset();
        if (player.GetSafeHwnd())
            player.DestroyWindow();
    }
};

using playertest::ArchiveEnvironment;
using playertest::ArchiveSources;
using playertest::OpenedArchive;

// The media fixture's clip.qzt, once its media database knows the track's range.
struct Clip {
    OpenedArchive archive;
    mediadb::CTNXDeviceMediaDB* database = nullptr;
    CameraId track;
    DATE start = 0;

    void Open()
    {
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        ASSERT_NO_FATAL_FAILURE(archive.Open(Media("clip.qzt"), 1));
        database = archive.db.get();
        track = CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0);
        start = database->GetTrackStart(1);
        ASSERT_GT(start, 0);
    }
    void Close()
    {
        database = nullptr;
        archive.Close();
    }
};

// A paused player of the viewer's kind (kind 1, twelve tiles) in a main window, one tile shown,
// over the given sources; made by a test's set-up, destroyed by its tear-down.
struct HostedPlayer {
    CWnd main;
    CTNXPlayerWnd* player = nullptr;

    template <class Sources>
    void Open(IPlayerEnvironment& environment, Sources& sources, const CRect& rect, bool vcaOverlay = false)
    {
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 360, 280, nullptr, nullptr));
        player = new CTNXPlayerWnd(kScheme, 1, 12, &environment, VideoTileFactory(&sources), &sources);
        ASSERT_TRUE(player->Create(rect, &main, 100));
        if (vcaOverlay)
            player->SetVcaOverlayAllowed(true);
        player->SetAVSourceMode(1);
        player->SetPlayMode(PlayModePause);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
    }
    void Close()
    {
        if (player)
            player->Destroy();
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
    }
};

using playertest::ShownTime;

// Waits until the window shows one picture twice running.
inline QImage SettledPicture(HWND window)
{
    QImage last;
    EXPECT_TRUE(guitest::WaitFor([&] {
        QImage now = guitest::Grab(window).convertToFormat(QImage::Format_RGB32);
        const bool same = !now.isNull() && now == last;
        last = now;
        return same;
    }));
    return last;
}

// What an SDK object (a control, a stream) tells the observers advised on its event point `events`,
// as it would fire it.
inline void FireOn(IUnknown* source, REFIID events, DISPID id, std::initializer_list<CComVariant> args)
{
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(source->QueryInterface(&container.p), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(events, &point.p), S_OK);
    ASSERT_EQ(point->EnumConnections(&connections.p), S_OK);
    CONNECTDATA data;
    ULONG fetched = 0;
    int sinks = 0;
    while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
        CComPtr<IDispatch> sink;
        data.pUnk->QueryInterface(&sink.p);
        data.pUnk->Release();
        if (sink && SUCCEEDED(vt::InvokeByDispid(sink, id, args)))
            ++sinks;
    }
    EXPECT_GT(sinks, 0);
}

inline void FireOnStream(IUnknown* stream, DISPID id, std::initializer_list<CComVariant> args)
{
    FireOn(stream, vt::uuidof<TNX::_IDataStreamEvents>(), id, args);
}

inline void FireOnControl(IUnknown* control, DISPID id, std::initializer_list<CComVariant> args)
{
    FireOn(control, vt::uuidof<TNX::_ICameoEvents>(), id, args);
}

// A camera of a simulated device, which serves no camera objects: its stream is the test's.
class CameraInput final : public vt::UnknownImpl<TNX::IVideoInput, vt::Via<IDispatch, TNX::IVideoInput>> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT get_Name(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT get_Stream(TNX::IDataStream** pp) override { return CreateStream(pp); }
    HRESULT CreateStream(TNX::IDataStream** pp) override
    {
        *pp = stream;
        if (!stream)
            return E_FAIL;
        stream.p->AddRef();
        ++made;
        return S_OK;
    }
    HRESULT get_CameraController(TNX::ICameraController** pp) override { return *pp = nullptr, E_NOTIMPL; }
    HRESULT GetSignalState(VARIANT_BOOL* p) override { return *p = VARIANT_TRUE, S_OK; }
    HRESULT GetMotionState(VARIANT_BOOL* p) override { return *p = VARIANT_FALSE, S_OK; }
    HRESULT GetAlarmState(VARIANT_BOOL* p) override { return *p = VARIANT_FALSE, S_OK; }

    CComPtr<TNX::IDataStream> stream;
    int made = 0;
};

// The camera's feed: the clip's track played by a controller of its own over `archive`, as the
// stream of a new SDK input of the camera; the tests hold it at the pictures they need.
inline void OpenFeed(const Clip& clip, ArchiveSources& archive, ISDKCameo& key,
                     std::unique_ptr<CTNXPlaybackController>& feed, CComPtr<CameraInput>& input)
{
    archive.database = clip.database;
    feed = std::make_unique<CTNXPlaybackController>(nullptr, 1, &archive);
    CComPtr<TNX::IDataStream> video, audio;
    feed->GetStreams(&key, clip.track, CameraId(), &video.p, &audio.p);
    ASSERT_TRUE(video);
    input.Attach(new CameraInput);
    input->stream = video;
}

// The sources of tiles showing cameras of devices the device manager connects, with the model's
// records of the devices. Tests derive and add what their cameras need.
struct DeviceSources : ICameoSources, IPlaybackSources {
    CDeviceManager* manager = nullptr;
    std::vector<CSystemDevice*> records;
    // Below 0: the kind of the tile's player.
    int playerKind = 1;

    ::ISDKMediaDatabase* FindMediaFile(const QString&) override { return nullptr; }
    ISDKDeviceProxy* FindDeviceProxy(const QString& device) override { return manager->FindDevice(device); }
    IDevice* FindSystemDevice(const QString& device) override
    {
        for (CSystemDevice* r : records)
            if (r && device == r->GetPath())
                return r;
        return nullptr;
    }
    void AttachDeviceConnectionObserver(IDeviceConnectionEvents* o) override { manager->AttachObserver(o); }
    void DetachDeviceConnectionObserver(IDeviceConnectionEvents* o) override { manager->DetachObserver(o); }
    IPlaybackSources* GetPlaybackSources() override { return this; }
    int GetPlayerKind(CWnd* parent) override
    {
        return playerKind >= 0 ? playerKind : ICameoSources::GetPlayerKind(parent);
    }
    IUnknown* GetAudioInput(const CameraId&) override { return nullptr; }
    int GetDeviceTypeCode(const CameraId& camera) override
    {
        IDevice* device = FindSystemDevice(camera.DeviceText());
        return device ? device->GetTypeCode() : -1;
    }
    bool HasMediaDatabase(const CameraId&) override { return false; }
    TNX::IMediaSession* GetMediaSession(const CameraId&, TNX::IPlaybackController*) override { return nullptr; }
};

// A device manager over the model's records (everybody may use them), installed as the
// process's, with its devices made; the sources find the devices through it and the records.
inline std::unique_ptr<CDeviceManager> ManageDevices(DeviceSources& sources, std::vector<CSystemDevice*> devices)
{
    DeviceManagerModel model;
    model.devices = [devices] { return std::vector<IDevice*>(devices.begin(), devices.end()); };
    model.hasCurrentUser = [] { return true; };
    model.userMayUseDevice = [](const QString&) { return true; };
    auto manager = std::make_unique<CDeviceManager>(model);
    SetDeviceManager(manager.get()); // devices tell of their connection through it
    manager->CreateDevices();
    sources.manager = manager.get();
    sources.records = std::move(devices);
    return manager;
}

// Camera 1 of a device is the test's SDK input while the device is initialised; stream 3 of a
// camera is the clip's track, the stream of the transcoding device the model names.
struct CameraSources : DeviceSources {
    CameraInput* input = nullptr;
    std::optional<std::pair<int, int>> sessions; // the transcoder figures, when known
    Clip* clip = nullptr;
    CComPtr<TNX::IMediaSession> transcodedSession;
    std::vector<TNX::IPlaybackController*> transcodingControllers;

    ISDKDeviceProxy* FindTranscodingProxy(const QString& device) override
    {
        return GetSystemCameoSources()->FindTranscodingProxy(device);
    }
    bool GetTranscoderSessions(ISDKDeviceProxy*, int& count, int& capacity) override
    {
        if (sessions)
            std::tie(count, capacity) = *sessions;
        return sessions.has_value();
    }
    bool HasMediaDatabase(const CameraId& camera) override { return clip && camera.GetStream() == 3; }
    TNX::IMediaSession* GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller) override
    {
        if (!HasMediaDatabase(camera))
            return nullptr;
        transcodingControllers.push_back(controller);
        transcodedSession.Release();
        transcodedSession.Attach(
            dynamic_cast<mediadb::ISDKMediaDatabase*>(clip->database)->GetMediaSession(clip->track, controller));
        if (transcodedSession)
            transcodedSession.p->AddRef();
        return transcodedSession;
    }
    IUnknown* GetVideoInput(const CameraId& camera) override
    {
        ISDKDeviceProxy* device = manager->FindDevice(camera.DeviceText());
        const bool up = device && device->GetConnectionState() == TNX::creInitialized && camera.GetNumber() == 1;
        if (!up || !input)
            return nullptr;
        input->AddRef();
        return static_cast<TNX::IVideoInput*>(input);
    }
};

// A simulated device's cameras are its own SDK inputs (a simulated encoder's give live streams).
struct EncoderSources : DeviceSources {
    CComPtr<TNX::IVideoInput> input;

    // The SDK input of the camera, as the device's video input object holds it.
    IUnknown* GetVideoInput(const CameraId& camera) override
    {
        input.Release();
        ISDKDeviceProxy* device = manager->FindDevice(camera.DeviceText());
        if (!device || device->GetConnectionState() != TNX::creInitialized)
            return nullptr;
        CComPtr<IUnknown> unk;
        unk.Attach(device->GetIUnknown());
        CComPtr<TNX::IDeviceProxy> proxy;
        CComPtr<TNX::IVideoInputs> inputs;
        if (!unk || FAILED(unk->QueryInterface(&proxy.p)) || FAILED(proxy->get_VideoInputs(&inputs.p)))
            return nullptr;
        inputs->get_Item(CComVariant(static_cast<short>(camera.GetNumber())), &input.p);
        if (!input)
            return nullptr;
        input.p->AddRef();
        return static_cast<IUnknown*>(static_cast<IDispatch*>(input.p));
    }
};

// A simulated encoder (netdevice.h) whose input 1, "Gate", plays the media fixture's clip.qzt
// live, connected through a device manager over the model's record of it. The encoder family's
// adapter is not what the tile tests are about: without one installed, the plain adapter serves.
struct SimulatedEncoder {
    static constexpr LONG kType = vt::testing::kEncoderType;

    explicit SimulatedEncoder(const QString& address)
        : host(address),
          record(nullptr, CUri(QStringLiteral("tcp://") + address), {}, QStringLiteral("Encoder"), {}, kType)
    {
    }

    static TNX::Net::VideoInputSpec Gate()
    {
        TNX::Net::VideoInputSpec input;
        input.name = QStringLiteral("Gate");
        input.archive = Media("clip.qzt");
        return input;
    }
    // Puts the encoder on the simulated network with its input as given.
    void Place(const TNX::Net::VideoInputSpec& input = Gate())
    {
        TNX::Net::AddDevice(host, vt::testing::EncoderSpec({input}));
    }
    // Places it and makes the device manager of its record, for the sources.
    void Open(DeviceSources& sources)
    {
        makers = GetDeviceAdapterMakers();
        if (!makers.hesk) {
            DeviceAdapterMakers plain = makers;
            plain.hesk = [](IDevice*, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) -> IDeviceProxy* {
                return new CDeviceProxy(proxy);
            };
            SetDeviceAdapterMakers(plain);
        }
        Place();
        record.SetItemCount(kKindVideoInput, 1);
        record.SetItemName(kKindVideoInput, 1, QStringLiteral("Gate"));
        manager = ManageDevices(sources, {&record});
    }
    // After the tiles that showed its camera are gone.
    void Close()
    {
        manager.reset();
        DeleteDeviceConnector();
        TNX::Net::ClearDevices();
        SetDeviceAdapterMakers(makers);
    }
    CameraId Camera() const { return CameraId(record.GetPath(), 1, CameraId::typeVideo, 0); }
    int State() const { return manager->FindDevice(record.GetPath())->GetConnectionState(); }

    const QString host;
    CSystemDevice record;
    std::unique_ptr<CDeviceManager> manager;
    DeviceAdapterMakers makers;
};

} // namespace cameotest
