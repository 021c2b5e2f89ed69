// The program on archives whose tracks are numbered by ids of their own (as a re-export of some
// cameras keeps them), as a user meets them: the first track plays in the active tile and shows
// ffmpeg's pictures, the export list shows the tracks under their ids, a double-click on the set
// fills the tiles with them and on a track plays that track, closing the file removes its nodes;
// and an archive's family database numbers its cameras from track id + 1 and estimates the size
// of an export.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "../apphost.h"
#include "branwel/branwel.h"
#include "connector/plugins.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/results.h"
#include "mediadb/searchcallback.h"
#include "player/playmode.h"
#include "qztgen.h"
#include "sdkaccess/mediafilemanager.h"
#include "testsupport/plugins.h"
#include "view/tnxview.h"
#include "viewer/panels/pnlexportlist.h"
#include "viewerui.h"

using namespace branwel;
using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRow = 20;
constexpr int kIndent = 19;

QPoint Label(int row, int depth = 0)
{
    return {(depth + 1) * kIndent + 8, row * kRow + kRow / 2};
}

// The track numbers of a set node's children, in the order shown.
std::vector<LONG> ChildIndexes(ITreeNode* node)
{
    std::vector<LONG> out;
    CComPtr<ITreeNode> child;
    if (node)
        node->get_Child(&child.p);
    while (child) {
        CComPtr<ITrackNode> track;
        LONG index = -1;
        if (SUCCEEDED(child->QueryInterface(&track.p)) && track)
            track->get_Index(&index);
        out.push_back(index);
        CComPtr<ITreeNode> next;
        child->get_Next(&next.p);
        child = next;
    }
    return out;
}

struct Archive {
    const char* stem;
    std::vector<LONG> ids; // as the generator numbered them, ascending
};

const Archive kTwo{"ids", {3, 7}};
const Archive kFour{"idsfour", {2, 5, 6, 9}};

class NumberedTracks : public ProgramTest {
protected:
    static void SetUpTestSuite()
    {
        ProgramTest::SetUpTestSuite();
        s_branwel = vt::testing::RegisterServer(QStringLiteral(BRANWEL_LIBRARY));
    }
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_EQ(s_branwel, S_OK);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { app.reset(); }

    QString Copy(const Archive& archive) { return CopyMedia(dir, QString::fromUtf8(archive.stem)); }
    void Start(const QString& path)
    {
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        list = dynamic_cast<CPnlExportList*>(&app->Frame().GetExportList());
        ASSERT_TRUE(list);
        ASSERT_TRUE(list->GetTree());
        tree = guitest::FindByText(list->GetTreeHost(), u"System Tree Control"_s);
        ASSERT_TRUE(tree);
    }
    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }
    CComPtr<ITreeNode> Set(const QString& setName)
    {
        CComPtr<ITreeNode> node;
        node.Attach(list->FindFileSetNode(setName));
        return node;
    }
    static QString SetName(const QString& path)
    {
        return QFileInfo(path).dir().filePath(QFileInfo(path).completeBaseName());
    }
    // Waits until the export list shows the archive's tracks under its set, and opens the set.
    void ExpectNodes(const QString& path, const Archive& archive)
    {
        ASSERT_TRUE(
            guitest::WaitFor([&] { return ChildIndexes(Set(SetName(path))) == archive.ids; }, std::chrono::seconds(60)))
            << ChildIndexes(Set(SetName(path))).size() << " nodes";
        Set(SetName(path))->put_Expanded(VARIANT_TRUE);
        guitest::Drain();
    }
    // Tile n shows the archive's track, a picture of the track's own time.
    void ExpectShowing(int tile, const QString& path, LONG track)
    {
        const CameraId expected(path, static_cast<ULONG>(track), CameraId::typeTrack, 0);
        ASSERT_TRUE(guitest::WaitFor([&] { return Player().GetCamID(tile) == expected; }, std::chrono::seconds(60)))
            << "tile " << tile << ": track " << Player().GetCamID(tile).GetTrackNumber() << " of "
            << Player().GetCamID(tile).DeviceText().toStdString();
        EXPECT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), tile) >= 0; }, std::chrono::seconds(30)))
            << "tile " << tile << " shows no picture of track " << track;
    }
    void ExpectFfmpegPicture(int tile, const QString& media, int stream)
    {
        viewertest::ExpectFfmpegPicture(Player(), tile, media, stream);
    }
    mediadb::ISDKMediaDatabase* Database(const QString& path)
    {
        return dynamic_cast<mediadb::ISDKMediaDatabase*>(GetMediaFileManager()->GetMediaDatabase(path));
    }

    static inline HRESULT s_branwel = E_FAIL;
    QTemporaryDir dir;
    std::unique_ptr<Started> app;
    CPnlExportList* list = nullptr;
    HWND tree = nullptr;
};

class EachArchive : public NumberedTracks, public ::testing::WithParamInterface<Archive> {};

// The smallest id is the first track: it plays from the start and shows ffmpeg's pictures of the
// archive's first stream; the export list shows every track under its id.
TEST_P(EachArchive, TheSmallestTrackPlaysAndTheListShowsEveryTrack)
{
    const Archive& archive = GetParam();
    const QString path = Copy(archive);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(ExpectShowing(1, path, archive.ids.front()));
    EXPECT_EQ(Player().GetPlaybackMode(), PlayModeForward);
    ASSERT_NO_FATAL_FAILURE(ExpectNodes(path, archive));
    ASSERT_NO_FATAL_FAILURE(ExpectFfmpegPicture(1, QString::fromUtf8(archive.stem) + u".mp4"_s, 0));
}

INSTANTIATE_TEST_SUITE_P(Archives, EachArchive, ::testing::Values(kTwo, kFour),
                         [](const auto& param) { return std::string(param.param.stem); });

// A double-click on a track plays that track; one on the set fills the four tiles from the active
// one with the set's tracks, each showing its own pictures.
TEST_F(NumberedTracks, ADoubleClickPlaysTheTracksByTheirIds)
{
    const QString path = Copy(kFour);
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(ExpectShowing(1, path, 2));
    ASSERT_NO_FATAL_FAILURE(ExpectNodes(path, kFour));
    {
        CTNXView view(2);
        Player().SetView(&view, true);
    }
    ASSERT_TRUE(guitest::WaitFor([&] { return Player().GetCamID(1).GetType() == 0; }, std::chrono::seconds(10)));
    // The track of row 3: id 6.
    guitest::DoubleClick(tree, Label(3, 1));
    ASSERT_NO_FATAL_FAILURE(ExpectShowing(1, path, 6));
    {
        CTNXView view(2);
        Player().SetView(&view, true);
    }
    ASSERT_TRUE(guitest::WaitFor([&] { return Player().GetCamID(1).GetType() == 0; }, std::chrono::seconds(10)));
    guitest::DoubleClick(tree, Label(0));
    for (int tile = 1; tile <= 4; ++tile)
        ASSERT_NO_FATAL_FAILURE(ExpectShowing(tile, path, kFour.ids[static_cast<std::size_t>(tile - 1)]));
    for (int tile = 1; tile <= 4; ++tile)
        ASSERT_NO_FATAL_FAILURE(ExpectFfmpegPicture(tile, u"idsfour.mp4"_s, tile - 1));
}

// Opening another file closes the archive: its tracks' nodes and its set's node go.
TEST_F(NumberedTracks, ClosingTheArchiveRemovesItsNodes)
{
    const QString path = Copy(kTwo);
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(ExpectNodes(path, kTwo));
    const QString other = CopyMedia(dir, u"clip"_s, u"other"_s);
    ASSERT_FALSE(other.isEmpty());
    app->Frame().OpenFile(other);
    ASSERT_TRUE(guitest::WaitFor([&] { return ChildIndexes(Set(SetName(other))) == std::vector<LONG>{1}; },
                                 std::chrono::seconds(60)));
    EXPECT_FALSE(Set(SetName(path))) << "the closed archive's set is still listed with "
                                     << ChildIndexes(Set(SetName(path))).size() << " tracks";
}

// What a data-size search reports to its requester.
struct SizeRequest final : mediadb::ISDKSearchSessionCallback {
    std::vector<LONG> sizes;
    std::vector<std::pair<int, bool>> ends;
    void OnSearchDataSizeResultAvailable(mediadb::ISDKMediaDatabase*, mediadb::ISDKSearchResultDataSize* r) override
    {
        sizes.push_back(r ? r->GetDataSize() : -1);
    }
    void OnSearchFinished(mediadb::ISDKMediaDatabase*, int kind, bool completed) override
    {
        ends.emplace_back(kind, completed);
    }
};

// The program opens an archive with its family's database: the cameras are numbered from track
// id + 1, as the recorder numbers them.
TEST_F(NumberedTracks, AnArchivesCamerasAreNumberedFromTrackIdPlusOne)
{
    const QString path = Copy(kTwo);
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(ExpectShowing(1, path, 3));
    mediadb::ISDKMediaDatabase* db = Database(path);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetFamilyKind(), 7);
    EXPECT_EQ(db->GetTrackNumbers(), (std::vector<int>{3, 7}));
    std::vector<int> cameras;
    for (int track : db->GetTrackNumbers())
        cameras.push_back(db->GetTrackCameraNumber(static_cast<ULONG>(track)));
    EXPECT_EQ(cameras, (std::vector<int>{4, 8}));
}

// The size estimate of an export from an opened archive completes with the archive's own
// measure: the chosen track's share of the set's bytes over the span.
TEST_F(NumberedTracks, TheSizeEstimateOfAnArchiveCompletesWithAPlausibleSize)
{
    qztgen::Options o;
    o.output = dir.filePath(u"big.qzt"_s).toStdString();
    o.trackIds = {3, 7};
    o.duration = 20;
    o.width = 640;
    o.height = 480;
    o.fps = 10;
    o.gop = 10;
    o.distinctGops = 2;
    o.bitrateKbps = 4000;
    o.baseFlags = 0x1;
    ASSERT_EQ(qztgen::Generate(o), 0);
    const QString path = QString::fromStdString(o.output);
    const double setBytes =
        static_cast<double>(QFileInfo(path).size() + QFileInfo(dir.filePath(u"big.001.qzd"_s)).size());
    ASSERT_GT(setBytes, 8e6) << "the set is too small for a size in megabytes";
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(ExpectShowing(1, path, 3));
    mediadb::ISDKMediaDatabase* db = Database(path);
    ASSERT_NE(db, nullptr);
    DATE first = 0, last = 0;
    db->GetRecordingRange(first, last);
    ASSERT_GT(last, first);
    // Track 7 over the first half of the recording: a quarter of the set.
    SizeRequest request;
    db->QueueDataSizeSearch(&request, first, first + (last - first) / 2, {CameraId(path, 7, CameraId::typeTrack, 0)});
    ASSERT_TRUE(guitest::WaitFor([&] { return !request.ends.empty(); }, std::chrono::seconds(60)));
    guitest::Drain();
    EXPECT_EQ(request.ends, (std::vector<std::pair<int, bool>>{{mediadb::kKindDataSize, true}}));
    ASSERT_EQ(request.sizes.size(), 1u);
    const double expected = setBytes / 4 / 1e6;
    EXPECT_NEAR(request.sizes.front(), expected, 1 + 0.15 * expected) << "of a set of " << setBytes << " bytes";
}

} // namespace
