// A tile showing a track of an export file that the program's media-file manager opened through
// the SDK's device connector and the archive plug-in: the tile takes the track's aspect code from
// what the export recorded with the track, its first title from the file's track table, and then
// the camera's name from the stream, since the file reports itself initialised. The sets are
// generated here: their tables name the tracks "Gate <n>", their pictures carry "Camera <n>".
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "cameotest.h"
#include "mediadb/devicemediadb.h"
#include "model/device.h"
#include "player/playmode.h"
#include "qztgen.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/mediafilemanager.h"
#include "tarnix/enums.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"

// This program's own copy of the test player's message map is in cameowindow_test.cpp.

namespace {

using namespace cameotest;

struct Files final : IFileManager {
    QStringList files;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents*) override {}
    void DetachObserver(IFileManagerEvents*) override {}
};

struct FileCase {
    const char* name; // of the set, without ".qzt"
    const char* query; // what the export recorded after the track's source URL
    int aspect; // the tile's aspect code before any picture
    int kept; // the aspect the file's record keeps for the track once the 16:9 pictures play
};

const FileCase kFiles[] = {
    // The pictures' format confirms what the file told: nothing is written.
    {"wide", "?aspect=16", 16, 12},
    {"narrow", "?aspect=12", 12, 16},
    {"untold", "", 0, 16},
};

class TrackOfAnOpenedFile : public vt::testing::PluginArchiveSuite<::testing::TestWithParam<FileCase>>,
                            protected TileWindow {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        PluginArchiveSuite::SetUpTestSuite();
        for (const FileCase& c : kFiles) {
            qztgen::Options o = Archives().Options(QString::fromLatin1(c.name) + QStringLiteral(".qzt"));
            o.duration = 4;
            o.width = 64;
            o.height = 36;
            o.fps = 5;
            o.gop = 5;
            o.baseFlags = 0x1;
            o.trackName = "Gate";
            o.urlQuery = c.query;
            Archives().Generate(o);
        }
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        // The program's own road: the manager is the singleton the tile and the playback
        // controller find through the facade.
        manager = std::make_unique<CMediaFileManager>(&files, nullptr, mediadb::CreateFileMediaDatabase);
        ASSERT_EQ(FindMediaFileManager(), manager.get());
        path = Archives().Path(QString::fromLatin1(GetParam().name) + QStringLiteral(".qzt"));
        files.files = {path};
        manager->SetFileFilter(QString::fromLatin1(GetParam().name) + QStringLiteral(".qzt"));
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = manager->GetMediaDatabase(path);
                return db && db->AreTracksKnown() && db->GetTrackStart(1) > 0;
            },
            60));

        ASSERT_NO_FATAL_FAILURE(OpenTile(1));
    }
    void TearDown() override
    {
        CloseTile();
        manager.reset();
        DeleteDeviceConnector();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    Files files;
    std::unique_ptr<CMediaFileManager> manager;
    QString path;
};

TEST_P(TrackOfAnOpenedFile, TakesItsAspectFromTheFileAndItsTitleFromTheStream)
{
    EXPECT_EQ(manager->GetFileState(path), TNX::creInitialized);
    EXPECT_EQ(manager->GetFileState(path + QStringLiteral(".other")), -1);
    IDevice* record = manager->GetFileRecord(path);
    ASSERT_NE(record, nullptr);

    const CameraId track(path, 1, CameraId::typeTrack, 0);
    EXPECT_EQ(tile->SetCamera(track), GetParam().aspect);
    EXPECT_EQ(tile->GetAspectCode(), GetParam().aspect);
    EXPECT_EQ(tile->GetTitle(), QStringLiteral("Gate 1"));

    // Playing, the stream names its camera; the picture's format is the aspect from then on,
    // and the file's record keeps a changed one for the track.
    const DATE start = manager->GetMediaDatabase(path)->GetTrackStart(1);
    controller->SetPlayMode(PlayModePause);
    controller->SetPlaybackTime(start + 1.1 * kSecond);
    ASSERT_TRUE(
        guitest::WaitFor([&] { return tile->GetTitle() == QStringLiteral("Camera 1"); }, std::chrono::seconds(20)))
        << tile->GetTitle().toStdString();
    ASSERT_TRUE(guitest::WaitFor([&] { return tile->GetAspectCode() == 16; }, std::chrono::seconds(20)))
        << "64 x 36 is 16:9; the tile has " << tile->GetAspectCode();
    EXPECT_EQ(record->GetInputType(1), GetParam().kept);

    // Closed, the file tells nothing more.
    manager->CloseMediaFile(path);
    EXPECT_EQ(manager->GetFileState(path), -1);
    EXPECT_EQ(manager->GetFileRecord(path), nullptr);
    EXPECT_EQ(manager->GetTrackAspect(path, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, TrackOfAnOpenedFile, ::testing::ValuesIn(kFiles),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
