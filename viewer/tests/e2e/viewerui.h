// What the program's end-to-end tests share: the media fixture's generated archives copied into
// a folder of the test, ffmpeg's pictures of them, what the active tile shows, and the message
// boxes the program raises.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "connector/plugins.h"
#include "platform/com/ptr.h"
#include "platform/ui/atlhost.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "tarnix/cameo.h"
#include "testsupport/guidriver.h"
#include "testsupport/mediaframes.h"
#include "testsupport/plugins.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/panels/pnlplaycontrol.h"

#include "../apphost.h"

namespace viewertest {

inline constexpr int kClipFrames = 50;
inline constexpr int kTolerance = 2;
inline constexpr DATE kSecond = 1.0 / 86400.0;
inline constexpr DATE kFrame = 0.04 * kSecond;
// The generator's first GOV: 2002-05-26 00:00 UTC.
inline constexpr DATE kRecordingStart = 37402.0;

inline QString Media(const QString& name)
{
    return QStringLiteral(TARNIX_TEST_MEDIA "/") + name;
}

// The fixture's archive set (its catalogue STEM.qzt and data file STEM.001.qzd) copied into a
// sub-folder of the folder, the catalogue with the given extension; the catalogue's path.
inline QString CopyMedia(const QTemporaryDir& dir, const QString& stem, const QString& folder = QString(),
                         const QString& extension = QStringLiteral(".qzt"))
{
    const QDir target(dir.filePath(folder));
    if (!target.mkpath(QStringLiteral(".")))
        return {};
    const QString catalogue = target.filePath(stem + extension);
    if (!QFile::copy(Media(stem + QStringLiteral(".qzt")), catalogue) ||
        !QFile::copy(Media(stem + QStringLiteral(".001.qzd")), target.filePath(stem + QStringLiteral(".001.qzd"))))
        return {};
    return catalogue;
}

// Every picture of a video stream of the fixture's file as ffmpeg decodes and scales it (made by
// the media fixture).
inline std::vector<QImage> Decode(const QString& name, int stream, QSize size)
{
    QString error;
    std::vector<QImage> frames = vt::testing::FixtureFrames(
        QStringLiteral(TARNIX_TEST_MEDIA), name, stream,
        QStringLiteral("scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height()), size, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return frames;
}

using vt::testing::MaxDifference;
using vt::testing::PictureIn;

// The file dropped on the window as a file manager drops it; whether the drag was taken.
inline bool DropOn(HWND window, const QUrl& url)
{
    QWidget* widget = vt::ui::WidgetOf(window);
    if (!widget)
        return false;
    QMimeData data;
    data.setUrls({url});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return enter.isAccepted();
}

// Clicks the play control's button of the name in the middle of its widest row, as a user would.
inline void ClickPlayControl(CPnlPlayControl& control, const char* name)
{
    CSensitiveBitmapButton* button = control.GetButton(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QRect best;
    for (const QRect& r : button->GetRegion())
        if (r.width() > best.width())
            best = r;
    const QPoint p(best.left() + best.width() / 2, best.top());
    const HWND bitmap = control.GetBitmapPanel().GetSafeHwnd();
    guitest::Move(bitmap, p);
    guitest::Click(bitmap, p);
}

inline CTNXCameoWindow* Tile(CTNXPlayerWnd& player, int n)
{
    return dynamic_cast<CTNXCameoWindow*>(player.GetCameo(n));
}

inline HWND Site(CTNXPlayerWnd& player, int n)
{
    CTNXCameoWindow* tile = Tile(player, n);
    return tile ? AtlAxGetSite(tile->GetHostWindow()) : nullptr;
}

// The time of the picture tile n shows; 0 when it shows none.
inline DATE ShownTime(CTNXPlayerWnd& player, int n)
{
    CTNXCameoWindow* tile = Tile(player, n);
    if (!tile)
        return 0;
    CComPtr<IUnknown> unk;
    unk.Attach(tile->GetControl());
    CComPtr<TNX::ICameo> cameo;
    CComPtr<TNX::ICameoDisplayTime> time;
    DATE t = 0;
    if (unk && SUCCEEDED(unk->QueryInterface(&cameo.p)) && SUCCEEDED(cameo->get_CurrentDisplayTime(&time.p)) && time)
        time->get_GmtTime(&t);
    return t;
}

// The number of the clip's picture a tile shows, -1 when its time is none of the clip's.
inline int ShownFrame(CTNXPlayerWnd& player, int n, int frames = kClipFrames)
{
    const double at = (ShownTime(player, n) - kRecordingStart) / kFrame;
    const long frame = std::lround(at);
    return std::abs(at - frame) < 0.02 && frame >= 0 && frame < frames ? static_cast<int>(frame) : -1;
}

// Closes, as a user closes them, the message boxes the program shows while it lives, and keeps
// the first one's text and their count. A box is modal: it is found and closed from inside its
// own loop, so a wait that runs into it goes on.
class MessageBoxCloser {
public:
    MessageBoxCloser()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            const HWND box = guitest::Find(nullptr, [](HWND h) {
                return ::IsWindowVisible(h) && dynamic_cast<CKivMsgBox*>(CWnd::FromHandlePermanent(h)) != nullptr;
            });
            if (!box || box == m_closed)
                return;
            m_closed = box;
            ++m_count;
            const HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
            if (m_text.isEmpty())
                m_text = label ? CWnd::FromHandle(label)->GetWindowText() : QStringLiteral("?");
            ::PostMessage(box, WM_COMMAND, IDOK, 0);
        });
        m_poll.start(50);
    }
    ~MessageBoxCloser()
    {
        m_poll.stop();
        guitest::Drain();
    }
    const QString& Text() const { return m_text; }
    int Count() const { return m_count; }

private:
    QString m_text;
    HWND m_closed = nullptr;
    int m_count = 0;
    QTimer m_poll;
};

// The text of the next message box the program shows within the time; empty when none came.
inline QString NextMessageBox(std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    MessageBoxCloser closer;
    guitest::WaitFor([&] { return !closer.Text().isEmpty(); }, timeout);
    return closer.Text();
}

// Paused, the tile shows ffmpeg's picture of the stream at the time it displays (the picture
// follows its display time a little later).
inline void ExpectFfmpegPicture(CTNXPlayerWnd& player, int tile, const QString& media, int stream)
{
    player.SetPlayMode(PlayModePause);
    const HWND site = Site(player, tile);
    ASSERT_NE(site, nullptr);
    CRect client;
    ::GetClientRect(site, &client);
    const QRect picture = PictureIn(QSize(client.Width(), client.Height()));
    const std::vector<QImage> frames = Decode(media, stream, picture.size());
    ASSERT_EQ(frames.size(), std::size_t{kClipFrames});
    int frame = -1, difference = 256;
    guitest::WaitFor(
        [&] {
            frame = ShownFrame(player, tile);
            if (frame < 0)
                return false;
            const QImage shown = guitest::Grab(site).convertToFormat(QImage::Format_RGB32).copy(picture);
            difference = MaxDifference(shown, frames[static_cast<std::size_t>(frame)]);
            return difference <= kTolerance;
        },
        std::chrono::seconds(20));
    ASSERT_GE(frame, 0);
    EXPECT_LE(difference, kTolerance) << "tile " << tile << ", frame " << frame;
}

// A test of the running program over archives: its application made once, the archive plug-in
// registered for each suite and its cores shut down after it; a test asserts the registration.
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite() { TNX::ShutdownPluginCores(); }

    static inline HRESULT s_registered = E_FAIL;
};

// A test that starts the program itself, with its frame, player and active camera at hand.
class StartedProgramTest : public ProgramTest {
protected:
    void Start(const QStringList& arguments)
    {
        app = std::make_unique<Started>(arguments);
        ASSERT_TRUE(app->started);
    }
    CFrmMain& Frame() { return app->Frame(); }
    CTNXPlayerWnd& Player() { return *Frame().GetMainWindow().GetPlayer(); }
    CameraId Active()
    {
        CameraId camera;
        Player().GetActiveCamera(&camera);
        return camera;
    }

    std::unique_ptr<Started> app;
};

} // namespace viewertest
