// A tile showing a camera of simulated network devices that the device manager connects (the
// Quendar plug-in's network, registered once a suite, for the programs that have it). The
// camera's live stream is its feed: the media fixture's clip played by a controller of its own,
// which a test holds at the pictures it needs. A test's set-up opens the feed, places its devices
// and makes the manager, then opens the tile; the tear-down closes them all.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cameotest.h"
#include "connector/plugins.h"
#include "fakecameo.h"
#include "netdevice/netdevice.h"
#include "sdkaccess/deviceconnector.h"
#include "testsupport/plugins.h"

namespace cameotest {

// Sources: the tile's, a CameraSources.
template <class Sources> class FedTile : public ::testing::Test, protected TileWindow {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite() { TNX::ShutdownPluginCores(); }

    void OpenFeed()
    {
        ASSERT_NO_FATAL_FAILURE(clip.Open());
        ASSERT_NO_FATAL_FAILURE(cameotest::OpenFeed(clip, archive, feedKey, feed, input));
    }
    // The tile's controller (over the sources), its window and a tile of a player of kind 1.
    void OpenTile()
    {
        sources.playerKind = 1;
        TileWindow::OpenTile(0, sources);
    }
    // A tile of a player of the kind, in place of the one before.
    void MakeTile(int kind)
    {
        tile.reset();
        sources.playerKind = kind;
        TileWindow::MakeTile(&sources);
    }
    void TearDown() override
    {
        tile.reset();
        sources.transcodedSession.Release();
        CloseTile();
        manager.reset();
        DeleteDeviceConnector();
        TNX::Net::ClearDevices();
        input.Release();
        feed.reset();
        clip.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    DATE Frame(int n) const { return clip.start + n * 0.04 * kSecond; }
    bool Shows(int n) { return std::abs(ShownTime(*tile) - Frame(n)) / kSecond < 0.0005; }

    inline static HRESULT s_registered = E_FAIL;
    Clip clip;
    ArchiveSources archive;
    playerfakes::Cameo feedKey;
    std::unique_ptr<CTNXPlaybackController> feed;
    CComPtr<CameraInput> input;
    std::unique_ptr<CDeviceManager> manager;
    Sources sources;
    CameraId camera;
};

} // namespace cameotest
