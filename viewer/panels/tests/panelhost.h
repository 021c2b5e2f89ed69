// What the tests of the browser bar and the timeline panel share: the program's services as far
// as a panel reaches them through the facade (player 1 as a real player window whose tiles play
// an opened export, an audio player that keeps what it is told), a generated export opened
// through the SDK's device connector and the archive plug-in, and a main window hosting the player
// above the panel under test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QTemporaryDir>

#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "player/displaycontroller.h"
#include "player/playerplayback.h"
#include "player/playerwnd.h"
#include "qztgen.h"
#include "sdkaccess/facade.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/guidriver.h"
#include "testsupport/player/archive.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/menuhook.h"
#include "view/tnxview.h"

namespace panels::testing {

inline constexpr std::int64_t kExportStart = 756'864'000'000'000; // 100 ns since 2000-01-01
inline constexpr int kExportSeconds = 60;
inline constexpr int kExportTracks = 4;
inline constexpr double kSecond = 1.0 / 86400.0;
using playertest::kScheme;

// The time s seconds after the export's first GOV.
inline DATE At(double seconds)
{
    return 36526.0 + static_cast<double>(kExportStart) / 864'000'000'000.0 + seconds * kSecond;
}

// Writes four tracks of one minute as export.qzt in the folder; false when the generator fails.
inline bool GenerateExport(vt::testing::GeneratedArchives& archives)
{
    qztgen::Options o = archives.Options(QStringLiteral("export.qzt"));
    o.tracks = kExportTracks;
    o.duration = kExportSeconds;
    o.width = 64;
    o.height = 48;
    o.fps = 5;
    o.gop = 5;
    o.distinctGops = 4;
    o.baseFlags = 0x1;
    o.start = kExportStart;
    return archives.Generate(o);
}

// The export opened with its media database, once that knows every track's range.
struct OpenedExport : playertest::OpenedArchive {
    void Open(const QTemporaryDir& dir)
    {
        OpenedArchive::Open(dir.filePath(QStringLiteral("export.qzt")), kExportTracks);
    }
};

// The player's tiles find their tracks' sessions in the opened export; a user with every right,
// the export being the recording range.
using ExportSources = playertest::ArchiveSources;
using ExportEnvironment = playertest::ArchiveEnvironment;

// An audio output that keeps the volume and mute state it is given; without a receiver the
// facade hands out none.
struct KeptAudio final : ISDKAudioPlayer {
    bool receiver = true;
    int volume = 50;
    bool mute = true;
    void SetVolume(int level) override { volume = level; }
    void SetMute(bool on) override { mute = on; }
    bool HasReceiver() const override { return receiver; }
    int GetVolume() const override { return volume; }
    bool GetMute() const override { return mute; }
};

// The program's services as the panels meet them: player windows of the export, the audio.
struct PanelServices final : IFacadeServices {
    ExportSources sources;
    ExportEnvironment environment;
    KeptAudio audio;
    ::IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    ISDKPlayer* CreatePlayer(const WindowPlacement& where, const PlayerColours&, int kind, int) override
    {
        auto* player = new CTNXPlayerWnd(kScheme, kind, 12, &environment, VideoTileFactory(&sources), &sources);
        if (!player->Create(where.rect, CWnd::FromHandle(where.parent), where.controlId)) {
            delete player;
            return nullptr;
        }
        return player;
    }
    // The facade keeps and deletes what it is given.
    ISDKAudioPlayer* CreateAudioPlayer() override { return new KeptAudioHandle(&audio); }

private:
    // The facade deletes its audio player; the handle forwards to the kept one.
    struct KeptAudioHandle final : ISDKAudioPlayer {
        explicit KeptAudioHandle(KeptAudio* kept) : kept(kept) {}
        KeptAudio* kept;
        void SetVolume(int level) override { kept->SetVolume(level); }
        void SetMute(bool on) override { kept->SetMute(on); }
        bool HasReceiver() const override { return kept->HasReceiver(); }
        int GetVolume() const override { return kept->GetVolume(); }
        bool GetMute() const override { return kept->GetMute(); }
    };
};

// The services, installed once per test program before the facade is first made.
inline PanelServices& Services()
{
    static PanelServices* services = [] {
        auto* s = new PanelServices;
        SetFacadeServices(s);
        return s;
    }();
    return *services;
}

// A generated export (made once per program) played by player 1 of the facade, in a main window
// that has room for a panel below the player.
class PanelHost : public vt::testing::PluginArchiveSuite<> {
protected:
    static constexpr int kWidth = 800;
    static constexpr int kPlayerHeight = 300;

    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        // What the application object sets up on its thread: the menu looks and the hooks.
        InstallMenuHook();
        InstallComponentHooks();
        Services();
        PluginArchiveSuite::SetUpTestSuite();
        GenerateExport(Archives());
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }

    // With the export: its tracks are the player's cameras; without, the player shows nothing.
    void OpenHost(bool withExport)
    {
        PanelServices& services = Services();
        services.audio = KeptAudio{};
        if (withExport) {
            ASSERT_TRUE(Archives().Made());
            ASSERT_EQ(s_registered, S_OK);
            ASSERT_NO_FATAL_FAILURE(archive.Open(Archives().Dir()));
            db = archive.db.get();
            services.sources.database = db;
            db->GetRecordingRange(services.environment.first, services.environment.last);
        }
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kPlayerHeight + 120,
                                  nullptr, nullptr));
        WindowPlacement where;
        where.rect = CRect(0, 40, kWidth, 40 + kPlayerHeight);
        where.parent = main.GetSafeHwnd();
        where.controlId = 1006;
        player = dynamic_cast<CTNXPlayerWnd*>(GetFacade()->CreatePlayer(where, 1, PlayerColours{}, 0));
        ASSERT_NE(player, nullptr);
        player->SetAVSourceMode(1);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
    }
    // The export's tracks in a view of the layout (1 one tile, 2 four).
    void ShowTracks(int layout)
    {
        CTNXView view(layout);
        for (int t = 1; t <= view.GetCameoCount() && t <= kExportTracks; ++t)
            view.SetCamera(t, Track(t));
        player->SetView(&view, true);
    }
    void CloseHost()
    {
        if (player)
            GetFacade()->DestroyPlayer(1);
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        Services().sources.database = nullptr;
        archive.Close();
        db = nullptr;
        guitest::Drain();
        vt::testing::PumpPending();
    }

    CameraId Track(int t) const { return CameraId(db->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }

    OpenedExport archive;
    mediadb::CTNXDeviceMediaDB* db = nullptr;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
};

} // namespace panels::testing
