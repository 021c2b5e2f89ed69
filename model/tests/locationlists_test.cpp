// The profile's folder lists and preferred-stream records.
#include <gtest/gtest.h>

#include "model/locationlists.h"
#include "model/videoinputsettings.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

template <class List> std::vector<std::string> Entries(const List& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// A profile's section, as the lists and records see it.
class Profile : public CSystemObject {
public:
    Profile(IAttributeStore* store) : CSystemObject(store, QStringLiteral("1"), QStringLiteral("1")) {}
    void Save() override {}
};

class LocationLists : public ::testing::Test {
protected:
    void SetUp() override { file_ = FreshFolder() / "session.ini"; }
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> Open()
    {
        return std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
    }
    fs::path file_;
};

TEST_F(LocationLists, RecentFoldersKeepTheLastFiveNewestFirst)
{
    CMruList list(nullptr, QStringLiteral("1"), QStringLiteral("Capture.Location"));
    for (const char* f : {"A", "B", "C", "D", "E", "F"})
        list.Add(QString::fromUtf8(f));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"F", "E", "D", "C", "B"}));
    list.Add(QStringLiteral("C"));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"C", "F", "E", "D", "B"}));
    list.Add(QStringLiteral("c"));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"c", "C", "F", "E", "D"}));
}

TEST_F(LocationLists, AShrunkOrEmptiedListStaysSoAfterAReload)
{
    struct Case {
        int keep;
    };
    for (const Case c : {Case{3}, Case{0}, Case{5}}) {
        SCOPED_TRACE(c.keep);
        WriteSettings(file_, "[1]\nExport.Location(0)=a\nExport.Location(1)=b\nExport.Location(2)=\n"
                             "Export.Location(3)=d\nExport.Location(4)=e\nOther=kept\n");
        auto store = Open();
        CMruList list(store.get(), QStringLiteral("1"), QStringLiteral("Export.Location"));
        ASSERT_EQ(Entries(list), (std::vector<std::string>{"a", "b", "", "d", "e"})); // an empty entry counts
        list.resize(static_cast<std::size_t>(c.keep));
        list.Save();
        auto again = Open();
        CMruList reloaded(again.get(), QStringLiteral("1"), QStringLiteral("Export.Location"));
        EXPECT_EQ(Entries(reloaded), std::vector<std::string>(Entries(list)));
        KeyValuePair other(QStringLiteral("Other"));
        EXPECT_TRUE(again->Get(QStringLiteral("1"), other));
    }
}

TEST_F(LocationLists, MonitorLocationsDropOneTrailingSlashAndKeepEachOnce)
{
    CMonitorLocationList list(nullptr, QStringLiteral("1"), QStringLiteral("Export.MonitorLocation"),
                              QStringLiteral("ExportMonitorLocations"));
    struct Case {
        const char* add;
        bool added;
        const char* newest;
    };
    const Case cases[] = {
        {"/media/usb/Exports/", true, "/media/usb/Exports"},
        {"/media/usb/Exports", false, "/media/usb/Exports"},
        {"/", true, "/"},
        {"/media//", true, "/media/"},
        {"/media/usb/Exports/", false, "/media/"}, // already held: keeps its place
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.Add(QString::fromUtf8(c.add)), c.added) << c.add;
        EXPECT_EQ(list.front().toStdString(), c.newest) << c.add;
    }
    EXPECT_TRUE(list.Contains(QStringLiteral("/")));
    for (int i = 0; i < 10; ++i)
        list.Add(QStringLiteral("/d%1").arg(i));
    EXPECT_EQ(list.size(), 10u);
    EXPECT_FALSE(list.Contains(QStringLiteral("/media/usb/Exports"))); // the oldest went
    EXPECT_EQ(list.front(), QStringLiteral("/d9"));
}

TEST_F(LocationLists, AMonitorLocationListThatShrankDeletesItsHigherKeys)
{
    std::string text = "[1]\n";
    for (int i = 0; i < 6; ++i)
        text += "Capture.MonitorLocation(" + std::to_string(i) + ")=/m" + std::to_string(i) + "\n";
    WriteSettings(file_, text);
    auto store = Open();
    CMonitorLocationList list(store.get(), QStringLiteral("1"), QStringLiteral("Capture.MonitorLocation"),
                              QStringLiteral("CaptureMonitorLocations"));
    ASSERT_EQ(list.size(), 6u);
    list.resize(4);
    list.Save();
    EXPECT_EQ(ReadSettings(file_), "[1]\nCapture.MonitorLocation(0)=/m0\nCapture.MonitorLocation(1)=/m1\n"
                                   "Capture.MonitorLocation(2)=/m2\nCapture.MonitorLocation(3)=/m3\n");
}

TEST_F(LocationLists, LiveAndPlaybackStreamsAreStoredApart)
{
    auto store = Open();
    Profile profile(store.get());
    const PreferredStreamMap live{{{QStringLiteral("http://cam:80"), 3}, 1}};
    const PreferredStreamMap playback{{{QStringLiteral("http://cam:80"), 3}, 2}};
    CPreferredStreams::Save(profile, CPreferredStreams::Kind::Live, live);
    CPreferredStreams::Save(profile, CPreferredStreams::Kind::Playback, playback);
    EXPECT_EQ(ReadSettings(file_), "[1]\nUserPreffStream(1)=1/http://cam:80/3\nUserPreffStreamsCount=1\n"
                                   "UserPreffStreamPB(1)=1/http://cam:80/3\nUserPreffStreamsCountPB=1\n"
                                   "[1/http://cam:80/3]\nPreffStream=1\nPreffStreamPB=2\n");
    auto again = Open();
    Profile reloaded(again.get());
    EXPECT_EQ(CPreferredStreams::Load(reloaded, CPreferredStreams::Kind::Live), live);
    EXPECT_EQ(CPreferredStreams::Load(reloaded, CPreferredStreams::Kind::Playback), playback);

    // Emptied lists lose their count.
    CPreferredStreams::Save(reloaded, CPreferredStreams::Kind::Live, {});
    EXPECT_EQ(ReadSettings(file_).find("UserPreffStreamsCount="), std::string::npos);
}

TEST_F(LocationLists, LoadingReadsOlderRecordsAndDeletesNothing)
{
    const std::string text = "[1]\nUserPreffStreamsCount=5\n"
                             "UserPreffStream(1)=1/http://old:80/1\n"
                             "UserPreffStream(2)=1/rtsp://u@h:554/a/b/7\n"
                             "UserPreffStream(3)=\n"
                             "UserPreffStream(4)=no slashes\n"
                             "UserPreffStream(5)=1/http://zero:80/2\n"
                             "UserPreffStreamsCountPB=1\n"
                             "UserPreffStreamPB(1)=1/http://old:80/1\n"
                             "[1/http://old:80/1]\nPreffStream=2\n"
                             "[1/rtsp://u@h:554/a/b/7]\nPreffStream=1\n"
                             "[1/http://zero:80/2]\nPreffStream=0\nGamma=1.50/1.00/1.00\n";
    WriteSettings(file_, text);
    auto store = Open();
    Profile profile(store.get());
    const PreferredStreamMap live = CPreferredStreams::Load(profile, CPreferredStreams::Kind::Live);
    EXPECT_EQ(live, (PreferredStreamMap{{{QStringLiteral("http://old:80"), 1}, 2},
                                        {{QStringLiteral("rtsp://u@h:554/a/b"), 7}, 1}}));
    // A playback record written before playback had its own key.
    EXPECT_EQ(CPreferredStreams::Load(profile, CPreferredStreams::Kind::Playback),
              (PreferredStreamMap{{{QStringLiteral("http://old:80"), 1}, 2}}));
    EXPECT_EQ(ReadSettings(file_), text);
    CSystemUserVideoInputSettings zero(store.get(), QStringLiteral("1"), QStringLiteral("http://zero:80"),
                                       QStringLiteral("2"), QStringLiteral("http://zero:80"), false);
    EXPECT_FALSE(zero.IsDefault(true));
}

TEST_F(LocationLists, AGoldenProfileIsWrittenBackAsItWasRead)
{
    WriteSettings(file_, Golden("profile.ini"));
    auto store = Open();
    Profile profile(store.get());
    CMruList capture(store.get(), QStringLiteral("1"), QStringLiteral("Capture.Location"));
    CMruList exports(store.get(), QStringLiteral("1"), QStringLiteral("Export.Location"));
    CMonitorLocationList captureMonitor(store.get(), QStringLiteral("1"), QStringLiteral("Capture.MonitorLocation"),
                                        QStringLiteral("CaptureMonitorLocations"));
    CMonitorLocationList exportMonitor(store.get(), QStringLiteral("1"), QStringLiteral("Export.MonitorLocation"),
                                       QStringLiteral("ExportMonitorLocations"));
    CSystemUserVideoInputSettings camera(store.get(), QStringLiteral("1"), QStringLiteral("http://cam-1:80"),
                                         QStringLiteral("2"), QStringLiteral("http://cam-1:80"), false);
    const PreferredStreamMap live = CPreferredStreams::Load(profile, CPreferredStreams::Kind::Live);
    const PreferredStreamMap playback = CPreferredStreams::Load(profile, CPreferredStreams::Kind::Playback);
    EXPECT_EQ(live.size(), 2u);
    EXPECT_EQ(exportMonitor.size(), 2u);

    capture.Save();
    exports.Save();
    captureMonitor.Save();
    exportMonitor.Save();
    camera.Save();
    CPreferredStreams::Save(profile, CPreferredStreams::Kind::Live, live);
    CPreferredStreams::Save(profile, CPreferredStreams::Kind::Playback, playback);
    EXPECT_EQ(ReadSettings(file_), Golden("profile.saved.ini"));
    CPrivateProfileBufferedAttributeStore reader(Q(file_));
    EXPECT_EQ(ReadWithConfigParser(file_),
              ReadWithStore(reader, {QStringLiteral("1"), QStringLiteral("1/http://cam-1:80/2"),
                                     QStringLiteral("1/quarm://[fe80::1]:9000/path/1")}));
}

} // namespace
