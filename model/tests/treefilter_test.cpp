#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>

#include "model/systemitems.h"
#include "model/treefilter.h"
#include "system_fixture.h"
#include "testsupport/pump.h"

namespace model_test {
namespace {

TEST(ParsedFilterTest, SplitsKeyAndValueTrimmedAndLowerCased)
{
    // The first '=' splits the text, so "a=b=c" gives key "a" and value "b=c". Key and value are
    // trimmed separately, while the whole text loses just its outer spaces: "colour =  dark blue"
    // keeps the inner ones.
    struct Case {
        QString text, whole, key, value;
    } const cases[] = {
        {u"  Colour =  Dark Blue "_s, u"colour =  dark blue"_s, u"colour"_s, u"dark blue"_s},
        {u"Zone="_s, u"zone="_s, u"zone"_s, QString()},
        {u"=gate"_s, u"=gate"_s, QString(), u"gate"_s},
        {u"a=b=c"_s, u"a=b=c"_s, u"a"_s, u"b=c"_s},
    };
    for (const Case& c : cases) {
        CParsedFilter f;
        f.Parse(c.text);
        EXPECT_EQ(f.whole, c.whole) << c.text.toStdString();
        EXPECT_EQ(f.key, c.key) << c.text.toStdString();
        EXPECT_EQ(f.value, c.value) << c.text.toStdString();
    }
    // One object is parsed twice because the key "k" of the first text must not survive into the
    // second, which has none.
    CParsedFilter f;
    f.Parse(u"k=v"_s);
    f.Parse(u"gate"_s);
    EXPECT_TRUE(f.key.isEmpty()) << "a text without '=' matches through names only";
}

TEST(ParsedFilterTest, AttributesMatchWhateverTheCaseOfTheStoredValue)
{
    const std::map<QString, QString> attributes{{u"colour"_s, u"Dark Blue"_s}, {u"zone"_s, u""_s}};
    // The key must equal an attribute's name, while the value may be any part of the stored one.
    // An empty value asks just for the attribute to exist, so "zone=" and "colour=" match; without
    // a key, as in "=dark" or "dark", no attribute matches.
    struct Case {
        QString text;
        bool matches;
    } const cases[] = {
        {u"COLOUR=dark"_s, true}, {u"colour=BLUE"_s, true}, {u"colour=red"_s, false}, {u"zone="_s, true},
        {u"colour="_s, true},     {u"=dark"_s, false},      {u"floor=1"_s, false},    {u"dark"_s, false},
    };
    for (const Case& c : cases) {
        CParsedFilter f;
        f.Parse(c.text);
        EXPECT_EQ(f.MatchesAttribute(attributes), c.matches) << c.text.toStdString();
    }
    CParsedFilter f;
    f.Parse(u"=gate"_s);
    // The search uses the whole text including its '=', so "=gate" is found in "=GATE 2" but not
    // in "gate".
    EXPECT_TRUE(f.ContainsNoCase(u"  North =GATE 2 "_s));
    EXPECT_FALSE(f.ContainsNoCase(u"gate"_s));
}

TEST(ParsedFilterTest, LargeSystemsAreSplitIntoPartsOfAtLeast500Devices)
{
    // The counts agree with rounding up per 500 devices: 500 make one part and 1001 make three.
    // The second argument caps the result, so 100000 devices give 4 parts instead of 200; a cap of
    // 0 still gives 2.
    EXPECT_EQ(CTreeFilter::PartsFor(499, 16), 1);
    EXPECT_EQ(CTreeFilter::PartsFor(500, 16), 1);
    EXPECT_EQ(CTreeFilter::PartsFor(1001, 16), 3);
    EXPECT_EQ(CTreeFilter::PartsFor(100000, 4), 4);
    EXPECT_EQ(CTreeFilter::PartsFor(100000, 0), 2);
}

struct Field : ITreeFilterUI {
    // The set refuses duplicates, so attaching an observer twice returns false and it is still
    // called once per text.
    bool AttachFilterObserver(ITreeFilterUIEvent* o) override { return observers.insert(o).second; }
    bool DetachFilterObserver(ITreeFilterUIEvent* o) override { return observers.erase(o) != 0; }
    QString GetFilterText() override { return text; }
    void Type(const QString& t)
    {
        text = t;
        // The loop runs over a copy, so an observer may attach or detach during its callback
        // without invalidating the iteration.
        for (ITreeFilterUIEvent* o : std::set<ITreeFilterUIEvent*>(observers))
            o->OnFilterChanged(t);
    }
    QString text;
    std::set<ITreeFilterUIEvent*> observers;
};

struct Tree : ITreeFilterUIEvent {
    void OnFilterChanged(const QString& text) override { seen << text; }
    QStringList seen;
};

// The Qt loop carries the worker's hand-over and the notification timer.
bool PumpUntil(const std::function<bool()>& done, int ms)
{
    // A condition that already holds returns without running the loop. A condition that stays
    // false turns the call into a plain wait of the given length, which the tests use to catch
    // late notifications.
    return done() || vt::testing::PumpUntil(done, std::chrono::milliseconds(ms), vt::testing::Deliver::QtEvents);
}

// Puts the system between a field that supplies the text and a tree that records what it is told.
// The Qt application is shared by the suite, while field, tree and system are new for each test.
class FilterTest : public SystemTest {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps referring to argc and argv after its constructor, so they are
        // static and outlive it.
        static int argc = 1;
        static char name[] = "model_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override
    {
        SystemTest::SetUp();
        System().SetFilterSource(&field_);
        System().GetTreeFilterUI()->AttachFilterObserver(&tree_);
    }
    void TearDown() override
    {
        System().SetFilterSource(nullptr);
        SystemTest::TearDown();
    }
    IDevice* Camera(int n, const QString& name, const QString& colour = {})
    {
        // The number makes the URL unique and lets a test remove the device again by building the
        // same text.
        IDevice* device = Add(QStringLiteral("vorpp://cam%1").arg(n).toUtf8().constData());
        if (!colour.isEmpty())
            device->Links().attributes[u"colour"_s] = colour;
        // The path has two levels, so a group with the camera's own name lies below the common
        // group "Site".
        device->SetGroupPath(u"Site|"_s + name);
        System().AddVideoInput(device, 1, name, true, nullptr, -1);
        return device;
    }
    bool WaitFor(int notifications)
    {
        // The list is not cleared between texts, so the argument is the total since the start: a
        // second text waits for 2.
        return PumpUntil([&] { return tree_.seen.size() >= notifications; }, 5000);
    }
    Field field_;
    Tree tree_;
    static inline QCoreApplication* app_ = nullptr;
};

TEST_F(FilterTest, ABlankTextFinishesAtOnceWithoutAWorker)
{
    field_.Type(u"   "_s);
    // The list is read without pumping, so the notification must have come from within Type(). It
    // carries the blanks as they were typed.
    EXPECT_EQ(tree_.seen, QStringList{u"   "_s});
    EXPECT_FALSE(System().IsFilterActive());
    EXPECT_FALSE(System().Filter()->IsWorkerStarted());
}

TEST_F(FilterTest, MarksDevicesInputsSitesAndGroupsAndTellsTheTreesOnce)
{
    CSystemSite* site = static_cast<CSystemSite*>(System().GetOrCreateSite(u"Site"_s, false));
    IDevice* gate = Camera(1, u"North Gate"_s);
    IDevice* yard = Camera(2, u"Yard"_s, u"Dark BLUE"_s);
    IDevice* hall = Camera(3, u"Hall"_s);
    site->AddDevice(yard);
    field_.Type(u"gate"_s);
    ASSERT_TRUE(WaitFor(1));
    EXPECT_TRUE(gate->Links().matches);
    EXPECT_FALSE(yard->Links().matches);
    EXPECT_FALSE(hall->Links().matches);
    CGroupsTree* tree = System().GetGroupTree(kItemVideoInput);
    EXPECT_TRUE(System().Items()->FindGroup(kItemVideoInput, gate, false)->Group().matches);
    EXPECT_FALSE(System().Items()->FindGroup(kItemVideoInput, hall, false)->Group().matches);
    // A match below does not mark the parent group: "Site" contains "North Gate" but its own name
    // does not match. The site of the same name stays unmarked too, since its one device is yard.
    EXPECT_FALSE(tree->FindChild(false, u"Site"_s)->Group().matches);
    EXPECT_FALSE(site->GetFlagC());

    field_.Type(u"Colour = blue"_s);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ(tree_.seen.back(), u"Colour = blue"_s);
    EXPECT_FALSE(gate->Links().matches);
    EXPECT_TRUE(yard->Links().matches);
    EXPECT_TRUE(System().FindItem(kItemVideoInput, yard->GetKey(), 1)->Matches());
    // Yard matches by its attribute "Dark BLUE", although its name does not contain the text, and
    // that marks the site it belongs to.
    EXPECT_TRUE(site->GetFlagC());
    // One notification per evaluation, after the delay.
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(tree_.seen.size(), 2);
    yard->ClearSite();
}

// The worker evaluates large systems in parts while the UI thread adds and removes devices and
// the operator types: every change waits for the worker, so what it reads stays alive, and
// the flags end up as the last text says.
TEST_F(FilterTest, DevicesAddedAndRemovedWhileFilteringEndUpMarkedByTheLastText)
{
    // Numbers divisible by 3 become gates, giving 400 gates and 800 lobbies, enough for more than
    // one part.
    for (int n = 0; n < 1200; ++n)
        Camera(n, n % 3 ? u"Lobby %1"_s.arg(n) : u"Gate %1"_s.arg(n));
    for (int round = 0; round < 30; ++round) {
        field_.Type(round % 2 ? u"gate"_s : u"lobby"_s);
        // The removed numbers run from 0 to 203 in steps of 7, all of them existing cameras. With
        // one new camera per round the total stays at 1200.
        System().RemoveDevice(QStringLiteral("vorpp://cam%1").arg(round * 7), 0, false);
        Camera(2000 + round, round % 2 ? u"gate new"_s : u"lobby new"_s);
    }
    field_.Type(u"GATE"_s);
    // Earlier texts may or may not have been reported by now, so the wait looks for the last text
    // rather than for a number of notifications.
    ASSERT_TRUE(PumpUntil([&] { return !tree_.seen.isEmpty() && tree_.seen.back() == u"GATE"_s; }, 10000));
    int checked = 0;
    for (IDevice* d = System().GetFirstDevice(); d; d = System().GetNextDevice(), ++checked) {
        const QString name = System().FindItem(kItemVideoInput, d->GetKey(), 1)->GetName();
        EXPECT_EQ(d->Links().matches.load(), name.contains(u"gate"_s, Qt::CaseInsensitive)) << name.toStdString();
    }
    // The count also proves that the loop above visited the devices and did not pass by finding
    // none.
    EXPECT_EQ(checked, 1200);
    EXPECT_TRUE(System().Filter()->IsWorkerStarted());
}

TEST_F(FilterTest, DestroyingTheSystemDuringAnEvaluationCancelsItAndJoinsTheWorker)
{
    for (int n = 0; n < 3000; ++n)
        Camera(n, u"Lobby %1"_s.arg(n));
    field_.Type(u"lobby 2"_s);
    // The field is let go before the system is destroyed, so the text typed afterwards must find
    // no observer. Nothing pumps the Qt loop in between, so a hand-over from the worker could at
    // most be waiting in the queue.
    System().SetFilterSource(nullptr);
    DestroySystemSetup();
    field_.Type(u"after"_s);
    EXPECT_TRUE(field_.observers.empty());
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(tree_.seen.isEmpty()) << "nothing reaches the trees of a system that is gone";
}

} // namespace
} // namespace model_test

namespace model_test {
namespace {

// Stands for the worker: it may read the model only while not paused.
struct PausedFilter : ISystemFilter {
    // Counts the request and marks the worker as held off until Restart() clears the mark.
    bool Cancel() override
    {
        ++cancels;
        paused = true;
        return false;
    }
    void Restart() override
    {
        paused = false;
        ++restarts;
    }
    void Stop() override {}
    bool IsFilterActive() const override { return true; }
    bool ContainsNoCase(QStringView) const override { return false; }
    bool paused = false;
    int cancels = 0;
    int restarts = 0;
};

// Receives the system's change events and expects the filter to be paused at the time of each one.
struct PauseChecker : ISystemEvents {
    explicit PauseChecker(PausedFilter& f) : filter(f) {}
    void OnVideoInputAdded(CDeviceGroup*, IDevice*, CVisibleItem*) override { Check(); }
    void OnContactAdded(CDeviceGroup*, IDevice*, CVisibleItem*) override { Check(); }
    void OnItemRemoved(int, CVisibleItem*) override { Check(); }
    void Check()
    {
        ++events;
        EXPECT_TRUE(filter.paused) << "the model changed while the worker could read it";
    }
    PausedFilter& filter;
    int events = 0;
};

TEST_F(SystemTest, EveryChangeOfItemsAndTreesHoldsTheWorkerOffOnceAndRunsItAgain)
{
    auto owned = std::make_unique<PausedFilter>();
    // Ownership moves to the system on the next line, so the test keeps a reference to read the
    // counters; it is valid as long as the system keeps this filter.
    PausedFilter& filter = *owned;
    System().SetFilter(std::move(owned));
    PauseChecker checker(filter);
    System().AttachObserver(&checker);
    IDevice* device = Add("vorpp://a");
    System().AddVideoInput(device, 1, u"cam"_s, true, nullptr, -1);
    System().AddItem(kItemContact, device, 1, u"door"_s);
    System().AddDeviceToGroupTrees(device, nullptr, false);
    System().RemoveDeviceFromGroupTrees(device);
    IDevice* manager = Add("vorpp://m", "", "", 248);
    std::unique_ptr<Sorv::DeviceList> list;
    ASSERT_TRUE(Sorv::ParseConfiguration(
        u"<system><devices><device id='x'><url>vorpp://x</url><camera id='1'/></device></devices></system>"_s,
        {manager, &list}));
    const int before = filter.restarts;
    System().ApplySorvDevices(manager, *list, false, false);
    EXPECT_EQ(filter.restarts, before + 1) << "nested changes run the worker once, at the end";
    System().RemoveDevice(u"vorpp://x"_s, 0, false);
    System().RemoveDevice(u"vorpp://a"_s, 0, false);
    EXPECT_FALSE(filter.paused);
    // Equal counters mean that each hold-off was followed by one restart, so no path left the
    // worker stopped.
    EXPECT_EQ(filter.cancels, filter.restarts);
    EXPECT_GE(checker.events, 6);
    // The checker is a local object and has to be detached before it goes out of scope.
    System().DetachObserver(&checker);
}

} // namespace
} // namespace model_test
