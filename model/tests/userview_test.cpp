// Stored views: the value grammars of their section, the items, and taking over a player view.
#include <gtest/gtest.h>

#include "common/trace.h"
#include "model/userview.h"
#include "system_fixture.h"
#include "testsupport/fakelog.h"

namespace {
using namespace model_test;

// Checks how a stored view is read from its ini section, changed through its items and layout, and
// written back. Load writes a [V] section, opens a store on it and builds the view; Saved runs the
// opposite way and returns the file text. A view holds a list of items and a layout of tiles, and
// the View entry links them by naming items by their stored number. Several tests therefore change
// one side and check the other. Load replaces store_, so a view from an earlier call must not be
// saved afterwards; the table tests keep each view inside one loop pass.
class ViewTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        file_ = FreshFolder() / "views.ini";
    }
    std::unique_ptr<CSystemUserView> Load(const std::string& keys)
    {
        WriteSettings(file_, "[V]\n" + keys);
        store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
        return std::make_unique<CSystemUserView>(store_.get(), u"V"_s);
    }
    std::string Saved(CSystemUserView& view)
    {
        view.Save();
        return ReadSettings(file_);
    }
    // Turns a tile into short text, so that a whole layout can be listed in a table: device camB,
    // number 2, stream 1 gives "camB#2.1", and a tile without a device gives "-".
    static std::string Camera(ISDKView* layout, int tile)
    {
        const CameraId c = layout->GetCamera(tile);
        return c.DeviceText().isEmpty()
                   ? "-"
                   : vt::FormatW(u"%s#%d.%d", c.DeviceText(), c.GetNumber(), c.GetStream()).toStdString();
    }

    fs::path file_;
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store_;
};

TEST_F(ViewTest, ItemValuesReadByTheirGrammar)
{
    struct Case {
        const char* value;
        bool loads;
        int kind;
        const char* device;
        const char* extra;
        int number;
        int stream;
    };
    const Case cases[] = {
        {"VideoInput/http://cam:80/3/1", true, kViewItemVideoInput, "http://cam:80", "", 3, 1},
        {"VideoInput/http://cam:80(quarm://mgr)/3/0", true, kViewItemVideoInput, "http://cam:80", "quarm://mgr", 3, 0},
        {"Contact/dev7/2/0", true, kViewItemContact, "dev7", "", 2, 0},
        {"Relay/dev7/12/0", true, kViewItemRelay, "dev7", "", 12, 0},
        {"relay/dev7/1/0", true, kViewItemVideoInput, "dev7", "", 1, 0}, // words compare exactly
        {"Anything/dev7/1/0", true, kViewItemVideoInput, "dev7", "", 1, 0},
        {"VideoInput/dev7/3", false, 0, "", "", 0, 0},
        {"VideoInput/dev7/x/0", false, 0, "", "", 0, 0},
        {"VideoInput/d(e)v/3/0", false, 0, "", "", 0, 0},
        {"V/dev7/3/0", false, 0, "", "", 0, 0}, // a kind word needs two characters
        {"", false, 0, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto view = Load(std::string("ItemCount=1\nItem(1)=") + c.value + "\n");
        ASSERT_EQ(view->GetItemCount(), c.loads ? 1 : 0);
        if (!c.loads)
            continue;
        const CViewItem* item = view->GetItem(0);
        EXPECT_EQ(item->m_nKind, c.kind);
        EXPECT_EQ(item->DeviceText().toStdString(), c.device);
        EXPECT_EQ(item->m_strExtra.toStdString(), c.extra);
        EXPECT_EQ(static_cast<int>(item->GetNumber()), c.number);
        EXPECT_EQ(item->m_nStream, c.stream);
        // The item read from Item(1) carries 1, the number by which a View entry refers to it.
        EXPECT_EQ(item->GetData(), 1);
    }
}

TEST_F(ViewTest, TileListsReadByTheirGrammar)
{
    const std::string items = "ItemCount=2\nItem(1)=VideoInput/camA/1/0\nItem(2)=VideoInput/camB/2/1\n";
    struct Case {
        const char* keys;
        int layout;
        std::vector<std::string> cameras;
    };
    // The value is a layout, a slash and one item number for each tile. "2/2, 0, 1, 0, " puts
    // Item(2) in tile 1 and Item(1) in tile 3, and 0 leaves a tile empty. Numbers without an item,
    // such as 7 and -1, also leave their tile empty but still use it up, so the 2 behind them
    // lands in tile 3. Without a slash the layout falls back to 1, while 0x2 reads as layout 0
    // with no tiles.
    const Case cases[] = {
        {"Name=Only a name\n", 1, {"-"}},
        {"View=2/2, 0, 1, 0, \n", 2, {"camB#2.1", "-", "camA#1.0", "-"}},
        {"View=2/2,1\n", 2, {"camB#2.1", "-", "-", "-"}}, // a missing ',' ends the list
        {"View=2/7, -1, 2, \n", 2, {"-", "-", "camB#2.1", "-"}},
        {"View=0x2/1, \n", 0, {}},
        {"View=2\n", 1, {"-"}},
        {"View=\n", 1, {"-"}},
        {"View=35/1, \n", 35, {}},
        {"View=261/1, 2, \n", 261, {"camA#1.0", "camB#2.1", "-", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto view = Load(items + c.keys);
        ISDKView* layout = view->GetLayout();
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->GetLayout(), c.layout);
        // The length of the expected list doubles as the expected tile count, so an empty list
        // means a layout without tiles.
        ASSERT_EQ(layout->GetCameoCount(), static_cast<int>(c.cameras.size()));
        for (int t = 1; t <= layout->GetCameoCount(); ++t)
            EXPECT_EQ(Camera(layout, t), c.cameras[static_cast<std::size_t>(t - 1)]) << "tile " << t;
        EXPECT_EQ(layout->GetName(), view->GetName());
    }
}

TEST_F(ViewTest, PerTileListsFallBackToDefaultsAndTraceWhatTheyReject)
{
    vt::testing::FakeLog log;
    // Routes traces into the fake log for the length of the test. The tracer is a global pointer,
    // so the destructor clears it before the tracer member is destroyed; otherwise later traces
    // would reach a dead object. The log is declared earlier and so outlives the tracer that
    // writes to it.
    struct Capture {
        explicit Capture(TNX::ILog* sink) : tracer(u"Vantrel"_s, u"/logs"_s, sink)
        {
            g_pTracer.store(&tracer);
            // Without these flags the rejections would not be sure to reach the log, and the error
            // counts below depend on them.
            g_traceFlagsSystem = TRACE_BIT_ERROR | TRACE_CATEGORY_SETUP;
        }
        ~Capture()
        {
            g_pTracer.store(nullptr);
            g_traceFlagsSystem = 0;
        }
        CTracer tracer;
    } capture(&log);
    struct Case {
        const char* keys;
        std::vector<int> aspects;
        std::vector<int> positions;
        std::vector<std::string> zooms;
        std::vector<std::string> dewarps;
        int aspectMode;
        int errors;
    };
    // A rejected entry affects its own tile alone: in "16, 9,,16" the 9 and the gap become 12 with
    // two errors, and the last 16 still reaches tile 4. A list that stops early costs one error,
    // however many tiles are left, as "Layout=16" shows. An empty Layout counts as absent, so the
    // aspect mode stays 0. Positions fall back to -1; 1023 is accepted and 1500 is not.
    // DewarpedView has a key for each tile, and a value with too few numbers gives the default
    // without an error.
    const Case cases[] = {
        {"Layout=16,12,16,12\n", {16, 12, 16, 12}, {-1, -1, -1, -1}, {}, {}, 1, 0},
        {"Layout=16, 9,,16\n", {16, 12, 12, 16}, {-1, -1, -1, -1}, {}, {}, 1, 2},
        {"Layout=16\n", {16, 12, 12, 12}, {-1, -1, -1, -1}, {}, {}, 1, 1},
        {"Layout=\n", {12, 12, 12, 12}, {-1, -1, -1, -1}, {}, {}, 0, 0},
        {"Position=0,1500,7,1023\n", {12, 12, 12, 12}, {-1, -1, 7, 1023}, {}, {}, 0, 1},
        {"Position=-1 -2\n", {12, 12, 12, 12}, {-1, -1, -1, -1}, {}, {}, 0, 2},
        {"DigitalZoom={0, 0, 1.00},{10, 20, 2.50},{3},{}\n",
         {12, 12, 12, 12},
         {-1, -1, -1, -1},
         {"0,0,1.00", "10,20,2.50", "0,0,1.00", "0,0,1.00"},
         {},
         0,
         2},
        {"DigitalZoom={5, 6, 1.5}\n", {12, 12, 12, 12}, {-1, -1, -1, -1}, {"5,6,1.50", "0,0,1.00"}, {}, 0, 1},
        {"DewarpedView(2)={0.50,-0.25,2.00}\nDewarpedView(3)={1,2}\n",
         {12, 12, 12, 12},
         {-1, -1, -1, -1},
         {},
         {"0.00,0.00,1.00", "0.50,-0.25,2.00", "0.00,0.00,1.00"},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The log is shared by the cases, so it is emptied before Load to make the count belong to
        // this case.
        log.lines.clear();
        // Layout 2 supplies the four tiles that the expected lists and the loops below rely on.
        auto view = Load(std::string("View=2/0, 0, 0, 0, \n") + c.keys);
        ISDKView* layout = view->GetLayout();
        EXPECT_EQ(layout->GetAspectMode(), c.aspectMode);
        for (int t = 1; t <= 4; ++t) {
            EXPECT_EQ(layout->GetCameoAspect(t), c.aspects[t - 1]) << t;
            EXPECT_EQ(layout->GetPosition(t), c.positions[t - 1]) << t;
        }
        // The zoom and dewarp lists may cover only the first tiles, and an empty list skips the
        // check.
        for (std::size_t t = 1; t <= c.zooms.size(); ++t) {
            const SDKDigitalZoom z = layout->GetDigitalZoom(static_cast<int>(t));
            // Comparing text with two decimals avoids exact comparison of floating-point values.
            EXPECT_EQ(vt::FormatW(u"%d,%d,%.2f", z.x, z.y, static_cast<double>(z.factor)).toStdString(),
                      c.zooms[t - 1]);
        }
        for (std::size_t t = 1; t <= c.dewarps.size(); ++t) {
            double p, q, r;
            layout->GetDewarpedView(static_cast<int>(t), p, q, r);
            EXPECT_EQ(vt::FormatW(u"%.2f,%.2f,%.2f", p, q, r).toStdString(), c.dewarps[t - 1]);
        }
        EXPECT_EQ(static_cast<int>(log.lines.size()), c.errors);
        for (const auto& line : log.lines) {
            EXPECT_TRUE(line.cls.endsWith(u"CSystemUserView"_s)) << line.cls.toStdString();
            EXPECT_EQ(line.method, u"Load"_s);
            // The message begins with the section name, V, so a trace shows which stored view had
            // the bad value.
            EXPECT_TRUE(line.message.startsWith(u"V/"_s)) << line.message.toStdString();
        }
    }
}

TEST_F(ViewTest, ActiveTileAndFlags)
{
    struct Case {
        const char* keys;
        int active;
        bool wall;
        bool high;
    };
    // Tiles count from 1 and the layout has four, so 0, 5 and -2 fall outside and the first tile
    // becomes active. For the flags a value other than 1 can also switch them on, as the 7 does.
    const Case cases[] = {
        {"Active=3\n", 3, false, false},
        {"Active=0\n", 1, false, false},
        {"Active=5\nIsMonitorWall=1\n", 1, true, false},
        {"Active=-2\nHighBandwidthMode=7\n", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto view = Load(std::string("View=2/\n") + c.keys);
        EXPECT_EQ(view->GetLayout()->GetActiveCameo(), c.active);
        EXPECT_EQ(view->GetLayout()->GetIsMonitorWall(), c.wall);
        EXPECT_EQ(view->GetLayout()->GetHighBandwidthMode(), c.high);
    }
}

TEST_F(ViewTest, SavingWritesTheTileEntriesOfTheVideoItemsInTileOrder)
{
    Add("http://cam", "", "", 5);
    Add("http://fish", "", "", 0x85);
    auto view = Load("");
    CTNXView source(2);
    source.SetName(u"Hall"_s);
    source.SetCamera(1, CameraId(u"http://cam", 1, CameraId::typeVideo, 0));
    source.SetCamera(2, CameraId(u"http://fish", 2, CameraId::typeVideo, 1));
    source.SetCamera(4, CameraId(u"http://unknown", 1, CameraId::typeVideo, 0));
    source.SetDewarpedView(2, 0.5, -0.25, 2);
    source.SetDigitalZoom(1, {10, 20, 2.5f});
    source.SetPosition(1, 7);
    source.SetActiveCameo(2);
    // Added before Assign to show that the relay survives it and ends up behind the new video
    // items.
    view->AddItem(nullptr, kViewItemRelay, u"http://cam"_s, 1, QString());
    view->Assign(&source);
    view->SetName(u"Hall"_s);
    // Cameras of devices the system does not know become no item.
    ASSERT_EQ(view->GetItemCount(), 3);
    EXPECT_EQ(view->GetItem(0)->DeviceText(), u"http://cam"_s);
    EXPECT_EQ(view->GetItem(1)->DeviceText(), u"http://fish"_s);
    EXPECT_EQ(view->GetItem(2)->m_nKind, kViewItemRelay);
    // The two known cameras become Item(1) and Item(2), and the View entry names them by those
    // numbers. Each number is followed by a comma, which the reader needs in order to accept it.
    // Positions and zooms are written for all four tiles, with defaults filled in, while
    // DewarpedView appears for tile 2 alone. There is no Layout entry because the aspect mode is
    // 0.
    EXPECT_EQ(Saved(*view), "[V]\n"
                            "Name=Hall\n"
                            "DewarpedView(2)={0.50,-0.25,2.00}\n"
                            "View=2/1, 2, 0, \n" // the unknown camera of tile 4 has no item to name
                            "Position=7,-1,-1,-1\n"
                            "DigitalZoom={10, 20, 2.50},{0, 0, 1.00},{0, 0, 1.00},{0, 0, 1.00}\n"
                            "Active=2\n"
                            "ItemCount=3\n"
                            "Item(1)=VideoInput/http://cam/1/0\n"
                            "Item(2)=VideoInput/http://fish/2/1\n"
                            "Item(3)=Relay/http://cam/1/0\n"
                            "IsMonitorWall=0\n"
                            "HighBandwidthMode=0\n");

    // A tile whose camera is not the next video item is written as empty.
    view->GetLayout()->SetCamera(2, CameraId(u"http://cam", 1, CameraId::typeVideo, 0));
    EXPECT_NE(Saved(*view).find("View=2/1, 0, 0, \n"), std::string::npos);
    // An explicit aspect list is written only while the view asks for it.
    view->GetLayout()->SetAspectMode(1);
    view->GetLayout()->SetCameoAspect(2, 16);
    EXPECT_NE(Saved(*view).find("Layout=12,16,12,12\n"), std::string::npos);
    view->GetLayout()->SetAspectMode(0);
    // The previous save put Layout into this same store, so its absence shows that saving removes
    // the entry rather than just skipping it.
    EXPECT_EQ(Saved(*view).find("Layout="), std::string::npos);
}

TEST_F(ViewTest, AssignTakesTheManagingDeviceAsExtraAndKeepsContactsAndRelays)
{
    Add("quarm://mgr");
    IDevice* behind = Add("http://cam");
    // Assign takes the extra of a video item from this setting; the camera id in the layout does
    // not carry it.
    behind->SetManagingDevice(u"quarm://mgr"_s);
    auto view = Load("ItemCount=3\nItem(1)=VideoInput/old/1/0\nItem(2)=Contact/dev/4/0\nItem(3)=VideoInput/old/2/0\n");
    struct Observer : IViewEvents {
        void OnViewChanged(IView*) override { ++changes; }
        void OnItemRemoved(IView*, CViewItem*) override { ++removals; }
        int changes = 0;
        int removals = 0;
    } observer;
    view->AttachObserver(&observer);
    CTNXView plain(1);
    // A layout without cameras clears both old video items, while the contact stays because it
    // does not come from a tile.
    view->Assign(&plain);
    ASSERT_EQ(view->GetItemCount(), 1);
    EXPECT_EQ(view->GetItem(0)->m_nKind, kViewItemContact);
    CTNXView source(2);
    source.SetCamera(3, CameraId(u"http://cam", 5, CameraId::typeVideo, 2));
    source.SetCamera(1, CameraId(u"http://cam", 0, CameraId::typeVideo, 0)); // number 0: no camera
    view->Assign(&source);
    // The new video item from tile 3 stands before the contact that was kept, and tile 1 adds
    // nothing.
    ASSERT_EQ(view->GetItemCount(), 2);
    EXPECT_EQ(view->GetItem(0)->m_strExtra, u"quarm://mgr"_s);
    EXPECT_EQ(view->GetItemExtra(u"http://cam"_s), u"quarm://mgr"_s);
    EXPECT_EQ(view->GetItem(0)->m_nStream, 2);
    EXPECT_EQ(observer.changes, 2);
    // Assign reports one change for each call and no removals, even though the first call dropped
    // two video items.
    EXPECT_EQ(observer.removals, 0);

    // The video item with this device and number is present, yet RemoveItem refuses it; contacts
    // can be removed this way.
    EXPECT_FALSE(view->RemoveItem(kViewItemVideoInput, u"http://cam"_s, 5));
    EXPECT_TRUE(view->RemoveItem(kViewItemContact, u"dev"_s, 4));
    EXPECT_FALSE(view->RemoveItem(kViewItemContact, u"dev"_s, 4));
    EXPECT_EQ(observer.removals, 1);
    view->ReplaceDeviceKey(u"http://cam"_s, u"http://cam2"_s);
    EXPECT_EQ(view->GetItem(0)->DeviceText(), u"http://cam2"_s);
    // The new key must reach the layout as well as the item. If the two differed, saving would no
    // longer match the tile to its item and would write it as empty.
    EXPECT_EQ(view->GetLayout()->GetCamera(3).DeviceText(), u"http://cam2"_s);
    // The removal and the key replacement together add a single change to the two from Assign.
    EXPECT_EQ(observer.changes, 3);
    view->ReplaceDeviceKey(u"nothing"_s, u"else"_s);
    EXPECT_EQ(observer.changes, 3);
    view->DetachObserver(&observer);
}

// A null predecessor inserts at the front, and any other item inserts directly behind itself.
// Adding a, then b and c behind a, then d at the front gives "dacb" with positions 0, 1, 1, 0. The
// pointer to a is used again after b was added, so inserting must not move existing items in
// memory.
TEST_F(ViewTest, ItemsAreAddedBehindTheItemTheyFollow)
{
    auto view = Load("");
    std::vector<int> positions;
    struct Observer : IViewEvents {
        explicit Observer(std::vector<int>& p) : positions(p) {}
        void OnItemAdded(IView*, CViewItem*, int position) override { positions.push_back(position); }
        std::vector<int>& positions;
    } observer(positions);
    view->AttachObserver(&observer);
    CViewItem* a = view->AddItem(nullptr, kViewItemRelay, u"a"_s, 1, {});
    CViewItem* b = view->AddItem(a, kViewItemRelay, u"b"_s, 1, {});
    view->AddItem(a, kViewItemRelay, u"c"_s, 1, {});
    view->AddItem(nullptr, kViewItemRelay, u"d"_s, 1, {});
    CViewItem stranger(u"x"_s, 1, 0, kViewItemRelay, 0, {});
    // An item that is not in this view cannot be followed: nothing is added, and the observer is
    // not called.
    EXPECT_EQ(view->AddItem(&stranger, kViewItemRelay, u"e"_s, 1, {}), nullptr);
    std::string order;
    for (int i = 0; i < view->GetItemCount(); ++i)
        order += view->GetItem(i)->DeviceText().toStdString();
    EXPECT_EQ(order, "dacb");
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 1, 0}));
    // The number follows the order of adding, not the place in the list: b was added second and
    // keeps 2 although it now stands last.
    EXPECT_EQ(b->GetData(), 2);
    // With four items the valid indexes are 0 to 3, so 4 is just past the end.
    EXPECT_FALSE(view->RemoveItemAt(4));
    view->DetachObserver(&observer);
}

TEST_F(ViewTest, UpgradedItemsNameTheirDeviceByKeyInsteadOfMac)
{
    WriteSettings(settings_, "[SystemApplication]\nVersion=1.6.0\n");
    // The table below expects the conversion that belongs to an upgrade, so the test stops here if
    // the stored version does not count as one.
    ASSERT_TRUE(System().IsUpgrade());
    // Both devices share one MAC, so only a port can tell them apart.
    Add("http://one:80", "", "00:11:22:33:44:55");
    Add("http://two:8080", "", "00:11:22:33:44:55");
    struct Case {
        const char* stored;
        const char* device;
        const char* extra;
    };
    const Case cases[] = {
        {"VideoInput/00:11:22:33:44:55/1/0", "http://one:80", ""},
        {"VideoInput/00:11:22:33:44:55:8080/1/0", "http://two:8080", ""},
        {"VideoInput/00:11:22:33:44:55:9999/1/0", "00:11:22:33:44:55:9999", ""},
        {"VideoInput/0-1-2-3-4-5/1/0", "0-1-2-3-4-5", ""},
        {"VideoInput/cam(00:11:22:33:44:55)/1/0", "cam", "http://one:80"},
        {"VideoInput/cam(00:11:22:33:44:55:8080)/1/0", "cam", "00:11:22:33:44:55:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto view = Load(std::string("ItemCount=1\nItem(1)=") + c.stored + "\n");
        ASSERT_EQ(view->GetItemCount(), 1);
        EXPECT_EQ(view->GetItem(0)->DeviceText().toStdString(), c.device);
        EXPECT_EQ(view->GetItem(0)->m_strExtra.toStdString(), c.extra);
    }
}

} // namespace
