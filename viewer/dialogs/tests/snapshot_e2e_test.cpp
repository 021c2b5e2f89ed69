// Snapshots of a generated archive as a user takes them: the program plays the archive, the
// user pauses, presses the browser bar's snapshot button (or the main window's command), names
// the file and chooses its type; the file holds ffmpeg's picture of the frame on display above
// the information table, and ffprobe reads it as the type chosen.
#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>

#include "../../tests/apphost.h"
#include "../../tests/e2e/viewerui.h"
#include "connector/plugins.h"
#include "testsupport/plugins.h"
#include "viewer/dialogs/tests/snapshotui.h"

using namespace viewertest;
using namespace snapshottest;
using namespace Qt::Literals::StringLiterals;

namespace {

// ffmpeg's decode of a lossless copy differs by rounding only; JPEG by its compression.
constexpr int kLosslessTolerance = 2;
constexpr double kJpegMeanTolerance = 6.0;
const QRgb kBack = qRgb(213, 219, 229);

struct Taken {
    QString path;
    QSize size;
    DATE time = 0;
    QSize picture;
};

double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 256;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// "codec,width,height" of the file's first video stream as ffprobe reads it.
QString Probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                                 u"stream=codec_name,width,height"_s, u"-of"_s, u"csv=p=0"_s, path});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

class SnapshotOfArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite() { TNX::ShutdownPluginCores(); }
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        App().dialogAnswer.clear();
    }
    void TearDown() override { app.reset(); }

    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }

    // Opens the archive and pauses on a frame the tile shows.
    void PauseOnAFrame(const QString& path)
    {
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 0; }, std::chrono::seconds(60)));
        Player().SetPlayMode(2);
        int frame = -1;
        ASSERT_TRUE(guitest::WaitFor(
            [&] {
                const int now = ShownFrame(Player(), 1);
                const bool steady = now >= 0 && now == frame;
                frame = now;
                guitest::Drain();
                return steady;
            },
            std::chrono::seconds(20)));
    }

    // Takes a snapshot through open (which shows the dialog) under the proposed name in the type.
    Taken Take(const std::function<void()>& open, int type)
    {
        Taken taken;
        bool saved = false;
        MessageBoxAnswer boxes(QStringLiteral("OK"));
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            CDlgFrameShot* d = nullptr;
            if (!guitest::WaitFor([&] { return (d = ShownDialog()) != nullptr; }, std::chrono::seconds(30)))
                return;
            guitest::Drain();
            if (CSnapshotComposer* composer = d->GetComposer()) {
                taken.size = composer->Render(true).size();
                taken.time = composer->GetFrameInfo().m_frameTime.m_dt;
            }
            const QString folder = d->GetFolder();
            // The proposed name is kept; only the type is picked.
            PickTypeFromList(*d, type);
            taken.path = folder + d->NameBox().text() + SnapshotExtension(type);
            ClickSave(*d);
            saved = true;
            // A dialog the steps above left open would hold the test in its modal loop.
            QTimer::singleShot(10000, &guard, [] {
                if (CDlgFrameShot* left = ShownDialog())
                    left->EndDialog(-1);
            });
        });
        open();
        EXPECT_TRUE(guitest::WaitFor([&] { return saved && !ShownDialog(); }, std::chrono::seconds(60)));
        EXPECT_EQ(boxes.Texts(), QStringList()) << boxes.Texts().join(u'|').toStdString();
        return taken;
    }
    void PressSnapshotButton()
    {
        const HWND button = guitest::FindByText(app->Frame().GetSafeHwnd(), u"CPnlBrowser.ctlCapture"_s);
        ASSERT_NE(button, nullptr);
        guitest::Click(button, Centre(button));
    }

    // The picture part equals ffmpeg's frame, and the table lies below it.
    void ExpectSnapshot(const Taken& taken, const char* codec, bool lossless)
    {
        ASSERT_TRUE(QFile::exists(taken.path)) << taken.path.toStdString();
        EXPECT_EQ(Probe(taken.path),
                  QStringLiteral("%1,%2,%3").arg(codec).arg(taken.size.width()).arg(taken.size.height()));
        const QImage image = QImage(taken.path).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), taken.size);

        const std::vector<QImage> frames = Decode(u"clip.mp4"_s, 0, QSize(160, 120));
        ASSERT_EQ(frames.size(), std::size_t{kClipFrames});
        const long frame = std::lround((taken.time - kRecordingStart) / kFrame);
        ASSERT_TRUE(frame >= 0 && frame < kClipFrames) << taken.time;
        const int left = 4 + (taken.size.width() - 8 - 160) / 2;
        const QImage picture = image.copy(left, 4, 160, 120);
        const QImage& expected = frames[static_cast<std::size_t>(frame)];
        if (lossless)
            EXPECT_LE(MaxDifference(picture, expected), kLosslessTolerance) << "frame " << frame;
        else
            EXPECT_LE(MeanDifference(picture, expected), kJpegMeanTolerance) << "frame " << frame;

        // Below the picture: the table's text on the light background.
        const QRect table(0, 4 + 120, image.width(), image.height() - 124);
        int text = 0, back = 0;
        for (int y = table.top(); y <= table.bottom(); ++y)
            for (int x = table.left(); x <= table.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int distance = std::abs(qRed(p) - qRed(kBack)) + std::abs(qGreen(p) - qGreen(kBack)) +
                                     std::abs(qBlue(p) - qBlue(kBack));
                if (distance < 30)
                    ++back;
                else if (distance > 150)
                    ++text;
            }
        EXPECT_GT(back, table.width() * table.height() / 2) << "a light background";
        EXPECT_GT(text, 50) << "the table's text";
    }

    static HRESULT s_registered;
    QTemporaryDir dir;
    std::unique_ptr<Started> app;
};

HRESULT SnapshotOfArchive::s_registered = E_FAIL;

TEST_F(SnapshotOfArchive, SavesTheFrameOnDisplayAsBmpJpegAndPng)
{
    const QString archive = CopyMedia(dir, u"clip"_s);
    ASSERT_FALSE(archive.isEmpty());
    ASSERT_NO_FATAL_FAILURE(PauseOnAFrame(archive));

    const Taken bmp = Take([&] { PressSnapshotButton(); }, kSnapshotBmp);
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(bmp, "bmp", true));
    const Taken jpg = Take([&] { PressSnapshotButton(); }, kSnapshotJpg);
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(jpg, "mjpeg", false));
    const Taken png = Take([&] { app->Frame().GetMainWindow().TakeSnapshot(); }, kSnapshotPng);
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(png, "png", true));
    EXPECT_EQ(bmp.time, png.time) << "paused: the same frame each time";
    EXPECT_EQ(QFileInfo(png.path).absolutePath(), QFileInfo(bmp.path).absolutePath())
        << "the folder is kept between runs";
}

} // namespace
