// Catalogues whose data file is missing, damaged or a folder, opened as a user opens them (on the
// command line, by drop, through the open dialog): one message names the catalogue and its data
// file, nothing plays, and a good file opened next plays.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "../apphost.h"
#include "player/playmode.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class Road { CommandLine, Drop, Dialog };

struct Case {
    const char* name;
    Road road;
    // What takes the data file's place: nothing, noise, a folder.
    enum Damage { Missing, Noise, Folder } damage;
    const char* says; // what the message says of the data file
};

class CatalogueWithoutItsData : public ProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        App().dialogAnswer.clear();
    }
    void TearDown() override
    {
        app.reset();
        App().dialogAnswer.clear();
    }
    CFrmMain& Frame() { return app->Frame(); }
    CTNXPlayerWnd& Player() { return *Frame().GetMainWindow().GetPlayer(); }
    void ExpectPlaying(const QString& path)
    {
        ASSERT_TRUE(
            guitest::WaitFor([&] { return Player().GetCamID(1).DeviceText() == path; }, std::chrono::seconds(60)))
            << Player().GetCamID(1).DeviceText().toStdString();
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(Player().GetPlaybackMode(), PlayModeForward);
    }
    void Drop(const QString& path) { DropOn(Frame().GetSafeHwnd(), QUrl::fromLocalFile(path)); }

    QTemporaryDir dir;
    std::unique_ptr<Started> app;
};

TEST_P(CatalogueWithoutItsData, IsReportedNamingTheDataFileAndTheNextFilePlays)
{
    const Case& c = GetParam();
    const QString path = CopyMedia(dir, u"clip"_s, u"bad"_s);
    ASSERT_FALSE(path.isEmpty());
    const QString data = QFileInfo(path).dir().filePath(u"clip.001.qzd"_s);
    ASSERT_TRUE(QFile::remove(data));
    if (c.damage == Case::Noise) {
        QFile out(data);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(40000, '\x5a'));
    } else if (c.damage == Case::Folder) {
        ASSERT_TRUE(QDir().mkdir(data));
    }
    const QString good = CopyMedia(dir, u"clip"_s, u"good"_s);
    ASSERT_FALSE(good.isEmpty());

    viewertest::MessageBoxCloser box;
    switch (c.road) {
    case Road::CommandLine:
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        break;
    case Road::Dialog:
        App().dialogAnswer = path;
        app = std::make_unique<Started>(QStringList{});
        ASSERT_TRUE(app->started);
        break;
    case Road::Drop: {
        const QString first = CopyMedia(dir, u"clip"_s, u"first"_s);
        app = std::make_unique<Started>(QStringList{first});
        ASSERT_TRUE(app->started);
        ASSERT_NO_FATAL_FAILURE(ExpectPlaying(first));
        ASSERT_NO_FATAL_FAILURE(Drop(path));
        break;
    }
    }
    const QString expected =
        u"The file %1 cannot be opened: its data file clip.001.qzd %2."_s.arg(path).arg(QString::fromUtf8(c.says));
    // Reported as soon as the file set was looked at: well before a connection would be retried.
    ASSERT_TRUE(guitest::WaitFor([&] { return !box.Text().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(box.Text(), expected);
    EXPECT_EQ(Frame().GetMainWindow().GetLastError(), expected);
    EXPECT_NE(Player().GetCamID(1).DeviceText(), path);

    // The frame stays usable: the next file plays, and the bad one brought one message only.
    Frame().OpenFile(good);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(good));
    EXPECT_EQ(box.Count(), 1);
    EXPECT_TRUE(Frame().IsWindowVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, CatalogueWithoutItsData,
    ::testing::Values(Case{"MissingOnTheCommandLine", Road::CommandLine, Case::Missing, "is missing"},
                      Case{"NoiseOnTheCommandLine", Road::CommandLine, Case::Noise,
                           "is damaged or belongs to another export"},
                      Case{"FolderOnTheCommandLine", Road::CommandLine, Case::Folder,
                           "is a folder or a special file, not a regular file"},
                      Case{"MissingDropped", Road::Drop, Case::Missing, "is missing"},
                      Case{"NoiseFromTheDialog", Road::Dialog, Case::Noise, "is damaged or belongs to another export"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
