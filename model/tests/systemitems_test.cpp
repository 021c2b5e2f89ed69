#include <gtest/gtest.h>

#include "model/systemitems.h"
#include "model/systemsite.h"
#include "model/user.h"
#include "system_fixture.h"

namespace model_test {
namespace {

// "/"-joined names from the root, '*' after a site-level group, with the group's items as
// "#sortIndex".
QStringList Describe(CGroupsTree* tree)
{
    QStringList lines;
    std::function<void(CTreeLeaf&, const QString&)> walk = [&](CTreeLeaf& node, const QString& prefix) {
        for (const auto& [key, child] : node.GetChildren()) {
            QString line = prefix + child->Group().name + (child->Group().siteLevel ? u"*"_s : QString());
            for (const auto& [index, item] : child->Group().items)
                line += u" #"_s + QString::number(index);
            lines << line;
            walk(*child, line.section(u' ', 0, 0) + u'/');
        }
    };
    walk(*tree, QString());
    return lines;
}

class ItemsTest : public SystemTest {
protected:
    IDevice* Placed(const char* url, const char* path, ISite* site = nullptr)
    {
        IDevice* device = Add(url);
        device->SetGroupPath(QString::fromUtf8(path));
        if (site)
            device->SetSite(site);
        return device;
    }
};

TEST_F(ItemsTest, GroupPathsBuildOneGroupPerLevelAndSiteGroupsSortFirst)
{
    CSystemSite site(u"X|Y"_s, false, &System());
    System().AddItem(kItemContact, Placed("vorpp://a", "A|B|C"), 1, u"c1"_s);
    System().AddItem(kItemContact, Placed("vorpp://b", "A|B"), 1, u"c2"_s);
    System().AddItem(kItemContact, Placed("vorpp://c", "T|"), 1, u"c3"_s);
    System().AddItem(kItemContact, Placed("vorpp://d", "X|Y|Z", &site), 1, u"c4"_s);
    System().AddItem(kItemContact, Placed("vorpp://e", "X|Y"), 1, u"c5"_s);
    System().AddItem(kItemContact, Placed("vorpp://f", ""), 1, u"c6"_s);
    EXPECT_EQ(Describe(System().GetGroupTree(kItemContact)),
              (QStringList{u"A"_s, u"A/B #0"_s, u"A/B/C #0"_s, u"T"_s, u"T/ #0"_s, u"X"_s, u"X/Y*"_s, u"X/Y*/Z #0"_s,
                           u"X/Y #0"_s}));
    CTreeLeaf* z = System().Items()->FindGroup(kItemContact, System().FindDevice(u"vorpp://d"_s), false);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Group().site, &site);
    EXPECT_EQ(z->Parent()->Group().site, &site);
    EXPECT_EQ(z->Parent()->Parent()->Group().site, nullptr);
    EXPECT_EQ(System().GetGroupTree(kItemContact)->Group().items.size(), 1u) << "an empty path is the root";
    EXPECT_EQ(System().GetGroupTree(7), nullptr);
    System().FindDevice(u"vorpp://d"_s)->ClearSite();
}

TEST_F(ItemsTest, SortIndexesCountPerKindAndPathAcrossDevices)
{
    IDevice* a = Placed("vorpp://a", "P");
    IDevice* b = Placed("vorpp://b", "P");
    EXPECT_EQ(System().AddItem(kItemContact, a, 1, {})->GetSortIndex(), 0);
    EXPECT_EQ(System().AddItem(kItemContact, b, 1, {})->GetSortIndex(), 1);
    EXPECT_EQ(System().AddItem(kItemRelay, b, 1, {})->GetSortIndex(), 0);
    EXPECT_EQ(System().AddItem(kItemContact, a, 1, {}), System().FindItem(kItemContact, u"vorpp://a"_s, 1))
        << "adding an existing item returns it";
    EXPECT_EQ(System().GetItemCount(kItemContact), 2);
    EXPECT_EQ(System().CountItemsOfDevice(kItemContact, u"vorpp://b"_s), 1);
}

TEST_F(ItemsTest, RenumberGivesSitesTheFirstNumbersThenTreeOrder)
{
    System().GetOrCreateSite(u"s1"_s, false);
    System().GetOrCreateSite(u"s2"_s, false);
    IDevice* a = Placed("vorpp://a", "G");
    for (int n = 1; n <= 3; ++n)
        System().AddItem(kItemVideoInput, a, n, {});
    System().AddItem(kItemRelay, a, 1, {});
    System().AddItem(kItemRelay, a, 2, {});
    CVisibleItem* contact = System().AddItem(kItemContact, a, 1, {});
    System().Renumber();
    EXPECT_EQ(System().GetSite(u"s1"_s)->GetKpdNumber(), 1);
    EXPECT_EQ(System().GetSite(u"s2"_s)->GetKpdNumber(), 2);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(System().FindItem(kItemVideoInput, u"vorpp://a"_s, n)->GetData(), n + 2);
    EXPECT_EQ(System().FindItem(kItemRelay, u"vorpp://a"_s, 1)->GetData(), 3);
    EXPECT_EQ(System().FindItem(kItemRelay, u"vorpp://a"_s, 2)->GetData(), 4);
    EXPECT_EQ(contact->GetData(), 0) << "no keyboard device: contacts are not numbered";
    EXPECT_TRUE(contact->GetGroupNode()->Group().numbered);
    // Numbering stays on: a new input takes the next number.
    EXPECT_EQ(System().AddItem(kItemVideoInput, a, 4, {})->GetData(), 6);
}

// An item leaves the group that holds it even when the removal looks the path up another way
// (site mode differs): no group keeps a deleted item.
TEST_F(ItemsTest, RemovingADeviceEmptiesTheGroupsThatHeldItsItems)
{
    CSystemSite site(u"S"_s, false, &System());
    IDevice* device = Placed("vorpp://a", "S|G", &site);
    System().AddItem(kItemContact, device, 1, {});
    System().AddVideoInput(device, 1, u"cam"_s, true, nullptr, -1);
    ASSERT_EQ(Describe(System().GetGroupTree(kItemContact)), (QStringList{u"S*"_s, u"S*/G #0"_s}));
    device->ClearSite();
    System().RemoveDevice(u"vorpp://a"_s, 1, false);
    EXPECT_EQ(Describe(System().GetGroupTree(kItemContact)), (QStringList{u"S*"_s, u"S*/G"_s}));
    EXPECT_EQ(Describe(System().GetGroupTree(kItemVideoInput)), (QStringList{u"S*"_s, u"S*/G"_s}));
    EXPECT_EQ(System().GetItemCount(kItemContact), 0);
}

struct Events : ISystemEvents {
    void OnContactReplaced(CVisibleItem*, CVisibleItem*) override { ++replaced; }
    void OnItemRemoved(int kind, CVisibleItem*) override { removed.push_back(kind); }
    void OnVideoInputAdded(CDeviceGroup* group, IDevice*, CVisibleItem*) override { added.push_back(group); }
    int replaced = 0;
    std::vector<int> removed;
    std::vector<CDeviceGroup*> added;
};

TEST_F(ItemsTest, ReplaceNeedsAnItemOfTheSetAndAnotherIdentity)
{
    Events events;
    System().AttachObserver(&events);
    IDevice* a = Placed("vorpp://a", "");
    CVisibleItem* old = System().AddItem(kItemContact, a, 1, {});
    CVisibleItem* other = System().AddItem(kItemContact, a, 2, {});
    CVisibleItem stranger(u"vorpp://z"_s, 1, 0, {}, 0, true);
    CVisibleItem same(u"vorpp://a"_s, 1, 0, {}, 5, true);
    EXPECT_FALSE(System().ReplaceItem(kItemContact, &stranger, other));
    EXPECT_FALSE(System().ReplaceItem(kItemContact, old, &same));
    EXPECT_FALSE(System().ReplaceItem(kItemContact, nullptr, other));
    EXPECT_EQ(events.replaced, 0);
    EXPECT_TRUE(System().ReplaceItem(kItemContact, old, other));
    EXPECT_EQ(events.replaced, 1);
    System().DetachObserver(&events);
}

TEST_F(ItemsTest, AVideoInputTheUserMayNotSeeIsKeptOutOfTheTree)
{
    Events events;
    System().AttachObserver(&events);
    IDevice* a = Placed("vorpp://a", "G");
    IUser* user = System().AddUser(5, u"viewer"_s, u"pw"_s, -1);
    CVideoInput* hidden = System().AddVideoInput(a, 1, u"one"_s, true, user, 0);
    CVideoInput* shown = System().AddVideoInput(a, 2, u"two"_s, true, user, kRightView);
    EXPECT_FALSE(hidden->GetGroupNode());
    ASSERT_TRUE(shown->GetGroupNode());
    EXPECT_EQ(shown->GetGroupNode()->Group().name, u"G"_s);
    // The hidden input is added without a word: only the shown one is announced.
    ASSERT_EQ(events.added.size(), 1u);
    EXPECT_EQ(events.added[0], &shown->GetGroupNode()->Group());
    EXPECT_TRUE(shown->GetGroupNode()->Group().matches) << "no filter: the group's flag stays";
    System().DetachObserver(&events);
}

TEST_F(ItemsTest, ADevicePopulatedInTheRootIsInItsGroupAndReportedInputsTakeTheirNames)
{
    TestDevice* device = Test(Placed("vorpp://a", "North|Gate"));
    device->SetItemCount(kItemVideoInput, 2);
    System().PopulateDeviceItems(device);
    CTreeLeaf* gate = System().Items()->FindGroup(kItemVideoInput, device, false);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->Group().items.size(), 2u);

    IDevice* other = Placed("vorpp://b", "North");
    System().SyncVideoInputs(other, {{1, {u"one"_s, QString(), 0}}, {2, {u"two"_s, u"Second"_s, 3}}});
    EXPECT_EQ(System().FindItem(kItemVideoInput, other->GetKey(), 1)->GetName(), u"one"_s);
    EXPECT_EQ(System().FindItem(kItemVideoInput, other->GetKey(), 2)->GetName(), u"Second"_s);
    EXPECT_EQ(other->Links().items[kItemVideoInput].size(), 2u);
    EXPECT_EQ(System().FindItem(kItemVideoInput, other->GetKey(), 2)->GetSortIndex(), 1);
}

TEST_F(ItemsTest, SyncedInputsGiveTheDeviceTheirNamesAndMarkThemConnected)
{
    TestDevice* device = Test(Placed("vorpp://b", "North"));
    System().SyncVideoInputs(device, {{1, {u"one"_s, QString(), 0}}, {2, {u"two"_s, u"Second"_s, 3}}});
    const std::map<int, QString> names{{1, u"one"_s}, {2, u"Second"_s}};
    EXPECT_EQ(device->inputNames, names);
    const std::map<int, std::pair<int, bool>> flags{{1, {0, true}}, {2, {0, true}}};
    EXPECT_EQ(device->inputFlags, flags);
}

TEST_F(ItemsTest, TheItemsOfAKindAreWalkedFromBeginToEnd)
{
    IDevice* a = Placed("vorpp://a", "G");
    System().AddItem(kItemContact, a, 1, u"c1"_s);
    System().AddItem(kItemContact, a, 2, u"c2"_s);
    System().AddItem(kItemRelay, a, 1, u"r1"_s);
    const auto names = [&](int kind) {
        SystemItemMap::const_iterator it, end;
        QStringList out;
        for (System().GetItemsBegin(it, kind), System().GetItemsEnd(end, kind); it != end; ++it)
            out << it->second->GetName();
        out.sort();
        return out;
    };
    EXPECT_EQ(names(kItemContact), (QStringList{u"c1"_s, u"c2"_s}));
    EXPECT_EQ(names(kItemRelay), QStringList{u"r1"_s});
    EXPECT_TRUE(names(kItemVideoInput).isEmpty());
    EXPECT_TRUE(names(7).isEmpty()) << "a kind the model does not have is empty";
}

TEST_F(ItemsTest, TheDevicesOfChosenInputsAreCollectedWhenLocalWithTheirManagers)
{
    ISite* away = System().GetOrCreateSite(u"Away"_s, false);
    IDevice* manager = Placed("vorpp://mgr", "");
    IDevice* managed = Placed("vorpp://managed", "");
    managed->SetManagingDevice(manager->GetKey());
    IDevice* plain = Placed("vorpp://plain", "");
    IDevice* remote = Placed("vorpp://remote", "", away);
    for (IDevice* device : {managed, plain, remote})
        System().AddVideoInput(device, 1, u"wanted"_s, false, nullptr, -1);
    System().AddVideoInput(plain, 2, u"other"_s, false, nullptr, -1);
    const auto wanted = [](const CVideoInput& input) { return input.GetName() == u"wanted"_s; };
    struct Case {
        bool withManagers;
        std::unordered_set<IDevice*> expected;
    };
    const Case cases[] = {{false, {managed, plain}}, {true, {managed, plain, manager}}};
    for (const Case& c : cases) {
        std::unordered_set<IDevice*> out;
        System().CollectDevicesOfItems(wanted, c.withManagers, out);
        EXPECT_EQ(out, c.expected) << "with managers " << c.withManagers;
    }
    remote->ClearSite();
}

} // namespace
} // namespace model_test
