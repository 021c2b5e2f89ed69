// User profiles: views and sequences with their names and order, the stored keys with their
// ranges, and a whole profile surviving a save and a load.
#include <gtest/gtest.h>

#include <QDir>

#include "common/timeutils.h"
#include "model/systemapplication.h"
#include "model/userprofile.h"
#include "platform/text/format.h"
#include "system_fixture.h"

namespace {
using namespace model_test;

// Gives each test its own settings file, a buffered store over it, and helpers to load a profile
// from the store and to look at the file itself.
class ProfileTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        file_ = FreshFolder() / "profile.ini";
        WriteSettings(file_, "");
        Open();
    }
    // Replaces the store, which destroys the old one. A profile gets a plain pointer to its store,
    // so after this call only a profile loaded since may be saved.
    void Open() { store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_)); }
    std::unique_ptr<CSystemUserProfile> Load(const std::string& keys = {})
    {
        // With keys the whole file is rewritten and reopened, so nothing from an earlier load
        // remains. Without keys the current store is used again, and the new profile sees what was
        // saved before.
        if (!keys.empty()) {
            WriteSettings(file_, keys);
            Open();
        }
        return std::make_unique<CSystemUserProfile>(store_.get(), u"1"_s, false);
    }
    static std::vector<std::string> ViewNames(IUserProfile& p)
    {
        std::vector<std::string> names;
        for (int i = 0; i < p.GetViewCount(); ++i)
            names.push_back(p.GetView(i)->GetName().toStdString());
        return names;
    }
    KeyValueList Section(const QString& name)
    {
        // A second store reads the file from disk, so the result shows what was really written and
        // not what the profile's own store still has in its buffer. A missing section gives an
        // empty list.
        CPrivateProfileBufferedAttributeStore reader(Q(file_));
        KeyValueList pairs;
        reader.Get(name, pairs);
        return pairs;
    }
    fs::path file_;
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store_;
};

TEST_F(ProfileTest, NewViewsAndSequencesTakeTheNextFreeFormOfTheirName)
{
    auto profile = Load();
    const CTNXView hall(1);
    profile->CreateView(u"Hall"_s, &hall);
    IView* second = profile->CreateView(u"Hall"_s, &hall);
    EXPECT_EQ(second->GetName(), u"Hall (1)"_s);
    // This frees the plain name "Hall" while "Hall (1)" remains. The next view still becomes "Hall
    // (2)": the number goes one above the highest in use, and gaps are not filled.
    profile->DeleteView(profile->GetView(0)->GetPath());
    EXPECT_EQ(profile->CreateView(u"Hall"_s, &hall)->GetName(), u"Hall (2)"_s);
    profile->CreateView(u"Hallway"_s, &hall);
    EXPECT_EQ(profile->UniqueName(u"Hallway"_s), u"Hallway (1)"_s);
    EXPECT_EQ(profile->UniqueName(u"Hal"_s), u"Hal"_s) << "names that merely begin with it do not count";
    // A numbered name alone is enough to push the count: with "Entrance (4)" present, "Entrance"
    // becomes "Entrance (5)" although the plain name is free.
    profile->CreateSequence(u"Entrance (4)"_s, {{kSequenceVideoInput, u"cam"_s, 1, {}}});
    EXPECT_EQ(profile->UniqueName(u"Entrance"_s), u"Entrance (5)"_s);
    profile->CreateSequence(u"Entrance"_s, {{kSequenceVideoInput, u"cam"_s, 1, {}}});
    EXPECT_EQ(profile->GetSequence(1)->GetName(), u"Entrance (5)"_s);
    // Numbers for the operator keyboard count up over views and sequences alike.
    EXPECT_EQ(profile->GetView(1)->GetKpdNumber(), 3);
    // Four views took 1 to 4, the deleted one included, so the two sequences got 5 and 6.
    EXPECT_EQ(profile->GetSequence(1)->GetKpdNumber(), 6);
    // Without a source the view stays without name and number.
    IView* bare = profile->CreateView(u"Hall"_s, nullptr);
    EXPECT_TRUE(bare->GetName().isEmpty());
    EXPECT_EQ(bare->GetKpdNumber(), 0);
}

// Writes the events of a profile into one list, so a test can check their order across views,
// sequences and settings.
struct ProfileObserver : IUserProfileEvents {
    void OnViewRemoved(IView*) override { log.push_back("view removed"); }
    void OnViewMoved(IView* view, IView* after) override
    {
        // A null predecessor means the view is now the first one and is written as "-".
        log.push_back("moved " + view->GetName().toStdString() + " after " +
                      (after ? after->GetName().toStdString() : "-"));
    }
    void OnSequenceRemoved(ISequence* sequence) override
    {
        log.push_back("sequence removed " + sequence->GetName().toStdString());
    }
    void OnShowDeviceTimeChanged(bool on) override { log.push_back(on ? "device time on" : "device time off"); }
    void OnExportMonitorLocationsChanged(const LocationList&) override { log.push_back("export monitor locations"); }
    std::vector<std::string> log;
};

TEST_F(ProfileTest, DeletingAViewDropsItsStepsAndTheSequencesItEmpties)
{
    auto profile = Load();
    const CTNXView source(1);
    IView* gone = profile->CreateView(u"Gone"_s, &source);
    const QString path = gone->GetPath();
    // The step names the view in lower case, so finding the steps to drop must ignore case. Its
    // sequence has no other step and has to go as a whole.
    profile->CreateSequence(u"only"_s, {{kSequenceView, path.toLower(), 0, {}}});
    profile->CreateSequence(u"mixed"_s, {{kSequenceView, path, 0, {}}, {kSequenceVideoInput, u"cam"_s, 2, {}}});
    // Saving first puts the sections into the file; without it, finding them absent after the
    // deletion would prove nothing.
    profile->Save();
    // The path is copied now because the sequence object will be gone when its section is looked
    // up.
    const QString onlyPath = profile->GetSequence(0)->GetPath();
    ASSERT_FALSE(Section(onlyPath).empty());

    ProfileObserver observer;
    profile->AttachObserver(&observer);
    const auto* only = dynamic_cast<const CObjectTracker*>(profile->GetSequence(0));
    // A serial other than 0 shows that the tracker knows the object. After the deletion the
    // pointer may just be passed to SerialOf and must not be followed, as its target is freed.
    ASSERT_NE(CObjectTracker::SerialOf(only), 0u);
    profile->DeleteView(path);
    EXPECT_EQ(CObjectTracker::SerialOf(only), 0u) << "the emptied sequence is freed";
    // The view is reported before the sequence it emptied. The shortened sequence "mixed" causes
    // none of the events recorded here.
    EXPECT_EQ(observer.log, (std::vector<std::string>{"view removed", "sequence removed only"}));
    ASSERT_EQ(profile->GetSequenceCount(), 1);
    EXPECT_EQ(profile->GetSequence(0)->GetName(), u"mixed"_s);
    EXPECT_EQ(profile->GetSequence(0)->GetItemCount(), 1);
    // No Save() came after DeleteView(), so the deletion itself must have removed both sections
    // from the file.
    EXPECT_TRUE(Section(onlyPath).empty());
    EXPECT_TRUE(Section(path).empty());
    // The remaining steps were saved at once; the emptied sequence left no section to load.
    auto again = Load();
    ASSERT_EQ(again->GetSequenceCount(), 1);
    EXPECT_EQ(again->GetSequence(0)->GetItemCount(), 1);
    // The observer is declared after the profile and so ends before it; it must be detached while
    // it still exists.
    profile->DetachObserver(&observer);
}

TEST_F(ProfileTest, MovingViewsReportsWhatTheyNowFollow)
{
    auto profile = Load();
    const CTNXView source(1);
    for (const char16_t* name : {u"A", u"B", u"C"})
        profile->CreateView(QString::fromUtf16(name), &source);
    // Looks up the path by the current position, so its result changes with each move. The three
    // paths are therefore copied before the first one.
    auto path = [&](int i) { return profile->GetView(i)->GetPath(); };
    ProfileObserver observer;
    profile->AttachObserver(&observer);
    const QString a = path(0), b = path(1), c = path(2);
    // The second path names the view to follow, and an empty one means the front.
    EXPECT_TRUE(profile->MoveView(c, QString()));
    EXPECT_EQ(ViewNames(*profile), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_TRUE(profile->MoveView(c, b));
    EXPECT_EQ(ViewNames(*profile), (std::vector<std::string>{"A", "B", "C"}));
    // A view cannot follow itself, and an unknown path on either side is refused. A refused move
    // leaves the order alone and sends no event, which the log below confirms with its two
    // entries.
    EXPECT_FALSE(profile->MoveView(a, a));
    EXPECT_FALSE(profile->MoveView(u"{nope}"_s, a));
    EXPECT_FALSE(profile->MoveView(a, u"{nope}"_s));
    EXPECT_EQ(ViewNames(*profile), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(observer.log, (std::vector<std::string>{"moved C after -", "moved C after B"}));

    profile->CreateSequence(u"S1"_s, {{kSequenceVideoInput, u"cam"_s, 1, {}}});
    profile->CreateSequence(u"S2"_s, {{kSequenceVideoInput, u"cam"_s, 2, {}}});
    // Sequences move by the same rule: an empty second path puts S2 before S1.
    EXPECT_TRUE(profile->MoveSequence(profile->GetSequence(1)->GetPath(), QString()));
    EXPECT_EQ(profile->GetSequence(0)->GetName(), u"S2"_s);
    profile->DetachObserver(&observer);
}

TEST_F(ProfileTest, SettersChangeTheObjectAndNotifyOnlyOnChange)
{
    auto profile = Load();
    ProfileObserver observer;
    profile->AttachObserver(&observer);
    // The switch is global and is set against the profile's value on purpose, so that a call which
    // changes nothing in the profile still has something to correct.
    CTimeUtils::SetUseDeviceTime(true);
    profile->SetShowDeviceTime(false);
    EXPECT_FALSE(CTimeUtils::UseDeviceTime()) << "the switch is set even without a change";
    profile->SetShowDeviceTime(true);
    profile->SetShowDeviceTime(true);
    // Three calls give one entry: the first matched the stored value and the last repeated the
    // second.
    EXPECT_EQ(observer.log, (std::vector<std::string>{"device time on"}));
    // The switch outlives the test, so it is put back for the tests that follow.
    CTimeUtils::SetUseDeviceTime(false);

    profile->SetExportLocations({});
    EXPECT_TRUE(profile->GetExportLocations().empty());
    profile->SetExportMonitorLocations({u"/media/x"_s});
    // The observer gets this event for the monitor list; the change of the ordinary export list
    // just above is checked by its value alone.
    EXPECT_EQ(observer.log.back(), "export monitor locations");

    const PreferredStreamMap before = profile->GetPreferredStreams(false);
    // Passing an empty map leaves the stored streams as they were.
    profile->SetPreferredStreams({}, false);
    EXPECT_EQ(profile->GetPreferredStreams(false), before);
    profile->SetPreferredStreams({{{u"cam"_s, 1}, 2}}, false);
    // Camera 1 changes from stream 2 to stream 3 and camera 2 is new. The flag selects the set,
    // false for live and true for playback, so the playback set stays empty.
    profile->SetPreferredStreams({{{u"cam"_s, 1}, 3}, {{u"cam"_s, 2}, 1}}, false);
    EXPECT_EQ(profile->GetPreferredStreams(false), (PreferredStreamMap{{{u"cam"_s, 1}, 3}, {{u"cam"_s, 2}, 1}}));
    EXPECT_TRUE(profile->GetPreferredStreams(true).empty());
    profile->DetachObserver(&observer);
}

TEST_F(ProfileTest, StoredNumbersAreHeldToTheirRangesWhenLoaded)
{
    struct Case {
        const char* dwell;
        const char* instant;
        const char* level;
        const char* decoration;
        int wantDwell, wantInstant, wantLevel, wantDecoration;
    };
    // The limits are 5 to 60 for the dwell time, 15 to 120 for instant playback, 0 to 100 for the
    // level and 0 to 2 for the decoration. A dwell time of 3 becomes 5 and 90 becomes 60. A stored
    // -1 ends at the upper limit for the first three but at 0 for the decoration. Text that is no
    // number ends at the lower limit.
    const Case cases[] = {
        {"3", "10", "100", "-1", 5, 15, 100, 0},  {"90", "200", "101", "3", 60, 120, 100, 2},
        {"-1", "-1", "-1", "1", 60, 120, 100, 1}, {"5", "15", "0", "0", 5, 15, 0, 0},
        {"60", "120", "55", "2", 60, 120, 55, 2}, {"x", "", "abc", "", 5, 15, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwell);
        auto profile = Load(std::string("[1]\nPreferences.SequenceDwellTime=") + c.dwell +
                            "\nPreferences.InstantPlaybackTime=" + c.instant + "\nState.Live.Volume.Level=" + c.level +
                            "\nState.Play.CameoDecoration=" + c.decoration + "\n");
        EXPECT_EQ(profile->GetSequenceDwellTime(), c.wantDwell);
        EXPECT_EQ(profile->GetInstantPlaybackTime(), c.wantInstant);
        EXPECT_EQ(profile->GetLiveVolumeLevel(), c.wantLevel);
        EXPECT_EQ(profile->GetPlayCameoDecoration(), c.wantDecoration);
    }
    // A missing key gives the default, which is not the same as an empty value: instant playback
    // is 30 here but 15 for the empty text above.
    auto defaults = Load("[1]\n");
    EXPECT_EQ(defaults->GetSequenceDwellTime(), 5);
    EXPECT_EQ(defaults->GetInstantPlaybackTime(), 30);
    EXPECT_EQ(defaults->GetPlayVolumeLevel(), 30);
    EXPECT_EQ(defaults->GetLiveCameoDecoration(), 2);
    EXPECT_TRUE(defaults->GetMaximizeOnAlarm());
    EXPECT_FALSE(defaults->GetShowDeviceTime());
}

TEST_F(ProfileTest, TheWindowPlacementIsTakenOnlyWhenWhole)
{
    struct Case {
        const char* value;
        AppWindowPlacement want;
    };
    // The format is left, top, right, bottom, then a colon and the show command. Negative
    // positions are fine, but right must exceed left and bottom must exceed top: 5 against 10
    // fails, and so does 600 against 600. A missing command or another separator also rejects the
    // text, and then no part of it is used.
    const Case cases[] = {
        {"0, 0, 800, 600:3", {0, 0, 800, 600, 3}},
        {"-8,-8,1928,1088:1", {-8, -8, 1928, 1088, 1}},
        {"10, 0, 5, 600:1", {}},
        {"0, 600, 800, 600:1", {}},
        {"0, 0, 800, 600", {}},
        {"0; 0; 800; 600:3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto profile = Load(std::string("[1]\nState.AppWindow=") + c.value + "\n");
        // Starts from the default placement, which is also what the rejected cases expect to get
        // back.
        AppWindowPlacement got;
        profile->GetAppWindow(got.left, got.top, got.right, got.bottom, got.showCommand);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(ProfileTest, ViewEntriesListOrdinaryThenLiveThenMonitorViewsAndStaleOnesGo)
{
    auto profile = Load();
    const CTNXView source(1);
    for (const char16_t* name : {u"A", u"B", u"C"})
        profile->CreateView(QString::fromUtf16(name), &source);
    // The monitor view is set before the live view, yet the live view is entry 4 and the monitor
    // view entry 5: the kind decides the position in the list, not the order of creation.
    profile->SetMonitorAppView(2, &source);
    profile->SetLiveView(&source, QString());
    profile->Save();
    std::map<QString, QString> keys;
    for (const KeyValuePair& p : Section(u"1"_s))
        keys[p.key] = p.value;
    EXPECT_EQ(keys[u"ViewCount"_s], u"5"_s);
    EXPECT_EQ(keys[u"View(4)"_s], u"1/Live"_s);
    EXPECT_EQ(keys[u"View(5)"_s], u"1/MonitorApp2"_s);

    auto reloaded = Load();
    // The file lists five views, but the count covers the three ordinary ones; live and monitor
    // views are reached through their own lookups.
    EXPECT_EQ(reloaded->GetViewCount(), 3);
    EXPECT_NE(reloaded->FindLiveView(QString()), nullptr);
    EXPECT_NE(reloaded->GetMonitorAppView(2), nullptr);
    EXPECT_EQ(reloaded->GetMonitorAppView(1), nullptr);

    // Pairs the stored entries with the numbers still present in the file after a load.
    struct Case {
        const char* entries;
        std::vector<int> left;
    };
    // With a count of 2, clearing starts at entry 3 and ends at the first missing number. Entries
    // 3 and 4 go in the first case, while in the second the gap at 3 lets entry 4 stay. An empty
    // entry within the count is kept.
    const Case cases[] = {
        {"View(1)=a\nView(2)=b\nView(3)=c\nView(4)=d\n", {1, 2}},
        {"View(1)=a\nView(2)=b\nView(4)=d\n", {1, 2, 4}},
        {"View(1)=\nView(2)=b\n", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // The profile is not saved here, so the entries that disappear were removed by loading
        // alone.
        auto p = Load(std::string("[1]\nViewCount=2\n") + c.entries);
        std::vector<int> left;
        for (int n = 1; n <= 4; ++n)
            for (const KeyValuePair& pair : Section(u"1"_s))
                if (pair.key == vt::FormatW(u"View(%d)", n))
                    left.push_back(n);
        EXPECT_EQ(left, c.left);
        // The entry with an empty path stays in the file but yields no view, so that case has one
        // view instead of two.
        EXPECT_EQ(p->GetViewCount(), std::string(c.entries).starts_with("View(1)=\n") ? 1 : 2);
    }
}

TEST_F(ProfileTest, ImageSettingsEntriesNameTheCameraSection)
{
    // An entry reads profile, device, number. Entry 3 does not begin with this profile's "1" and
    // is ignored, and entry 4 lies beyond the count of 3 and is removed from the file. The second
    // entry has parentheses in its device text, which must not disturb the parsing.
    auto profile = Load("[1]\nUserVideoInputCount=3\nUserVideoInput(1)=1/cam7/3\nUserVideoInput(2)=1/cam(7)/3\n"
                        "UserVideoInput(3)=x/cam8/1\nUserVideoInput(4)=1/stale/1\n"
                        "[1/cam7/3]\nBrightness=0.50/0.00/0.00\n");
    IVideoInputSettings* settings = profile->FindVideoInputSettings(CDeviceItem(u"cam7", 3, 0));
    ASSERT_NE(settings, nullptr);
    double a, b, c;
    settings->GetBrightness(a, b, c);
    // One half has an exact binary form, so comparing without a tolerance is sound.
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(profile->FindVideoInputSettings(CDeviceItem(u"cam8", 1, 0)), nullptr);
    for (const KeyValuePair& p : Section(u"1"_s))
        EXPECT_NE(p.key, u"UserVideoInput(4)"_s);

    // Settings at their defaults lose their section and their entry at the next save.
    settings->SetBrightness(0, 0, 0);
    // Changes become part of the stored set through Commit(); until then they are just the current
    // values.
    settings->Commit();
    profile->Save();
    EXPECT_TRUE(Section(u"1/cam7/3"_s).empty());
    for (const KeyValuePair& p : Section(u"1"_s))
        if (p.key == u"UserVideoInputCount") {
            // Entry 2 had no section of its own and so was at its defaults as well, which is why
            // the count falls to 0 and not to 1.
            EXPECT_EQ(p.value, u"0"_s);
        }

    // Moving to a new device key carries both sets over.
    IVideoInputSettings* moving = profile->GetVideoInputSettings(CDeviceItem(u"old", 2, 0), u"old"_s, false);
    moving->SetGamma(1.5, 1, 1);
    moving->Commit();
    // This value stays uncommitted, so the settings now hold two sets: 2.0 as current and 1.5 as
    // the one Revert() goes back to.
    moving->SetGamma(2, 2, 2);
    profile->ReplaceDeviceKey(u"old"_s, u"new"_s);
    EXPECT_EQ(profile->FindVideoInputSettings(CDeviceItem(u"old", 2, 0)), nullptr);
    IVideoInputSettings* moved = profile->FindVideoInputSettings(CDeviceItem(u"new", 2, 0));
    ASSERT_NE(moved, nullptr);
    // The path contains the device key and must follow it, or the next save would write under the
    // old name.
    EXPECT_EQ(moved->GetPath(), u"1/new/2"_s);
    moved->GetGamma(a, b, c);
    EXPECT_EQ(a, 2.0);
    // Going back to 1.5 shows that the committed set moved along with the current one.
    moved->Revert();
    moved->GetGamma(a, b, c);
    EXPECT_EQ(a, 1.5);
}

TEST_F(ProfileTest, UpgradedImageSettingsFindTheirDeviceByAddress)
{
    // The old version in the settings makes the system count as upgraded. The assertion stops the
    // test if that fails, as the lookups below depend on it.
    WriteSettings(settings_, "[SystemApplication]\nVersion=1.6.0\n");
    ASSERT_TRUE(System().IsUpgrade());
    Add("http://one:80", "", "00:11:22:33:44:55");
    Add("http://two:8080", "", "00:11:22:33:44:55");
    Add("http://solo:80", "", "aa:bb:cc:dd:ee:ff");
    struct Case {
        const char* stored;
        const char* device;
    };
    const Case cases[] = {
        {"aa:bb:cc:dd:ee:ff", "http://solo:80"},
        {"00:11:22:33:44:55", "http://one:80"},
        {"00:11:22:33:44:55:8080", "00:11:22:33:44:55:8080"}, // no device under that whole address
        {"solo", "http://solo:80"},
        {"unknown", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto profile = Load(std::string("[1]\nUserVideoInputCount=1\nUserVideoInput(1)=1/") + c.stored + "/4\n");
        EXPECT_NE(profile->FindVideoInputSettings(CDeviceItem(QString::fromUtf8(c.device), 4, 0)), nullptr);
    }
}

TEST_F(ProfileTest, TheApplicationTextIsAFolderOnlyWhenItIsAnAbsolutePath)
{
    struct Case {
        const char* text;
        bool used;
    };
    const Case cases[] = {{"Dummy", false}, {"", false}, {"relative/folder", false}, {"/srv/snapshots", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text has to be set before the load, because the profile takes its default folders
        // from it then.
        System().GetApplication()->SetText1(QString::fromUtf8(c.text));
        auto profile = Load("[1]\n");
        const QString expected = c.used ? QString::fromUtf8(c.text) : GetDataSubFolder(u"Screenshots"_s);
        ASSERT_FALSE(profile->GetCaptureLocations().empty());
        EXPECT_EQ(profile->GetCaptureLocations().front(), expected);
        EXPECT_TRUE(QDir::isAbsolutePath(profile->GetCaptureLocations().front()));
        ASSERT_FALSE(profile->GetCaptureMonitorLocations().empty());
        EXPECT_TRUE(QDir::isAbsolutePath(profile->GetCaptureMonitorLocations().front()));
        // The export folder does not follow this text; it stays the same in all four cases.
        EXPECT_EQ(profile->GetExportLocations().front(), GetDataSubFolder(u"Archives"_s));
    }
    // The recording folder falls back the same way.
    System().GetApplication()->SetDefaultRecordingFolder(u"Dummy");
    EXPECT_EQ(System().GetApplication()->GetRecordingFolder(), GetDataSubFolder(u"Recording"_s));
}

// Everything a profile holds, as text, to compare two profiles.
std::string Dump(CSystemUserProfile& p)
{
    // Two profiles count as equal when these texts agree, so a new profile property must be added
    // here before the round trip can notice its loss.
    std::string out;
    auto line = [&](const QString& s) { out += s.toStdString() + "\n"; };
    auto view = [&](IView* v) {
        ISDKView* l = v->GetLayout();
        line(vt::FormatW(u"view %s '%s' kpd %d layout %d aspect %d active %d wall %d high %d", v->GetPath(),
                         v->GetName(), v->GetKpdNumber(), l->GetLayout(), l->GetAspectMode(), l->GetActiveCameo(),
                         l->GetIsMonitorWall() ? 1 : 0, l->GetHighBandwidthMode() ? 1 : 0));
        // Tiles are numbered from 1, unlike the items, views and steps, which start at 0.
        for (int t = 1; t <= l->GetCameoCount(); ++t) {
            const CameraId c = l->GetCamera(t);
            const SDKDigitalZoom z = l->GetDigitalZoom(t);
            double d[3];
            l->GetDewarpedView(t, d[0], d[1], d[2]);
            line(vt::FormatW(u" tile %d %s/%d/%d/%d aspect %d pos %d zoom %d,%d,%.2f dewarp %.2f,%.2f,%.2f", t,
                             c.DeviceText(), c.GetNumber(), c.GetType(), c.GetStream(), l->GetCameoAspect(t),
                             l->GetPosition(t), z.x, z.y, static_cast<double>(z.factor), d[0], d[1], d[2]));
        }
        // Items are written besides the tiles because a view can hold some that are not cameras,
        // such as the contact the test adds.
        for (int i = 0; i < v->GetItemCount(); ++i) {
            const CViewItem* item = v->GetItem(i);
            line(vt::FormatW(u" item %d %s(%s)/%d/%d", item->m_nKind, item->DeviceText(), item->m_strExtra,
                             item->GetNumber(), item->m_nStream));
        }
    };
    for (int i = 0; i < p.GetViewCount(); ++i)
        view(p.GetView(i));
    // Live and monitor views are not part of the view count. A missing one is skipped, so its loss
    // shows as missing lines and not as a crash.
    if (IView* live = p.FindLiveView(QString()))
        view(live);
    if (IView* monitor = p.GetMonitorAppView(3))
        view(monitor);
    for (int i = 0; i < p.GetSequenceCount(); ++i) {
        ISequence* s = p.GetSequence(i);
        line(vt::FormatW(u"sequence %s '%s' kpd %d", s->GetPath(), s->GetName(), s->GetKpdNumber()));
        for (int k = 0; k < s->GetItemCount(); ++k) {
            const SequenceItem* item = s->GetItem(k);
            line(vt::FormatW(u" step %d %s %d %s", item->kind, item->target, item->number, item->extra));
        }
    }
    // The image settings are looked up for fixed devices and numbers, so a test that uses others
    // has to extend these lists. The lookup returns null where there are none.
    for (const char16_t* device : {u"http://cam", u"http://fish"}) {
        for (int n = 1; n <= 2; ++n) {
            IVideoInputSettings* s = p.FindVideoInputSettings(CDeviceItem(device, static_cast<ULONG>(n), 0));
            if (!s)
                continue;
            double a[3], b[3], g[3], sharp;
            s->GetBrightness(a[0], a[1], a[2]);
            s->GetContrast(b[0], b[1], b[2]);
            s->GetGamma(g[0], g[1], g[2]);
            s->GetSharpness(sharp);
            // Two decimals are written, so test values need to differ by at least that much to be
            // told apart.
            line(vt::FormatW(u"image %s/%d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f", device, n, a[0], a[1],
                             a[2], b[0], b[1], b[2], g[0], g[1], g[2], sharp));
        }
    }
    for (const LocationList* list : {&p.GetCaptureLocations(), &p.GetExportLocations(), &p.GetCaptureMonitorLocations(),
                                     &p.GetExportMonitorLocations()}) {
        // The separator follows each folder, so the text shows order, number and borders, and an
        // empty list gives an empty line.
        QString joined;
        for (const QString& s : *list)
            joined += s + u'|';
        line(joined);
    }
    // Live and playback streams are written with the flag in front, so a mix-up of the two sets
    // shows.
    for (bool playback : {false, true})
        for (const auto& [camera, stream] : p.GetPreferredStreams(playback))
            line(vt::FormatW(u"stream %d %s/%d %d", playback ? 1 : 0, camera.first, camera.second, stream));
    int w[5];
    p.GetAppWindow(w[0], w[1], w[2], w[3], w[4]);
    line(vt::FormatW(u"prefs %d%d%d%d%d%d dwell %d instant %d live %d/%d/%d/%d play %d/%d/%d/%d dt %d%d img %d/%d "
                     u"window %d,%d,%d,%d:%d",
                     p.GetMaximizeOnAlarm(), p.GetBeepOnContactAlarm(), p.GetBeepOnMotionAlarm(),
                     p.GetBeepOnVideoLoss(), p.GetBeepOnSystemError(), p.GetShowDeviceTime(), p.GetSequenceDwellTime(),
                     p.GetInstantPlaybackTime(), p.GetLiveVolumeLevel(), p.GetLiveVolumeMute(),
                     p.GetLiveCameoDecoration(), p.GetLiveMonitorMode(), p.GetPlayVolumeLevel(), p.GetPlayVolumeMute(),
                     p.GetPlayCameoDecoration(), p.GetPlayMonitorMode(), p.GetLiveDeviceTimeDecoration(),
                     p.GetPlayDeviceTimeDecoration(), p.GetLiveCaptureImageType(), p.GetPlayCaptureImageType(), w[0],
                     w[1], w[2], w[3], w[4]));
    return out;
}

TEST_F(ProfileTest, AWholeProfileSurvivesASaveAndALoadUnchanged)
{
    Add("http://cam", "", "", 5);
    Add("http://fish", "", "", 0x86);
    Add("quarm://mgr");
    // Fish gets a managing device, the same one that its sequence step names further down.
    System().FindDevice(u"http://fish"_s)->SetManagingDevice(u"quarm://mgr"_s);
    auto profile = Load();

    CTNXView quad(2);
    // The view takes its name from the CreateView() call, so this one must not turn up.
    quad.SetName(u"ignored"_s);
    // Tiles 1 and 3 get cameras and tile 2 stays empty, so a save that closed the gap would be
    // noticed.
    quad.SetCamera(1, CameraId(u"http://cam", 1, CameraId::typeVideo, 1));
    quad.SetCamera(3, CameraId(u"http://fish", 2, CameraId::typeVideo, 0));
    quad.SetAspectMode(1);
    quad.SetCameoAspect(1, 16);
    quad.SetDigitalZoom(3, {12, -4, 1.75f});
    quad.SetPosition(1, 9);
    // The fractions fit into the two decimals that Dump() writes, and the negative angle checks
    // that the sign survives.
    quad.SetDewarpedView(3, 10.5, -20.25, 2);
    quad.SetActiveCameo(3);
    quad.SetIsMonitorWall(true);
    IView* hall = profile->CreateView(u"Hall"_s, &quad);
    // A contact is attached below an existing item, so the view holds more than its layout alone
    // describes.
    hall->AddItem(hall->GetItem(1), kViewItemContact, u"http://cam"_s, 2, QString());
    CTNXView single(1);
    single.SetCamera(1, CameraId(u"http://cam", 2, CameraId::typeVideo, 0));
    single.SetHighBandwidthMode(true);
    profile->CreateView(u"Door"_s, &single);
    profile->SetLiveView(&single, QString());
    profile->SetMonitorAppView(3, &quad);
    // The two steps cover both forms of target: a view by its path, and an input by device and
    // number with the managing device as the extra text.
    profile->CreateSequence(u"Tour"_s, {{kSequenceView, hall->GetPath(), 0, {}},
                                        {kSequenceVideoInput, u"http://fish"_s, 2, u"quarm://mgr"_s}});
    IVideoInputSettings* image =
        profile->GetVideoInputSettings(CDeviceItem(u"http://cam", 1, 0), u"http://cam"_s, false);
    image->SetBrightness(0.25, 0.5, 0.75);
    image->SetSharpness(1.5);
    image->Commit();
    profile->GetVideoInputSettings(CDeviceItem(u"http://fish", 2, 0), u"http://fish"_s, false); // at its defaults
    profile->AddCaptureLocation(u"/srv/shots"_s);
    profile->AddExportMonitorLocation(u"/media/usb/"_s);
    profile->SetPreferredStreams({{{u"http://cam"_s, 1}, 2}}, false);
    // Camera 1 has stream 3 here but stream 2 in the live set, so exchanging the sets would change
    // the text.
    profile->SetPreferredStreams({{{u"http://cam"_s, 1}, 3}, {{u"http://fish"_s, 2}, 1}}, true);
    // The values from here on differ from the defaults where the tests above show one, such as 17
    // against 5 for the dwell time, so a key that is not saved would show. They also lie within
    // the limits applied on loading, which would otherwise change them.
    profile->SetMaximizeOnAlarm(false);
    profile->SetBeepOnVideoLoss(false);
    profile->SetShowDeviceTime(true);
    profile->SetSequenceDwellTime(17);
    profile->SetInstantPlaybackTime(45);
    profile->SetLiveVolumeLevel(80);
    profile->SetLiveVolumeMute(true);
    profile->SetPlayCameoDecoration(1);
    profile->SetPlayMonitorMode(true);
    profile->SetLiveDeviceTimeDecoration(true);
    profile->SetPlayCaptureImageType(2);
    profile->SetAppWindow(10, 20, 1290, 1044, 3);
    profile->Save();
    // The file's text is kept to compare it with the second save.
    const std::string saved = ReadSettings(file_);

    // The image settings at their defaults are not kept; everything else comes back.
    Open();
    // The store was just replaced, so this load depends on the file and not on what the first
    // store had buffered.
    auto loaded = Load();
    std::string expected = Dump(*profile);
    // This is the line for settings at their defaults: brightness, contrast and sharpness 0 and
    // gamma 1. The first profile still has them in memory, but saving leaves them out.
    const std::string fishImage = "image http://fish/2 0.00 0.00 0.00 0.00 0.00 0.00 1.00 1.00 1.00 0.00\n";
    // Without this check a missing line would pass npos to erase(), which throws.
    ASSERT_NE(expected.find(fishImage), std::string::npos);
    expected.erase(expected.find(fishImage), fishImage.size());
    EXPECT_EQ(Dump(*loaded), expected);

    loaded->Save();
    // Equal files mean that loading neither adds, drops nor reorders keys, so repeated saves do
    // not drift.
    EXPECT_EQ(ReadSettings(file_), saved) << "a second save writes the same file";
    // Turning on the device time above also set the global switch, which must not reach other
    // tests.
    CTimeUtils::SetUseDeviceTime(false);
}

} // namespace
