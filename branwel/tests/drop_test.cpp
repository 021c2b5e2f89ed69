// What may be dropped where, and what a drop does to the tree: blocks made by the control's own
// drags of items in a small tree, so that each rule meets the items it is about.
#include "fixture.h"

#include <functional>

namespace branwel::testing {
namespace {

// hall: the references Siren (relay dev/2) and Door (contact dev/1); yard: empty; the device
// cam1 with the relays Siren and Horn and the contact Door; two sequences; a capture file.
class BranwelDrop : public ::testing::Test {
protected:
    // The sink is attached last, so Events() holds what a test's own steps fire and nothing from
    // filling the tree. The order of the insertions counts too, since the tests compare child
    // lists with it.
    void SetUp() override
    {
        ctrl = MakeControl();
        hall = Insert(ctrl, nullptr, {View, "hall", "v-hall"}, true);
        yard = Insert(ctrl, nullptr, {View, "yard", "v-yard"}, true);
        device = Insert(ctrl, nullptr, {Device, "cam1", "dev", 0}, true);
        siren = Insert(ctrl, device, {Relay, "Siren", "dev", 2}, true);
        horn = Insert(ctrl, device, {Relay, "Horn", "dev", 3}, true);
        door = Insert(ctrl, device, {Contact, "Door", "dev", 1}, true);
        sirenRef = Insert(ctrl, hall, {RelayReference, "Siren", "dev", 2}, true);
        doorRef = Insert(ctrl, hall, {ContactReference, "Door", "dev", 1}, true);
        tour = Insert(ctrl, nullptr, {Sequence, "tour", "s-tour"}, true);
        night = Insert(ctrl, nullptr, {Sequence, "night", "s-night"}, true);
        capture = Insert(ctrl, nullptr, {CaptureFile, "cap", "/c.qzt"}, true);
        advised = std::make_unique<Advised>(ctrl);
    }
    // The sink goes while ctrl and the nodes are still held.
    void TearDown() override { advised.reset(); }

public:
    static Item ItemOf(ITreeNode* n) { return NodeOf(n)->item; }
    CDragDataObjectImpl Block(ITreeNode* dragged) { return Impl(ctrl)->DragBlockFor(ItemOf(dragged)); }
    std::vector<DISPID> Events() const { return advised->sink->Ids(); }

    // These members are public because the case tables, which stand outside the class, take
    // pointers to them.
    CComPtr<IBranwelCtrl> ctrl;
    CComPtr<ITreeNode> hall, yard, device, siren, horn, door, sirenRef, doorRef, tour, night, capture;
    std::unique_ptr<Advised> advised;
};

// One drag, one target and the expected answer. Nodes are named by member pointers because the
// table is built before a fixture and its tree exist; the test applies them to its own object.
// Position 1 means onto the target, 2 after it and 3 before it, as the resulting orders in the
// drop tests show.
struct RuleCase {
    const char* name;
    CComPtr<ITreeNode> BranwelDrop::*dragged;
    CComPtr<ITreeNode> BranwelDrop::*target;
    int position;
    bool allowed;
    std::function<void(IBranwelCtrl*)> prepare = {};
};

class BranwelDropRules : public BranwelDrop, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BranwelDropRules, AllowedOrRefused)
{
    const RuleCase& c = GetParam();
    // The control's state changes before the block is made, so DragBlockFor and DropAllowed both
    // see it.
    if (c.prepare)
        c.prepare(ctrl);
    EXPECT_EQ(Impl(ctrl)->DropAllowed(Block(this->*c.dragged), ItemOf(this->*c.target), c.position), c.allowed);
}

using D = BranwelDrop;
// Siren is refused on hall, which already holds a reference to dev/2, but is allowed there in
// playback. Beside a reference the view around it decides: Horn, which hall lacks, may go next to
// Door, and Siren may not. As hall holds Siren and then Door, putting Door after Siren would
// change nothing and is refused, while putting it before Siren is allowed.
INSTANTIATE_TEST_SUITE_P(Default, BranwelDropRules,
                         ::testing::Values(RuleCase{"relayOntoEmptyView", &D::siren, &D::yard, 1, true},
                                           RuleCase{"relayOntoViewHoldingIt", &D::siren, &D::hall, 1, false},
                                           RuleCase{"relayOntoViewHoldingItInPlayback", &D::siren, &D::hall, 1, true,
                                                    [](IBranwelCtrl* c) { c->SetPlayback(1); }},
                                           RuleCase{"referenceOntoItsOwnView", &D::sirenRef, &D::hall, 1, true},
                                           RuleCase{"referenceOntoAnotherView", &D::sirenRef, &D::yard, 1, true},
                                           RuleCase{"relayOntoDevice", &D::horn, &D::device, 1, false},
                                           RuleCase{"viewOntoView", &D::yard, &D::hall, 1, false},
                                           RuleCase{"relayBesideReferences", &D::horn, &D::doorRef, 2, true},
                                           RuleCase{"relayBesideReferencesHoldingIt", &D::siren, &D::doorRef, 2, false},
                                           RuleCase{"referenceBesideItsNeighbour", &D::doorRef, &D::sirenRef, 3, true},
                                           RuleCase{"referenceWhereItIs", &D::doorRef, &D::sirenRef, 2, false},
                                           RuleCase{"viewBeforeView", &D::yard, &D::hall, 3, true},
                                           RuleCase{"viewBesideItself", &D::hall, &D::hall, 2, false},
                                           RuleCase{"sequenceBeforeSequence", &D::night, &D::tour, 3, true},
                                           RuleCase{"relayBesideRelay", &D::horn, &D::siren, 2, false},
                                           RuleCase{"captureBesideCapture", &D::capture, &D::capture, 3, false},
                                           RuleCase{"withoutConfigRights", &D::horn, &D::yard, 1, false,
                                                    [](IBranwelCtrl* c) { c->SetEditConfig(0); }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BranwelDrop, ReferenceMovesToAnotherView)
{
    EXPECT_EQ(Impl(ctrl)->Drop(Block(sirenRef).Serialize(), ItemOf(yard), 1), 1);
    EXPECT_EQ(ChildTexts(ctrl, hall), QStringList{"Door"});
    EXPECT_EQ(ChildTexts(ctrl, yard), QStringList{"Siren"});
    // The node a client already holds now stands for the item under yard, so it stays usable after
    // the move.
    EXPECT_EQ(ItemOf(sirenRef), Impl(ctrl)->tree.Children(ItemOf(yard)).front()) << "the node follows its item";
    ASSERT_EQ(Events(), std::vector<DISPID>{11});
    const Fired& f = advised->sink->fired.back();
    EXPECT_EQ(f.types, (std::vector<VARTYPE>{VT_DISPATCH, VT_DISPATCH, VT_DISPATCH, VT_DISPATCH}));
    EXPECT_EQ(f.firstText, "hall") << "from the view it left";
}

// Horn is dragged from the device, so hall gains a new reference right after Siren and the device
// is not the source of a move. That is why event 5 fires here and not 11, with the view that
// gained the item as its first argument.
TEST_F(BranwelDrop, RelayBesideAReferenceJoinsItsView)
{
    EXPECT_EQ(Impl(ctrl)->Drop(Block(horn).Serialize(), ItemOf(sirenRef), 2), 1);
    EXPECT_EQ(ChildTexts(ctrl, hall), (QStringList{"Siren", "Horn", "Door"}));
    ASSERT_EQ(Events(), std::vector<DISPID>{5});
    EXPECT_EQ(advised->sink->fired.back().firstText, "hall");
}

// Position 3 puts Door before Siren. A new order within one view is reported as a move too, by a
// single event 11.
TEST_F(BranwelDrop, ReferenceReorderedWithinItsView)
{
    EXPECT_EQ(Impl(ctrl)->Drop(Block(doorRef).Serialize(), ItemOf(sirenRef), 3), 1);
    EXPECT_EQ(ChildTexts(ctrl, hall), (QStringList{"Door", "Siren"}));
    EXPECT_EQ(Events(), std::vector<DISPID>{11});
}

// The target fixes the place among the root's children: night goes right before tour, and the
// other entries keep their order.
TEST_F(BranwelDrop, SequenceMovesAmongItsSiblings)
{
    EXPECT_EQ(Impl(ctrl)->Drop(Block(night).Serialize(), ItemOf(tour), 3), 1);
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"hall", "yard", "cam1", "night", "tour", "cap"}));
}

// A multiple selection travels as one record per marked item, in tree order, and drops as a
// whole: two new references on the empty view.
TEST_F(BranwelDrop, SeveralSelectedItemsTravelTogether)
{
    Impl(ctrl)->multiSelection = true;
    door->put_Selected(VARIANT_TRUE);
    siren->put_Selected(VARIANT_TRUE);
    tour->put_Selected(VARIANT_TRUE); // sequences stay behind in a multiple selection
    int cursor = 0;
    // The drag starts at Door, yet the records follow the tree: Siren (kind 4) comes before Door
    // (kind 3), though Door was marked first. Horn lies between them unmarked and stays out. The
    // cursor is 203 and not the 212 of a single relay.
    const CDragDataObjectImpl block = Impl(ctrl)->DragBlockFor(ItemOf(door), &cursor);
    ASSERT_EQ(block.Records().size(), 2u);
    EXPECT_EQ(block.Records()[0].kind, 4);
    EXPECT_EQ(block.Records()[1].kind, 3);
    EXPECT_EQ(cursor, 203);
    // The result counts the records dropped, and one event 5 fires for each.
    EXPECT_EQ(Impl(ctrl)->Drop(block.Serialize(), ItemOf(yard), 1), 2);
    EXPECT_EQ(ChildTexts(ctrl, yard), (QStringList{"Siren", "Door"}));
    EXPECT_EQ(Events(), (std::vector<DISPID>{5, 5}));
}

struct CursorCase {
    const char* name;
    CComPtr<ITreeNode> BranwelDrop::*dragged;
    int kind; // of the first record; 0: none
    int cursor;
};

class BranwelDragCursors : public BranwelDrop, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(BranwelDragCursors, ByDraggedKind)
{
    const CursorCase& c = GetParam();
    // No case expects -1, so a cursor that is never set fails the test.
    int cursor = -1;
    const CDragDataObjectImpl block = Impl(ctrl)->DragBlockFor(ItemOf(this->*c.dragged), &cursor);
    EXPECT_EQ(block.Records().empty() ? 0 : block.Records().front().kind, c.kind);
    EXPECT_EQ(cursor, c.cursor);
}

// The six cursors and the six kinds are all different, so two kinds mixed up would show.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BranwelDragCursors,
    ::testing::Values(CursorCase{"relay", &D::siren, 4, 212}, CursorCase{"contactReference", &D::doorRef, 6, 209},
                      CursorCase{"device", &D::device, 5, 203}, CursorCase{"view", &D::hall, 1, 218},
                      CursorCase{"sequence", &D::tour, 14, 236}, CursorCase{"capture", &D::capture, 9, 221}),
    [](const auto& p) { return std::string(p.param.name); });

// In this mode the top level is a list of cameras. Three that are not listed are dropped after B,
// then A, which is listed, is dropped after the last entry.
TEST(BranwelDropList, CamerasAreAppendedInOrderAndMovedWhenListed)
{
    auto ctrl = MakeControl();
    Advised advised(ctrl);
    ctrl->SetDragDropType(DragDropSequenceList);
    Insert(ctrl, nullptr, {Device, "A", "dev-a", 1}, true);
    auto b = Insert(ctrl, nullptr, {Device, "B", "dev-b", 1}, true);
    CDragDataObjectImpl block;
    block.processId = 1;
    // The 1 in each record becomes the index of the new camera, which is read back below for D.
    for (const char* n : {"C", "D", "E"})
        block.Append({{QString(), QString(n), QString("dev-") + QString(n).toLower()}, 1, 0, 2});
    EXPECT_EQ(Impl(ctrl)->Drop(block.Serialize(), NodeOf(b)->item, 2), 3);
    // Each camera goes behind the one before it; putting every one directly after B would have
    // given E, D, C.
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(advised.sink->Ids(), (std::vector<DISPID>{5, 5, 5}));
    // A new camera is a device with its camera.
    CComBSTR host(QStringLiteral("dev-d"));
    SearchData s;
    s.bstrHostID = host;
    s.nIndex = 1;
    s.nNodeType = Device;
    CComPtr<ITreeNode> d;
    ASSERT_EQ(ctrl->FindNode(nullptr, &s, &d.p), S_OK);
    CComPtr<ICameraNode> camera;
    ASSERT_EQ(d->QueryInterface(&camera.p), S_OK);
    LONG index = 0;
    camera->get_Index(&index);
    EXPECT_EQ(index, 1);
    // A camera already listed moves; beside nothing a contact is refused.
    CDragDataObjectImpl again;
    again.Append({{QString(), QStringLiteral("A"), QStringLiteral("dev-a")}, 1, 0, 2});
    // Item 0 stands for the root, so this is the last top-level entry, E.
    const Item last = Impl(ctrl)->tree.Children(0).back();
    EXPECT_EQ(Impl(ctrl)->Drop(again.Serialize(), last, 2), 1);
    // The record names dev-a, which is in the list, so A changes its place: there are still five
    // entries, and the event is 11 and not another 5.
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"B", "C", "D", "E", "A"}));
    EXPECT_EQ(advised.sink->Ids().back(), 11);
    CDragDataObjectImpl contact;
    contact.Append({{QString(), QStringLiteral("Door"), QStringLiteral("dev-a")}, 1, 0, 3});
    // Item 0 with position 0 is a drop beside nothing. The camera block is allowed at the same
    // place, so the refusal comes from the contact's kind, 3, and not from the missing target.
    EXPECT_FALSE(Impl(ctrl)->DropAllowed(contact, 0, 0));
    EXPECT_TRUE(Impl(ctrl)->DropAllowed(again, 0, 0));
}

} // namespace
} // namespace branwel::testing
