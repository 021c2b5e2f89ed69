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
#include "testsupport/player/archive.h"
#include "testsupport/pump.h"

namespace cameotest {

inline constexpr int kTolerance = 2;
inline constexpr int kWidth = 160, kHeight = 120;
inline constexpr DATE kSecond = 1.0 / 86400.0;
using playertest::kScheme;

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
