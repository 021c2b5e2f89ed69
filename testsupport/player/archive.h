// What the tests that play a generated archive (or a recording server's stream) in real tiles
// share: the archive opened through the SDK's device connector and the plug-in (registered by the
// test) with its media database, the sources that give the tiles its tracks' sessions, a user
// with every right whose recording range the test sets, and the size of a player's tiles.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include <QSize>

#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "player/cameowindow.h"
#include "player/layout.h"
#include "player/playbackcontroller.h"
#include "player/playerwnd.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/pump.h"

namespace playertest {

inline const CameoColourScheme kScheme{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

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
    // Tells the tiles the file closed, as the media-file manager does.
    void CloseFile(const QString& path)
    {
        const std::set<IMediaFileEvents*> observers = fileObservers;
        for (IMediaFileEvents* o : observers)
            o->OnMediaFileClosed(path);
    }
    std::set<IMediaFileEvents*> fileObservers;
};

// A logged-on user with every right; the recording range is what the test gives. The model
// knows no camera unless the test says it knows them all.
struct ArchiveEnvironment final : IPlayerEnvironment {
    DATE first = 0, last = 0;
    bool known = false;
    bool HasCurrentUser() override { return true; }
    bool MayShowLive(const CameraId&) override { return true; }
    bool MayPlayBack(const CameraId&) override { return true; }
    bool MayRecord() override { return false; }
    bool IsCameraKnown(const CameraId&) override { return known; }
    bool GetRecordingRange(int kind, DATE& f, DATE& l) override
    {
        f = first;
        l = last;
        return kind == 1;
    }
    bool HasFlaggedTavikEDevice() override { return false; }
};

// A device the SDK's device connector connects: `url` through the proxy of `progId`.
struct DeviceConnection {
    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IDeviceProxy> proxy;

    void Connect(const QString& url, const QString& progId)
    {
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComBSTR u(url), p(progId);
        ASSERT_EQ(connector->Connect(u, p, &proxy.p), S_OK);
    }
    void Disconnect()
    {
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        connector.Release();
    }
};

// The file media database of a connected device (`path`: an archive, or a stream's address),
// once it knows its tracks and where track 1 begins.
struct ConnectedDatabase : DeviceConnection {
    std::unique_ptr<::ISDKMediaDatabase> db;

    void Open(const QString& url, const QString& progId, const QString& path)
    {
        ASSERT_NO_FATAL_FAILURE(Connect(url, progId));
        db.reset(mediadb::CreateFileMediaDatabase(path, proxy));
        ASSERT_TRUE(db);
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return db->AreTracksKnown() && db->GetTrackStart(1) > 0; }, 60));
    }
    void Close()
    {
        db.reset();
        Disconnect();
    }
};

// An archive connected with the ProgID the viewer uses for .qzt sets, with its media database
// once that knows its tracks, its recording range and (when given) the range of its last track:
// that one comes with the recorded-range search after the track search.
struct OpenedArchive : DeviceConnection {
    std::unique_ptr<mediadb::CTNXDeviceMediaDB> db;

    void Open(const QString& path, int lastTrack = 0)
    {
        ASSERT_NO_FATAL_FAILURE(
            Connect(QStringLiteral("file://") + path, QStringLiteral("Yra.TavikAFile.DeviceProxy")));
        db.reset(dynamic_cast<mediadb::CTNXDeviceMediaDB*>(mediadb::CreateFileMediaDatabase(path, proxy)));
        ASSERT_TRUE(db);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                return db->AreTracksKnown() && !db->IsRecordingRangeEmpty() &&
                       (lastTrack == 0 || db->GetTrackStart(lastTrack) > 0);
            },
            60));
    }
    void Close()
    {
        db.reset();
        Disconnect();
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
    if (unk && SUCCEEDED(unk->QueryInterface(&cameo.p)) && SUCCEEDED(cameo->get_CurrentDisplayTime(&time.p)) && time)
        time->get_GmtTime(&t);
    return t;
}

// The size of tile `tile` of the layout in a player at `player` when every tile shows 4:3 video.
inline QSize TileSize(const CRect& player, int layout, int tile)
{
    CViewLayout layouts;
    CRect inner(0, 0, player.Width(), player.Height());
    inner.DeflateRect(1, 1);
    layouts.SetLayout(layout, inner);
    std::map<int, int> aspects;
    for (int n = 1; n <= layouts.GetCurrentLayout()->GetTileCount(); ++n)
        aspects[n] = kAspect4x3;
    layouts.GetCurrentLayout()->ApplyTileAspects(aspects);
    const CRect r = layouts.GetCurrentLayout()->GetTileRect(tile);
    return QSize(r.Width(), r.Height());
}

} // namespace playertest
