// What the text view and go-to panel tests share: the facade's player 1 made as the main window
// makes it (a real player window, with a user who may see everything), a host window for the
// panels, and sources that play an opened archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "mediadb/devicemediadb.h"
#include "mediadb/mediadatabase.h"
#include "platform/com/activation.h"
#include "platform/system/module.h"
#include "player/cameowindow.h"
#include "player/displaycontroller.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/guidriver.h"
#include "testsupport/player/archive.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace viewertest {

using playertest::kScheme;

// A user with every right, the recording range being what the test gives; the player's tiles
// find their tracks' sessions in the opened archive.
using Environment = playertest::ArchiveEnvironment;
using playertest::ArchiveSources;

// The facade's makers: players only, over the environment and sources above.
struct Services final : IFacadeServices {
    Environment environment;
    ArchiveSources sources;
    IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    ISDKPlayer* CreatePlayer(const WindowPlacement& where, const PlayerColours&, int kind, int tiles) override
    {
        auto* player = new CTNXPlayerWnd(kScheme, kind, tiles, &environment, VideoTileFactory(&sources), &sources);
        if (!player->Create(where.rect, CWnd::FromHandle(where.parent), where.controlId)) {
            delete player;
            return nullptr;
        }
        return player;
    }
};

// The process's services, installed before anything asks for the facade.
inline Services& TheServices()
{
    static Services* services = [] {
        auto* s = new Services;
        SetFacadeServices(s);
        return s;
    }();
    return *services;
}

// A top-level window with player 1 as the main window places it, and a view of tracks.
class PlayerHost : public ::testing::Test {
protected:
    static constexpr int kWidth = 900, kHeight = 420;

    void SetUp() override
    {
        guitest::EnsureApplication();
        // The tiles' video control is a class of the SDK's core, creatable once the core is
        // loaded, as the program's start-up loads it. Linking it is not enough: the linker
        // drops a library that no code of the test calls, and the tiles then have no control
        // to keep their active state in.
        static const HMODULE core = LoadLibrary(reinterpret_cast<LPCWSTR>(u"" TARNIX_LIBRARY));
        ASSERT_NE(core, nullptr) << vt::LastModuleError().toStdString();
        TheServices();
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        WindowPlacement where;
        where.rect = CRect(0, 0, 560, kHeight);
        where.parent = main.GetSafeHwnd();
        where.controlId = 1001;
        PlayerColours colours;
        player = dynamic_cast<CTNXPlayerWnd*>(GetFacade()->CreatePlayer(where, 1, colours, 12));
        ASSERT_NE(player, nullptr);
        player->SetAVSourceMode(1);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
    }
    void TearDown() override
    {
        if (player)
            GetFacade()->DestroyPlayer(1);
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        guitest::Drain();
    }
    // Shows the cameras in the tiles of a view of the layout, tile 1 active.
    void ShowCameras(int layout, const std::vector<CameraId>& cameras)
    {
        CTNXView view(layout);
        for (std::size_t t = 0; t < cameras.size(); ++t)
            view.SetCamera(static_cast<UINT>(t + 1), cameras[t]);
        view.SetActiveCameo(1);
        player->SetView(&view, true);
        player->ActivateCameo(1);
    }

    CWnd main;
    CTNXPlayerWnd* player = nullptr;
};

// An archive connected through the SDK's device connector (the archive plug-in registered by
// the test) with the recorded-media layer's database, once that knows its tracks' ranges.
using playertest::OpenedArchive;

// The process's time zone for the object's life.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        m_old = old ? old : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace viewertest
