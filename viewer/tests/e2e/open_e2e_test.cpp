// The program opened on generated archives, as a user runs it: the first track plays in the
// active tile from the start of the recording and shows ffmpeg's pictures; a dropped file and a
// second file replace the first; files that cannot be played are reported and nothing hangs; a
// data file cut short plays the pictures it holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "../apphost.h"
#include "connector/plugins.h"
#include "platform/base/nativepath.h"
#include "platform/system/registry.h"
#include "player/playmode.h"
#include "testsupport/plugins.h"
#include "testsupport/program.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

class OpenedExport : public StartedProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(QFile::exists(Media(u"clip.qzt"_s)));
        ASSERT_TRUE(dir.isValid());
        App().dialogAnswer.clear();
    }
    void TearDown() override { app.reset(); }

    // Tile 1 shows the file's first track and plays forward from the recording's start.
    void ExpectPlaying(const QString& path)
    {
        ASSERT_TRUE(
            guitest::WaitFor([&] { return Player().GetCamID(1).DeviceText() == path; }, std::chrono::seconds(60)))
            << Player().GetCamID(1).DeviceText().toStdString();
        EXPECT_EQ(Player().GetCamID(1), CameraId(path, 1, CameraId::typeTrack, 0));
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(Player().GetPlaybackMode(), PlayModeForward);
        EXPECT_EQ(Player().GetPlaybackSpeed(), 1);
    }
    void ExpectFfmpegPicture(const QString& media, int stream)
    {
        viewertest::ExpectFfmpegPicture(Player(), 1, media, stream);
    }
    // The main window names the file in its failure message; the box it shows is closed.
    // The failure names the file, in the main window and in the box the user sees.
    void ExpectReported(const QString& path)
    {
        viewertest::MessageBoxCloser box;
        ExpectReported(path, box);
    }
    // The same with a closer made before the failure could show its box.
    void ExpectReported(const QString& path, const viewertest::MessageBoxCloser& box)
    {
        EXPECT_TRUE(guitest::WaitFor(
            [&] { return Frame().GetMainWindow().GetLastError().contains(path) && !box.Text().isEmpty(); },
            std::chrono::seconds(120)))
            << Frame().GetMainWindow().GetLastError().toStdString();
        EXPECT_TRUE(box.Text().contains(path)) << box.Text().toStdString();
    }
    void Drop(const QString& path) { DropOn(Frame().GetSafeHwnd(), QUrl::fromLocalFile(path)); }

    QTemporaryDir dir;
};

TEST_F(OpenedExport, TheFirstTrackPlaysFromTheStartAndShowsFfmpegsPictures)
{
    const QString path = CopyMedia(dir, u"clip"_s);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(path));
    ASSERT_NO_FATAL_FAILURE(ExpectFfmpegPicture(u"clip.mp4"_s, 0));
}

TEST_F(OpenedExport, ASecondFileReplacesTheFirst)
{
    const QString first = CopyMedia(dir, u"clip"_s);
    const QString second = CopyMedia(dir, u"four"_s);
    ASSERT_NO_FATAL_FAILURE(Start({first}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(first));
    Frame().OpenFile(second);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(second));
    const MediaFileSets& sets = GetMediaFileManager()->GetFileSets();
    for (const auto& [name, set] : sets)
        EXPECT_FALSE(set.contains(first)) << name.toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectFfmpegPicture(u"four.mp4"_s, 0));
}

// The layouts the browser bar gives show the file that is open, never one that an open closed.
TEST_F(OpenedExport, AfterASecondFileTheLayoutButtonsShowOnlyIt)
{
    const QString first = CopyMedia(dir, u"clip"_s);
    const QString second = CopyMedia(dir, u"four"_s);
    ASSERT_NO_FATAL_FAILURE(Start({first}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(first));
    const auto click = [&](const QString& name) {
        const HWND button = guitest::FindByText(Frame().GetSafeHwnd(), name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        CRect r;
        ::GetClientRect(button, &r);
        guitest::Click(button, QPoint(r.Width() / 2, r.Height() / 2));
        guitest::Drain();
    };
    ASSERT_NO_FATAL_FAILURE(click(u"CPnlBrowser.btnView2x2"_s));
    ASSERT_EQ(Player().GetDisplayMode(), 2);
    EXPECT_EQ(Player().GetCamID(1).DeviceText(), first) << "the playing track stays on the screen";
    ASSERT_NO_FATAL_FAILURE(click(u"CPnlBrowser.btnView1x1"_s));

    Frame().OpenFile(second);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(second));
    ASSERT_NO_FATAL_FAILURE(click(u"CPnlBrowser.btnView2x2"_s));
    EXPECT_EQ(Player().GetCamID(1).DeviceText(), second);
    for (int tile = 2; tile <= 4; ++tile)
        EXPECT_NE(Player().GetCamID(tile).DeviceText(), first) << tile;
    ASSERT_NO_FATAL_FAILURE(click(u"CPnlBrowser.btnView1x1"_s));
    EXPECT_EQ(Player().GetCamID(1).DeviceText(), second);
}

TEST_F(OpenedExport, ADroppedExportOpensAndAnotherKindDoesNot)
{
    const QString first = CopyMedia(dir, u"clip"_s);
    const QString other = CopyMedia(dir, u"four"_s, u"upper"_s, u".QZT"_s);
    const QString video = CopyMedia(dir, u"four"_s, u"video"_s, u".avi"_s);
    ASSERT_NO_FATAL_FAILURE(Start({first}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(first));
    ASSERT_NO_FATAL_FAILURE(Drop(video));
    guitest::Drain();
    EXPECT_EQ(Frame().GetMainWindow().GetPath(), first);
    ASSERT_NO_FATAL_FAILURE(Drop(other));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(other));
}

struct BadFile {
    const char* name;
    // How the file is made in the folder.
    enum Kind {
        Missing,
        Empty,
        Truncated,
        Garbage,
        OtherFormat,
        DataMissing,
        DataGarbage,
        BadParameterSets,
        AsfExport, // of a kind the program writes but does not play
        AsxPlaylist // the playlist written beside an ASF export
    } kind;
};

class BadInput : public OpenedExport, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadInput, IsReportedAndLeavesTheViewerUsable)
{
    QString path = dir.filePath(QString::fromUtf8(GetParam().name));
    // The other format for an .mp4 is an archive's catalogue, and a video for a catalogue.
    const bool mp4 = path.endsWith(u".mp4"_s);
    switch (GetParam().kind) {
    case BadFile::Missing:
        break;
    case BadFile::Empty:
        QFile(path).open(QIODevice::WriteOnly);
        break;
    case BadFile::Truncated: {
        QFile source(Media(mp4 ? u"h264.mp4"_s : u"clip.qzt"_s));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray all = source.readAll();
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(all.left(all.size() / 3));
        break;
    }
    case BadFile::Garbage: {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        QByteArray noise(40000, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>((i * 7919 + 13) % 251);
        out.write(noise);
        break;
    }
    case BadFile::OtherFormat:
        ASSERT_TRUE(QFile::copy(Media(mp4 ? u"clip.qzt"_s : u"h264.mp4"_s), path));
        break;
    // An H.264 configuration whose first sequence parameter set claims 0xFFFF bytes.
    case BadFile::BadParameterSets: {
        QFile source(Media(u"h264.mp4"_s));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QByteArray all = source.readAll();
        const qsizetype avcc = all.indexOf("avcC");
        ASSERT_GT(avcc, 0);
        all[avcc + 10] = '\xFF';
        all[avcc + 11] = '\xFF';
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(all);
        break;
    }
    // The recording copied into ASF, as an ASF export holds it.
    case BadFile::AsfExport: {
        const vt::testing::ProgramRun run =
            vt::testing::RunProgram(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-i"_s, Media(u"h264.mp4"_s),
                                                  u"-c"_s, u"copy"_s, u"-f"_s, u"asf"_s, path});
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        break;
    }
    case BadFile::AsxPlaylist: {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<ASX version=\"3.0\"><ENTRY><REF HREF=\"export.asf\"/></ENTRY></ASX>\r\n");
        break;
    }
    // A whole archive whose only data file is gone or was overwritten.
    case BadFile::DataMissing:
    case BadFile::DataGarbage: {
        path = CopyMedia(dir, u"clip"_s, QFileInfo(path).completeBaseName());
        ASSERT_FALSE(path.isEmpty());
        const QString data = QFileInfo(path).dir().filePath(u"clip.001.qzd"_s);
        ASSERT_TRUE(QFile::remove(data));
        if (GetParam().kind == BadFile::DataGarbage) {
            QFile out(data);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(40000, '\x5a'));
        }
        break;
    }
    }
    // Start-up may already show the box.
    viewertest::MessageBoxCloser box;
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ExpectReported(path, box);
    EXPECT_EQ(Active().GetType(), 0);
    // The viewer still opens a good file afterwards.
    const QString good = CopyMedia(dir, u"clip"_s, u"good"_s);
    Frame().OpenFile(good);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(good));
    EXPECT_EQ(box.Count(), 1) << "one message for the file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(BadFile{"missing.qzt", BadFile::Missing}, BadFile{"empty.qzt", BadFile::Empty},
                      BadFile{"truncated.qzt", BadFile::Truncated}, BadFile{"garbage.qzt", BadFile::Garbage},
                      BadFile{"video.qzt", BadFile::OtherFormat}, BadFile{"empty.mp4", BadFile::Empty},
                      BadFile{"truncated.mp4", BadFile::Truncated}, BadFile{"garbage.mp4", BadFile::Garbage},
                      BadFile{"archive.mp4", BadFile::OtherFormat}, BadFile{"nodata.qzt", BadFile::DataMissing},
                      BadFile{"noisedata.qzt", BadFile::DataGarbage}, BadFile{"badsps.mp4", BadFile::BadParameterSets},
                      BadFile{"export.asf", BadFile::AsfExport}, BadFile{"export.asx", BadFile::AsxPlaylist}),
    [](const auto& param) {
        std::string name = param.param.name;
        const std::size_t dot = name.find('.');
        return name.substr(0, dot) + "_" + name.substr(dot + 1);
    });

// Names as file systems hold them: a line break, bytes that are no UTF-8 (a disk written by
// another system). The file of the name given plays; a missing one is named in one line, with
// what is no text shown as escapes.
struct OddName {
    const char* what;
    QByteArray stem;
    QString shown;
};

class OddlyNamedExport : public OpenedExport, public ::testing::WithParamInterface<OddName> {
protected:
    // The fixture's archive copied to the name, byte for byte.
    QString CopyTo(const QByteArray& stem)
    {
        namespace fs = std::filesystem;
        const fs::path folder = dir.path().toStdString();
        std::error_code ec;
        fs::copy_file(Media(u"clip.qzt"_s).toStdString(), folder / (stem + ".qzt").toStdString(), ec);
        fs::copy_file(Media(u"clip.001.qzd"_s).toStdString(), folder / (stem + ".001.qzd").toStdString(), ec);
        EXPECT_FALSE(ec) << ec.message();
        return vt::PathFromNative(folder / (stem + ".qzt").toStdString());
    }
};

TEST_P(OddlyNamedExport, PlaysByTheNameGiven)
{
    const QString path = CopyTo(GetParam().stem);
    // Two files of the folder: the watcher lists every name beside it.
    CopyTo(GetParam().stem + "-2");
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(path));
    EXPECT_TRUE(Frame().GetMainWindow().GetLastError().isEmpty())
        << Frame().GetMainWindow().GetLastError().toStdString();
}

TEST_P(OddlyNamedExport, WhenMissingIsNamedOnOneLineAsItReads)
{
    const QString path = vt::PathFromNative(QByteArray(dir.path().toUtf8() + '/' + GetParam().stem + ".qzt"));
    viewertest::MessageBoxCloser box;
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    const QString shown = dir.path() + u'/' + GetParam().shown + u".qzt"_s;
    ASSERT_NO_FATAL_FAILURE(ExpectReported(shown, box));
    EXPECT_FALSE(box.Text().contains(u'\n')) << box.Text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Names, OddlyNamedExport,
                         ::testing::Values(OddName{"newline", "new\nline", u"new\\nline"_s},
                                           OddName{"latin1", "caf\xe9", u"caf\\xE9"_s},
                                           OddName{"cut", "cam\xe2\x82 7", u"cam\\xE2\\x82 7"_s}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(OpenedExport, AFileDeletedWhileItPlaysIsReported)
{
    const QString path = CopyMedia(dir, u"clip"_s);
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(path));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::remove(dir.filePath(u"clip.001.qzd"_s)));
    ExpectReported(path);
    EXPECT_TRUE(Frame().IsWindowVisible());
}

// An archive whose data file was cut short, as a copy that broke off leaves it: the pictures it
// still holds play as ffmpeg decodes them, none from beyond the cut, and the viewer opens the
// next file as usual.
TEST_F(OpenedExport, ACutDataFilePlaysWhatItHoldsAndLeavesTheViewerUsable)
{
    const QString path = CopyMedia(dir, u"clip"_s);
    QFile data(dir.filePath(u"clip.001.qzd"_s));
    ASSERT_TRUE(data.open(QIODevice::ReadWrite));
    ASSERT_TRUE(data.resize(data.size() / 3));
    data.close();
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(path));
    // Played for longer than the whole clip lasts (2 s): a third of the data holds less than
    // half of the pictures.
    int last = -1;
    guitest::WaitFor(
        [&] {
            last = std::max(last, ShownFrame(Player(), 1));
            return false;
        },
        std::chrono::seconds(4));
    EXPECT_GE(last, 0);
    EXPECT_LT(last, kClipFrames / 2);
    ASSERT_NO_FATAL_FAILURE(ExpectFfmpegPicture(u"clip.mp4"_s, 0));
    EXPECT_TRUE(Frame().IsWindowVisible());

    const QString good = CopyMedia(dir, u"clip"_s, u"good"_s);
    Frame().OpenFile(good);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(good));
}

} // namespace

namespace {

// A sound file whose plug-in the registry does not know is reported so, naming the plug-in, not
// as a damaged file.
// Binary junk in the registry store that names the plug-ins: the message names the damaged
// store and what is done with it, rather than a plug-in that is in fact installed.
TEST_F(OpenedExport, ADamagedRegistryStoreIsNamedRatherThanAMissingPlugIn)
{
    struct DamagedRegistry {
        DamagedRegistry()
        {
            const std::filesystem::path root = dir.path().toStdString();
            std::filesystem::create_directories(root / "machine");
            std::ofstream(root / "machine" / "HKEY_CLASSES_ROOT.reg", std::ios::binary)
                << std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0\x03\0>\0",
                               14);
            vt::SetRegistryRootsForTesting(root / "machine", root / "user");
        }
        ~DamagedRegistry() { vt::SetRegistryRootsForTesting({}, {}); }
        QTemporaryDir dir;
    } registry;
    ASSERT_TRUE(registry.dir.isValid());
    const QString path = CopyMedia(dir, u"clip"_s, u"hidden"_s);
    viewertest::MessageBoxCloser box;
    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ExpectReported(path, box);
    const QString store = registry.dir.filePath(u"machine/HKEY_CLASSES_ROOT.reg"_s);
    EXPECT_TRUE(box.Text().contains(store)) << box.Text().toStdString();
    EXPECT_TRUE(box.Text().contains(u"damaged"_s) && box.Text().contains(u".corrupt"_s)) << box.Text().toStdString();
    EXPECT_FALSE(box.Text().contains(u"is missing"_s)) << box.Text().toStdString();
    app.reset();
}

TEST_F(OpenedExport, AFileWhosePlugInIsMissingNamesThePlugIn)
{
    for (const QString& name : {u"clip.qzt"_s, u"h264.mp4"_s}) {
        SCOPED_TRACE(name.toStdString());
        // A registry of its own while the case runs, however it ends.
        struct EmptyRegistry {
            EmptyRegistry()
            {
                const std::filesystem::path root = dir.path().toStdString();
                vt::SetRegistryRootsForTesting(root / "machine", root / "user");
            }
            ~EmptyRegistry() { vt::SetRegistryRootsForTesting({}, {}); }
            QTemporaryDir dir;
        } registry;
        ASSERT_TRUE(registry.dir.isValid());
        const QString path = name.endsWith(u".qzt"_s) ? CopyMedia(dir, u"clip"_s, u"sound"_s) : dir.filePath(name);
        if (!name.endsWith(u".qzt"_s)) {
            ASSERT_TRUE(QFile::copy(Media(name), path));
        }
        viewertest::MessageBoxCloser box;
        ASSERT_NO_FATAL_FAILURE(Start({path}));
        ExpectReported(path, box);
        const QString progId = name.endsWith(u".qzt"_s) ? u"Yra.TavikAFile.DeviceProxy"_s : u"Yra.Hesk.DeviceProxy"_s;
        EXPECT_TRUE(box.Text().contains(progId)) << box.Text().toStdString();
        EXPECT_FALSE(box.Text().contains(u"damaged"_s)) << box.Text().toStdString();
        app.reset();
    }
}

} // namespace
