// The frame information dialog follows the player: dashes for every value while it plays, the
// displayed frame's facts in pause and steps; a switch between two playing modes refreshes once,
// a timer tick in one of them not at all; information changes count only for the active camera;
// a hidden dialog ignores everything and refreshes when shown again.
#include <gtest/gtest.h>

#include <set>

#include "framefakes.h"
#include "player/playmode.h"
#include "properties_support.h"
#include "testsupport/guidriver.h"
#include "ui/qthosted/editbox.h"
#include "viewer/dialogs/framedlg.h"
#include "viewer/playcontrolplayer.h"

namespace {

const QString kDashes = QStringLiteral("   ----   ");

// A tile's video control whose frame on display is a given still.
class Cameo final : public vt::testing::CameoStub {
public:
    HRESULT PrepareImage(LONG flags) override
    {
        prepared.push_back(flags);
        return S_OK;
    }
    HRESULT get_Image(TNX::ICameoImage** out) override
    {
        *out = image;
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }

    CComPtr<TNX::ICameoImage> image;
    std::vector<LONG> prepared;
};

// The player with one tile; reads of the mode are counted by the refreshes they cause.
class Player final : public IPlayControlPlayer, public ISDKPlayer, public ISDKCameoInfo {
public:
    Player() { cameo.Attach(new Cameo); }
    // ISDKPlayer
    void SetDropTarget(bool) override {}
    void AttachObserver(ISDKPlayerEvents* o) override { observers.insert(o); }
    void DetachObserver(ISDKPlayerEvents* o) override { observers.erase(o); }
    bool IsCameraShown(const CameraId&) const override { return false; }
    void ReplaceDevice(const QString&, const QString&) override {}
    void Destroy() override {}
    ISDKCameoInfo* GetActiveCameo() override { return withTile ? this : nullptr; }
    // ISDKCameoInfo
    const CameraId& GetCameraId() override { return active; }
    bool HasValidCamera() override { return true; }
    UINT GetCameoNumber() override { return 1; }
    int GetViewType() override { return 1; }
    int GetVcaState() override { return 1; }
    IUnknown* GetControl() override
    {
        IUnknown* control = static_cast<TNX::ICameo*>(cameo.p);
        control->AddRef();
        return control;
    }
    // IPlayControlPlayer
    ISDKPlayer* GetSdkPlayer() override { return this; }
    int GetPlaybackSpeed() override { return 1; }
    void SetPlaybackSpeed(int) override {}
    int GetPlaybackMode() override { return mode; }
    void SetPlayMode(int m) override
    {
        mode = m;
        for (ISDKPlayerEvents* o : std::set<ISDKPlayerEvents*>(observers))
            o->TrickPlayModeChange(this, m);
    }
    DATE GetPlaybackTime() override { return 0; }
    void SetPlaybackTime(DATE) override {}
    int GetAVSourceMode() override { return 1; }
    int GetPlayerKind() override { return 1; }
    float GetDigitalZoomFactor() override { return 1; }
    void SetDigitalZoomFactor(float) override {}
    CameraId GetActiveCamera() override { return active; }
    std::vector<CameraId> GetViewCameras() override { return {active}; }
    void InformationChanged(const CameraId& camera)
    {
        for (ISDKPlayerEvents* o : std::set<ISDKPlayerEvents*>(observers))
            o->CameoInformationChanged(this, &camera, nullptr);
    }

    std::set<ISDKPlayerEvents*> observers;
    int mode = 5;
    CameraId active{u"qzt:/exports/case_1.qzt", 1, CameraId::typeTrack, 0};
    CComPtr<Cameo> cameo;
    bool withTile = true;
};

class FrameInfoDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        player.cameo->image = framefake::Image(facts);
    }
    // The rows as shown: label and value.
    std::vector<std::pair<QString, QString>> Shown(const CDlgFrameInfo& dialog) const
    {
        std::vector<std::pair<QString, QString>> out;
        const CTextTable& t = *dialog.GetTable()->GetTable();
        for (UINT r = 0; r < t.GetRows(); ++r)
            out.emplace_back(t.Cell(r, 0).text, t.Cell(r, 2).text);
        return out;
    }
    // What the record of the frame gives, in the dialog's rows.
    std::vector<std::pair<QString, QString>> Expected(bool dashed)
    {
        CFrameInfo info(player.cameo->image, CameraId(), sources);
        const CFrameInfo::Entry* e[] = {
            &info.m_deviceName, &info.m_macAddress, &info.m_cameraName,  &info.m_dateTime,    &info.m_events,
            &info.m_uniqueId,   &info.m_imageSize,  &info.m_compression, &info.m_imageFormat, &info.m_authenticity};
        const auto row = [&](int i) { return std::make_pair(e[i]->first, dashed ? kDashes : e[i]->second); };
        std::vector<std::pair<QString, QString>> out{{"--Digital recorder", ""}, row(0), row(1), {"--Image", ""}};
        for (int i = 2; i < 10; ++i)
            out.push_back(row(i));
        return out;
    }
    void Open(CDlgFrameInfo& dialog)
    {
        ASSERT_TRUE(dialog.Create(CDlgFrameInfo::kTemplate, nullptr));
        dialog.ShowWindow(SW_SHOW);
        guitest::Drain();
    }
    framefake::Facts facts;
    framefake::FakeSources sources;
    Player player;
};

TEST_F(FrameInfoDialog, DashesWhilePlayingAndTheFrameFactsInPauseAndSteps)
{
    CDlgFrameInfo dialog(nullptr, &player, &sources);
    EXPECT_EQ(dialog.GetDialogTitle(), QStringLiteral("Authenticity information"));
    EXPECT_EQ(player.observers.count(&dialog), 1u);
    EXPECT_EQ(Shown(dialog), Expected(true)) << "built while playing";
    ASSERT_FALSE(Expected(false)[4].second.isEmpty()) << "the fake frame has a camera name";
    Open(dialog);
    EXPECT_EQ(Shown(dialog), Expected(true));
    // The heading rows have no value box over their titles and rules.
    for (const UINT heading : {0u, 3u})
        EXPECT_FALSE(dialog.GetTable()->GetEditBox(heading, 0)->CWnd::IsWindowVisible()) << heading;
    EXPECT_TRUE(dialog.GetTable()->GetEditBox(1, 0)->CWnd::IsWindowVisible());

    for (const int still : {2, 3, 4}) {
        player.SetPlayMode(still);
        EXPECT_TRUE(dialog.IsLive());
        EXPECT_EQ(Shown(dialog), Expected(false)) << still;
        EXPECT_EQ(dialog.GetTable()->GetEditBox(6, 0)->text(), Expected(false)[6].second) << "the boxes follow";
        player.SetPlayMode(PlayModeReverse);
        EXPECT_EQ(Shown(dialog), Expected(true)) << still;
    }
    EXPECT_EQ(player.cameo->prepared.back(), 0);
    dialog.DestroyWindow();
}

TEST_F(FrameInfoDialog, APlayingModeRefreshesOncePerSwitchAndNotOnTicks)
{
    CDlgFrameInfo dialog(nullptr, &player, &sources);
    Open(dialog);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400)); // the shown refresh's tick
    int before = dialog.GetRefreshCount();
    player.SetPlayMode(PlayModeReverse);
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    player.SetPlayMode(PlayModeReverse);
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1) << "no change, no refresh";
    // The refresh set the timer; its tick in the same mode reads nothing again.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    player.SetPlayMode(PlayModeForward);
    EXPECT_EQ(dialog.GetRefreshCount(), before + 2);

    // In pause the tick refreshes once more, then the timer is gone.
    player.SetPlayMode(PlayModePause);
    before = dialog.GetRefreshCount();
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    dialog.DestroyWindow();
}

TEST_F(FrameInfoDialog, InformationOfTheActiveCameraOnlyAndNothingWhileHidden)
{
    player.mode = 2;
    CDlgFrameInfo dialog(nullptr, &player, &sources);
    EXPECT_EQ(Shown(dialog), Expected(false)) << "built in pause";
    Open(dialog);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));

    int before = dialog.GetRefreshCount();
    player.InformationChanged(CameraId(u"qzt:/exports/other.qzt", 1, CameraId::typeTrack, 0));
    EXPECT_EQ(dialog.GetRefreshCount(), before);
    facts.cameraName = QStringLiteral("Loading bay");
    player.cameo->image = framefake::Image(facts);
    player.InformationChanged(player.active);
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    EXPECT_EQ(Shown(dialog)[6], Expected(false)[6]);
    EXPECT_EQ(Shown(dialog), Expected(false));

    // A new active tile is followed.
    const CameraId second(u"qzt:/exports/case_2.qzt", 1, CameraId::typeTrack, 0);
    for (ISDKPlayerEvents* o : std::set<ISDKPlayerEvents*>(player.observers))
        o->ActiveCameoChange(&player, &second);
    EXPECT_EQ(dialog.GetActiveCamera(), second);

    // Hidden (the close box hides it): events and ticks change nothing; shown, it reads at once.
    dialog.SendMessage(WM_CLOSE);
    guitest::Drain();
    ASSERT_FALSE(dialog.IsWindowVisible());
    before = dialog.GetRefreshCount();
    player.SetPlayMode(PlayModeForward);
    player.InformationChanged(second);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(dialog.GetRefreshCount(), before);
    EXPECT_EQ(Shown(dialog), Expected(false)) << "still the paused values";
    dialog.ShowWindow(SW_SHOW);
    EXPECT_EQ(dialog.GetRefreshCount(), before + 1);
    // The tick after it sees the player playing.
    EXPECT_TRUE(guitest::WaitFor([&] { return dialog.GetRefreshCount() == before + 2; }));
    EXPECT_EQ(Shown(dialog), Expected(true));
    dialog.DestroyWindow();
}

TEST_F(FrameInfoDialog, WithoutATileTheRecordsUnknownsShowAndTheDialogLetsGoOfThePlayer)
{
    player.mode = 2;
    player.withTile = false;
    {
        CDlgFrameInfo dialog(nullptr, &player, &sources);
        const CFrameInfo none(nullptr, CameraId(), sources);
        EXPECT_EQ(Shown(dialog)[4], std::make_pair(none.m_cameraName.first, none.m_cameraName.second));
        EXPECT_EQ(Shown(dialog)[1], std::make_pair(none.m_deviceName.first, none.m_deviceName.second));
    }
    EXPECT_TRUE(player.observers.empty());
}

} // namespace
