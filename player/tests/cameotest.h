// What the tile tests share: the media fixture's clip and ffmpeg's decode of it, a player window
// that records what its tiles send it, and an observer of a tile's notifications.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <QFile>
#include <QImage>

#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/msgmap.h"
#include "player/cameowindow.h"
#include "player/playbackcontroller.h"
#include "player/sdkplayer.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/guidriver.h"
#include "testsupport/mediaframes.h"
#include "testsupport/pump.h"

namespace cameotest {

inline constexpr int kTolerance = 2;
inline constexpr int kWidth = 160, kHeight = 120;
inline constexpr DATE kSecond = 1.0 / 86400.0;
inline const CameoColourScheme kScheme{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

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

inline int MaxDifference(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return worst;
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

// The opened archive stands for the facade's media-file manager and media databases.
struct ArchiveSources final : IPlaybackSources, ICameoSources {
    ::ISDKMediaDatabase* database = nullptr;
    bool Mine(const CameraId& c) const { return database && c.DeviceText() == database->GetUrl(); }
    bool HasMediaDatabase(const CameraId& c) override { return Mine(c); }
    TNX::IMediaSession* GetMediaSession(const CameraId& c, TNX::IPlaybackController* controller) override
    {
        return Mine(c) ? dynamic_cast<mediadb::ISDKMediaDatabase*>(database)->GetMediaSession(c, controller) : nullptr;
    }
    IUnknown* GetVideoInput(const CameraId&) override { return nullptr; }
    IUnknown* GetAudioInput(const CameraId&) override { return nullptr; }
    int GetDeviceTypeCode(const CameraId&) override { return -1; }
    ::ISDKMediaDatabase* FindMediaFile(const QString& path) override
    {
        return database && path == database->GetUrl() ? database : nullptr;
    }
    void AttachMediaFileObserver(IMediaFileEvents* o) override { fileObservers.insert(o); }
    void DetachMediaFileObserver(IMediaFileEvents* o) override { fileObservers.erase(o); }
    void CloseFile(const QString& path)
    {
        const std::set<IMediaFileEvents*> observers = fileObservers;
        for (IMediaFileEvents* o : observers)
            o->OnMediaFileClosed(path);
    }
    std::set<IMediaFileEvents*> fileObservers;
};

// The media fixture's clip.qzt opened through Quendar (registered by the test), with its media
// database once it knows the track's range.
// A logged-on user with every right; the archive's tracks are the recording range.
struct ArchiveEnvironment final : IPlayerEnvironment {
    DATE first = 0, last = 0;
    bool HasCurrentUser() override { return true; }
    bool MayShowLive(const CameraId&) override { return true; }
    bool MayPlayBack(const CameraId&) override { return true; }
    bool MayRecord() override { return false; }
    bool IsCameraKnown(const CameraId&) override { return false; }
    bool GetRecordingRange(int kind, DATE& f, DATE& l) override
    {
        f = first;
        l = last;
        return kind == 1;
    }
    bool HasFlaggedTavikEDevice() override { return false; }
};

// An archive opened through Quendar (registered by the test) as the tiles read it, once its
// media database knows the range of its last track: the range comes with the recorded-range
// search after the track search.
inline void OpenArchive(const QString& path, ULONG lastTrack, CComPtr<TNX::IDeviceConnector>& connector,
                        CComPtr<TNX::IDeviceProxy>& proxy, std::unique_ptr<::ISDKMediaDatabase>& database)
{
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                               reinterpret_cast<void**>(&connector.p)),
              S_OK);
    CComBSTR url(QStringLiteral("file://") + path), progId(u"Yra.TavikAFile.DeviceProxy");
    ASSERT_EQ(connector->Connect(url, progId, &proxy.p), S_OK);
    database.reset(mediadb::CreateFileMediaDatabase(path, proxy));
    ASSERT_TRUE(database);
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] { return database->AreTracksKnown() && database->GetTrackStart(lastTrack) > 0; }, 60));
}

struct Clip {
    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IDeviceProxy> proxy;
    std::unique_ptr<::ISDKMediaDatabase> database;
    CameraId track;
    DATE start = 0;

    void Open()
    {
        ASSERT_TRUE(QFile::exists(Media("clip.qzt")));
        ASSERT_NO_FATAL_FAILURE(OpenArchive(Media("clip.qzt"), 1, connector, proxy, database));
        track = CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0);
        start = database->GetTrackStart(1);
        ASSERT_GT(start, 0);
    }
    void Close()
    {
        database.reset();
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        connector.Release();
    }
};

// The time of the picture a tile's control shows; 0 when it shows none.
inline DATE ShownTime(CTNXCameoWindow& tile)
{
    CComPtr<IUnknown> unk;
    unk.Attach(tile.GetControl());
    CComPtr<TNX::ICameo> cameo;
    CComPtr<TNX::ICameoDisplayTime> time;
    DATE t = 0;
    if (unk && SUCCEEDED(unk->QueryInterface(vt::uuidof<TNX::ICameo>(), reinterpret_cast<void**>(&cameo.p))) &&
        SUCCEEDED(cameo->get_CurrentDisplayTime(&time.p)) && time)
        time->get_GmtTime(&t);
    return t;
}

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

} // namespace cameotest
