// Snapshots of a generated archive as a user takes them: the program plays the archive, the user
// pauses with the play control, presses the browser bar's snapshot button, types a name, picks
// the image type from the list and presses Save. Each file holds ffmpeg's decode of the frame on
// display above the information table, and ffprobe reads it as the type chosen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

#include "../../../tests/apphost.h"
#include "../../../tests/e2e/viewerui.h"
#include "connector/plugins.h"
#include "testsupport/plugins.h"
#include "testsupport/program.h"
#include "viewer/dialogs/tests/snapshotui.h"
#include "viewer/panels/pnlplaycontrol.h"

using namespace viewertest;
using namespace snapshottest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The picture is the clip's own size (160 x 120), drawn unscaled. A lossless file differs from
// ffmpeg's decode by the colour conversion's rounding only (every channel of every pixel within
// 2); JPEG by its compression (the mean channel difference within 6).
constexpr int kLosslessTolerance = 2;
constexpr double kJpegMeanTolerance = 6.0;
const QSize kPicture(160, 120);
const QRgb kBack = qRgb(213, 219, 229);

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

// "codec,width,height" of the file's first video stream as ffprobe reads it; empty when it
// cannot read the file.
QString Probe(const QString& path)
{
    const vt::testing::ProgramRun ffprobe =
        vt::testing::RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                                               u"stream=codec_name,width,height"_s, u"-of"_s, u"csv=p=0"_s, path});
    return ffprobe.exitCode == 0 ? QString::fromUtf8(ffprobe.output).trimmed() : QString();
}

class SnapshotOfArchive : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        App().dialogAnswer.clear();
    }
    void TearDown() override { app.reset(); }

    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }
    CPnlPlayControl& PlayControl() { return dynamic_cast<CPnlPlayControl&>(app->Frame().GetPlayControl()); }

    void ClickOnPlayControl(const char* name) { ClickPlayControl(PlayControl(), name); }

    // Opens the archive, waits for its pictures and pauses with the play control; the number of
    // the clip's picture the tile then holds.
    int PauseOnAFrame(const QString& path)
    {
        app = std::make_unique<Started>(QStringList{path});
        EXPECT_TRUE(app->started);
        if (!app->started)
            return -1;
        // Playing: the pictures move on (a pause before playback starts would be undone by it).
        EXPECT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 3; }, std::chrono::seconds(60)));
        ClickOnPlayControl("Pause");
        // Paused: the same picture for half a second, a dozen pictures' time.
        int frame = -1;
        QElapsedTimer steady;
        EXPECT_TRUE(guitest::WaitFor(
            [&] {
                const int now = ShownFrame(Player(), 1);
                if (now < 0 || now != frame || Player().GetPlaybackMode() != 2) {
                    frame = now;
                    steady.start();
                }
                return steady.elapsed() >= 500;
            },
            std::chrono::seconds(20)));
        return frame;
    }

    // Takes a snapshot through the browser bar's button under the typed name in the type picked
    // from the list; the path the file is expected at (the dialog's folder, the name and the
    // type's extension), empty when the dialog did not come.
    QString Take(const QString& name, int type, QString* proposed = nullptr)
    {
        QString path;
        // A question nobody expects is refused and an error box closed, so no box can hold the run.
        MessageBoxAnswer boxes(u"No"_s);
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            CDlgFrameShot* d = nullptr;
            if (!guitest::WaitFor([&] { return (d = ShownDialog()) != nullptr; }, std::chrono::seconds(30)))
                return;
            guitest::Drain();
            if (proposed)
                *proposed = d->NameBox().text();
            TypeName(*d, name);
            EXPECT_EQ(d->NameBox().text().toStdString(), name.toStdString()) << "the name box takes the keys";
            PickTypeFromList(*d, type);
            EXPECT_EQ(d->TypeList().GetSelectedData(), type);
            path = d->GetFolder() + name + SnapshotExtension(type);
            ClickSave(*d);
            // Whatever the steps above left open ends here: the modal run cannot hold the test.
            QTimer::singleShot(5000, &guard, [] {
                if (CDlgFrameShot* left = ShownDialog())
                    left->EndDialog(-1);
            });
        });
        PressSnapshotButton(); // returns when the dialog's modal run has ended
        EXPECT_TRUE(guitest::WaitFor([&] { return !ShownDialog(); }, std::chrono::seconds(10)));
        EXPECT_FALSE(path.isEmpty()) << "the snapshot dialog did not come";
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(u'|').toStdString();
        return path;
    }
    void PressSnapshotButton()
    {
        const HWND button = guitest::FindByText(app->Frame().GetSafeHwnd(), u"CPnlBrowser.ctlCapture"_s);
        ASSERT_NE(button, nullptr);
        guitest::Click(button, Centre(button));
    }

    // The picture part equals ffmpeg's decode of the frame, the table lies below it, and ffprobe
    // reads the file as the codec.
    void ExpectSnapshot(const QString& path, int frame, const char* codec, bool lossless)
    {
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(Probe(path), QStringLiteral("%1,%2,%3").arg(codec).arg(image.width()).arg(image.height()));
        ASSERT_GE(image.width(), kPicture.width() + 8);
        ASSERT_GT(image.height(), kPicture.height() + 8);

        const std::vector<QImage> frames = Decode(u"clip.mp4"_s, 0, kPicture);
        ASSERT_EQ(frames.size(), std::size_t{kClipFrames});
        ASSERT_TRUE(frame >= 0 && frame < kClipFrames) << frame;
        // Centred above the table, 4 pixels from the top.
        const int left = 4 + (image.width() - 8 - kPicture.width()) / 2;
        const QImage picture = image.copy(QRect(QPoint(left, 4), kPicture));
        const QImage& expected = frames[static_cast<std::size_t>(frame)];
        // The pictures must tell the frames apart for the comparison to mean anything.
        const QImage& other = frames[static_cast<std::size_t>((frame + kClipFrames / 2) % kClipFrames)];
        ASSERT_GT(MaxDifference(expected, other), kLosslessTolerance);
        if (lossless)
            EXPECT_LE(MaxDifference(picture, expected), kLosslessTolerance) << "frame " << frame;
        else
            EXPECT_LE(MeanDifference(picture, expected), kJpegMeanTolerance) << "frame " << frame;

        // Below the picture: the table's dark text on the light background.
        const QRect table(0, 4 + kPicture.height(), image.width(), image.height() - 4 - kPicture.height());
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

    QTemporaryDir dir;
    std::unique_ptr<Started> app;
};

TEST_F(SnapshotOfArchive, SavesTheFrameOnDisplayAsBmpJpegAndPng)
{
    const QString archive = CopyMedia(dir, u"clip"_s);
    ASSERT_FALSE(archive.isEmpty());
    const int frame = PauseOnAFrame(archive);
    ASSERT_GE(frame, 0);

    QString proposed;
    const QString bmp = Take(u"gate"_s, kSnapshotBmp, &proposed);
    // The frame's UTC time (the clip starts 2002-05-26 00:00:00) and the camera's name.
    EXPECT_TRUE(proposed.startsWith(u"20020526T0000"_s) && proposed.endsWith(u"-Camera 1"_s)) << proposed.toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(bmp, frame, "bmp", true));
    const QString jpg = Take(u"gate"_s, kSnapshotJpg);
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(jpg, frame, "mjpeg", false));
    const QString png = Take(u"gate"_s, kSnapshotPng);
    ASSERT_NO_FATAL_FAILURE(ExpectSnapshot(png, frame, "png", true));
    EXPECT_EQ(QFileInfo(png).absolutePath(), QFileInfo(bmp).absolutePath()) << "the folder is kept between runs";
    EXPECT_EQ(ShownFrame(Player(), 1), frame) << "paused: the same frame throughout";
}

} // namespace
