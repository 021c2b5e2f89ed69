// The text view over a generated archive with recorded text (a text unit before every second's
// GOV, on two tracks), played through the SDK and the archive plug-in in player 1's tile: the
// active tile's lines scroll in as playback reaches them, in time order and without the other
// track's; a double-click on a line moves the player there, and the tile then shows ffmpeg's
// decode of that second's first picture (every channel of every pixel within 2, both scaling
// through libswscale's bicubic path).
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "connector/plugins.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "player/layout.h"
#include "player/playmode.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/mediaframes.h"
#include "testsupport/player/archive.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "textview_support.h"
#include "viewer/textview.h"

namespace {

using vt::testing::MaxDifference;
using vt::testing::PictureIn;

using viewertest::PlayerHost;

constexpr int kTolerance = 2;
constexpr int kSeconds = 14, kFps = 5;
constexpr int kVideoWidth = 160, kVideoHeight = 120;
constexpr DATE kSecond = 1.0 / 86400.0;

// ffmpeg's picture n of the fixture's till.mp4, scaled to the size (made by the media fixture).
QImage Reference(int n, QSize size)
{
    QString error;
    const std::vector<QImage> frames = vt::testing::FixtureFrames(
        QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("till.mp4"), 0,
        QStringLiteral("scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height()), size, &error);
    EXPECT_EQ(frames.size(), std::size_t{kSeconds * kFps}) << error.toStdString();
    return n >= 0 && std::size_t(n) < frames.size() ? frames[std::size_t(n)] : QImage();
}

class RecordedText : public PlayerHost {
protected:
    static void SetUpTestSuite()
    {
        // The fixture's till.qzt: a clip of a picture per frame with a key picture every second
        // (till.mp4), taken into the archive as a recorder would, so that each GOV's text belongs
        // to its own track; in a folder of the test.
        s_dir = new QTemporaryDir;
        s_generated =
            vt::testing::CopyArchiveSet(QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("till"), s_dir->path());
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_generated);
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(archive.Open(s_dir->filePath(QStringLiteral("till.qzt")), 2));
        database = archive.db.get();
        start = database->GetTrackStart(1);
        viewertest::Services& services = viewertest::TheServices();
        services.sources.database = database;
        services.environment.first = start;
        services.environment.last = database->GetTrackEnd(1);

        PlayerHost::SetUp();
        if (HasFatalFailure())
            return;
        player->SetPlayMode(PlayModePause);
        ShowCameras(1, {Track(1)});
        view = std::make_unique<CTextView>();
        ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                 CRect(564, 0, PlayerHost::kWidth, PlayerHost::kHeight), &main, 0));
        view->ShowWindow(SW_SHOW);
        guitest::Drain();
    }
    void TearDown() override
    {
        if (view && view->GetSafeHwnd())
            view->DestroyWindow();
        view.reset();
        PlayerHost::TearDown();
        viewertest::TheServices().sources.database = nullptr;
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    CameraId Track(int t) const { return CameraId(database->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }
    QStringList Lines() const
    {
        QStringList out;
        for (int i = 0; i < view->GetList().topLevelItemCount(); ++i)
            out.push_back(view->GetList().topLevelItem(i)->text(0));
        return out;
    }
    // The receipt number of a line of track 1, or -1.
    static int Receipt(const QString& line)
    {
        static const QRegularExpression pattern(QStringLiteral("^Till 1: receipt (\\d+)$"));
        const QRegularExpressionMatch m = pattern.match(line);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    CTNXCameoWindow* Tile() const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(1)); }
    DATE Shown() const { return playertest::ShownTime(*Tile()); }

    static QTemporaryDir* s_dir;
    static bool s_generated;
    static HRESULT s_registered;
    viewertest::OpenedArchive archive;
    mediadb::ISDKMediaDatabase* database = nullptr;
    std::unique_ptr<CTextView> view;
    DATE start = 0;
};
QTemporaryDir* RecordedText::s_dir = nullptr;
bool RecordedText::s_generated = false;
HRESULT RecordedText::s_registered = E_FAIL;

TEST_F(RecordedText, LinesOfTheActiveTrackScrollInAsPlaybackReachesThem)
{
    player->SetPlaybackTime(start);
    player->SetPlaybackSpeed(2);
    player->SetPlayMode(PlayModeForward);
    QStringList lines;
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            lines = Lines();
            if (lines.isEmpty())
                return false;
            // A line is there only once playback has reached its second.
            const int newest = Receipt(lines.back());
            EXPECT_LE(start + (newest - 1) * kSecond, player->GetPlaybackTime()) << newest;
            return lines.size() >= 5;
        },
        std::chrono::seconds(60)))
        << lines.join(QLatin1Char('|')).toStdString();
    player->SetPlayMode(PlayModePause);
    lines = Lines();
    ASSERT_GE(lines.size(), 5);
    const int first = Receipt(lines.front());
    ASSERT_GE(first, 0) << lines.front().toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(Receipt(lines[i]), first + i) << "line " << i << ": " << lines[i].toStdString();
}

TEST_F(RecordedText, ADoubleClickOnALineShowsThatSecondsPicture)
{
    player->SetPlaybackTime(start);
    player->SetPlaybackSpeed(3);
    player->SetPlayMode(PlayModeForward);
    ASSERT_TRUE(guitest::WaitFor([&] { return Lines().size() >= 6; }, std::chrono::seconds(60)));
    player->SetPlayMode(PlayModePause);
    guitest::Drain();
    const QStringList lines = Lines();
    const int row = 2;
    const int second = Receipt(lines[row]);
    ASSERT_GT(second, 0);

    CKivListBox& list = view->GetList();
    const QPoint at = list.viewport()->mapTo(&list, list.visualItemRect(list.topLevelItem(row)).center());
    guitest::DoubleClick(list.GetSafeHwnd(), at);
    guitest::Drain();
    const DATE target = start + second * kSecond;
    EXPECT_NEAR(player->GetPlaybackTime(), target, 0.01 * kSecond);
    EXPECT_EQ(Lines(), lines) << "the jump keeps the list";

    const HWND site = AtlAxGetSite(Tile()->GetHostWindow());
    ASSERT_NE(site, nullptr);
    const QSize siteSize = guitest::Grab(site).size();
    const QRect picture = PictureIn(siteSize);
    const QImage expected = Reference(second * kFps, picture.size());
    ASSERT_FALSE(expected.isNull());
    const QImage other = Reference(second * kFps + 2, picture.size());
    ASSERT_GT(MaxDifference(expected, other), kTolerance) << "the pictures must tell the seconds apart";
    QImage shown;
    guitest::WaitFor(
        [&] {
            if (std::abs(Shown() - target) > 0.05 * kSecond)
                return false;
            shown = guitest::Grab(site).convertToFormat(QImage::Format_RGB32).copy(picture);
            return MaxDifference(shown, expected) <= kTolerance;
        },
        std::chrono::seconds(20));
    EXPECT_NEAR(Shown(), target, 0.05 * kSecond);
    EXPECT_LE(MaxDifference(shown, expected), kTolerance);
}

} // namespace
