// The control without a window: node creation, indexes, finding, removal, moves, the nodes'
// texts, overlays and images, settings and the events fired by calls of the host.
#include <QImage>

#include <map>

#include "fixture.h"

namespace branwel::testing {
namespace {

// Looks a node up through the control's own FindNode rather than the tree behind it. The pointer
// is null both when nothing matches and when the parent is refused, so a caller that must tell
// these apart passes result and reads the HRESULT.
CComPtr<ITreeNode> Find(IBranwelCtrl* ctrl, ITreeNode* parent, LONG type, const QString& host, int index = 0,
                        HRESULT* result = nullptr)
{
    // The string object lives until the function returns, so the BSTR placed in the search data is
    // still valid while FindNode runs.
    CComBSTR h(host);
    SearchData s;
    s.bstrHostID = h;
    s.nIndex = index;
    s.nNodeType = type;
    CComPtr<ITreeNode> node;
    const HRESULT hr = ctrl->FindNode(parent, &s, &node.p);
    if (result)
        *result = hr;
    return node;
}

// The export list as the viewer fills it: files with their tracks, read back through the
// members the viewer uses.
TEST(BranwelNodes, ExportListRoundTrip)
{
    auto ctrl = MakeControl();
    ASSERT_EQ(ctrl->Initialize(), S_OK);
    ASSERT_EQ(ctrl->put_Sorted(VARIANT_TRUE), S_OK);
    // The first string becomes the node's text, the second its host id. The two differ here, so
    // the later checks show which one each lookup and getter uses.
    auto file = Insert(ctrl, nullptr, {ExportFile, "Gate_%T1.qzt", "/exports/Gate_%T1.qzt"});
    ASSERT_TRUE(file);
    auto track = Insert(ctrl, file, {FileTrack, "Camera 1", "track-1", 1});
    ASSERT_TRUE(track);

    // Comparing raw pointers demands node identity: the control has to hand back the very object
    // it gave on insertion, not a second wrapper for the same item.
    EXPECT_EQ(Find(ctrl, nullptr, ExportFile, "/exports/Gate_%T1.qzt").p, file.p);
    EXPECT_EQ(Find(ctrl, file, FileTrack, "track-1", 1).p, track.p);
    EXPECT_EQ(Find(ctrl, file, CameraTrack, "track-1", 1).p, track.p) << "either track type matches";
    // The host id matches and just the index differs, 2 against the stored 1, so the index is part
    // of the key for tracks.
    EXPECT_FALSE(Find(ctrl, file, FileTrack, "track-1", 2));

    CComPtr<ITreeNode> child;
    ASSERT_EQ(file->get_Child(&child.p), S_OK);
    EXPECT_EQ(child.p, track.p);
    CComPtr<ITreeNode> none;
    EXPECT_EQ(track->get_Child(&none.p), S_FALSE) << "a leaf has no child";
    // A last sibling answers S_OK with a null pointer, while a missing child answers S_FALSE.
    // Callers of get_Next therefore have to test the pointer, not the result.
    EXPECT_EQ(track->get_Next(&none.p), S_OK);
    EXPECT_FALSE(none);

    CComPtr<IFileNode> typedFile;
    ASSERT_EQ(file->QueryInterface(&typedFile.p), S_OK);
    CComBSTR location;
    typedFile->get_Location(&location);
    // The location comes from the host id given on insertion, with its directory, and not from the
    // shorter display name. The percent sign passes through unchanged.
    EXPECT_EQ(location.ToQString(), "/exports/Gate_%T1.qzt");
    CComPtr<ITrackNode> typedTrack;
    ASSERT_EQ(track->QueryInterface(&typedTrack.p), S_OK);
    CComBSTR id;
    typedTrack->get_TrackIdentifier(&id);
    EXPECT_EQ(id.ToQString(), "track-1");
    EXPECT_EQ(TextOf(track), "Camera 1");
    // Which typed interface a node answers depends on its node type: the export file gave
    // IFileNode above and must refuse IDeviceNode.
    CComPtr<IDeviceNode> notDevice;
    EXPECT_EQ(file->QueryInterface(&notDevice.p), E_NOINTERFACE);
}

TEST(BranwelNodes, DuplicateFilesOnlyUnderTheSameParent)
{
    auto ctrl = MakeControl();
    // Starts as a failure so that the S_OK expected below can come from nothing but the insertion.
    // A duplicate is reported by a null node and an error text, not by a failing HRESULT.
    HRESULT hr = E_FAIL;
    auto a = Insert(ctrl, nullptr, {ExportFile, "a", "/x.qzt"});
    auto again = Insert(ctrl, nullptr, {ExportFile, "a", "/x.qzt"}, false, nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(again);
    EXPECT_EQ(ErrorText(ctrl), "Node was already been added to the Tree");
    auto group = Insert(ctrl, nullptr, {Group, "g"});
    EXPECT_TRUE(Insert(ctrl, group, {ExportFile, "a", "/x.qzt"})) << "another parent accepts the location";
    // The text of the earlier refusal is gone by now, so a host that reads the error information
    // after a successful insertion does not see a stale message.
    EXPECT_EQ(ErrorText(ctrl), "");
}

// A view holds one contact and one relay reference per device and index: the kind is part of
// what makes a reference a duplicate.
TEST(BranwelNodes, ContactAndRelayReferencesOfOneInputAreDistinct)
{
    struct Case {
        LONG first, second;
        bool both;
    };
    // Both orders of the mixed pair are tried, so neither kind may block the other. For relay then
    // contact the view ends with two children; for relay then relay the second insertion gives
    // null and one child remains.
    for (const Case& c :
         {Case{RelayReference, ContactReference, true}, Case{ContactReference, RelayReference, true},
          Case{RelayReference, RelayReference, false}, Case{ContactReference, ContactReference, false}}) {
        // Each case gets its own control, because device "dev" with index 2 is used in all four
        // and would otherwise collide with the case before.
        auto ctrl = MakeControl();
        auto view = Insert(ctrl, nullptr, {View, "v", "v"});
        ASSERT_TRUE(Insert(ctrl, view, {c.first, "one", "dev", 2}, true));
        EXPECT_EQ(static_cast<bool>(Insert(ctrl, view, {c.second, "two", "dev", 2}, true)), c.both)
            << c.first << " then " << c.second;
        EXPECT_EQ(ChildTexts(ctrl, view).size(), c.both ? 2 : 1);
        // In the cases that refuse the second insertion both kinds are equal, so this finds the
        // node of the first one.
        EXPECT_TRUE(Find(ctrl, view, c.second, "dev", 2)) << "the reference of the second kind is there";
    }
}

// One way of filling a view with three items, and the order its children must end in. The name
// becomes part of the test's name.
struct OrderCase {
    const char* name;
    bool sorted;
    bool add;
    QStringList expected;
};

class BranwelOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BranwelOrder, InsertionPlacesItems)
{
    const OrderCase& c = GetParam();
    auto ctrl = MakeControl();
    ctrl->put_Sorted(c.sorted ? VARIANT_TRUE : VARIANT_FALSE);
    auto view = Insert(ctrl, nullptr, {View, "v"});
    // With sorting off, InsertNode without a predecessor puts each item in front: "b", then "A",
    // "b", then "c", "A", "b". AddNode puts each one behind the last and keeps the order of this
    // list.
    for (const char* n : {"b", "A", "c"})
        ASSERT_TRUE(Insert(ctrl, view, {Sequence, n}, c.add));
    EXPECT_EQ(ChildTexts(ctrl, view), c.expected);
}

// The last argument builds the test names from the case names, which therefore have to be unique
// and made of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, BranwelOrder,
                         ::testing::Values(OrderCase{"sorted", true, false, {"A", "b", "c"}},
                                           OrderCase{"unsortedInsertGoesFirst", false, false, {"c", "A", "b"}},
                                           OrderCase{"unsortedAddAppends", false, true, {"b", "A", "c"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The nodes are added almost in reverse of the expected order, so each later one has to find its
// place ahead of others: "g2" goes before the file, "s2" before "g2", "g1" between "s2" and "g2",
// and "s1" to the very front. Sorted is never put here, so the grouping belongs to AddNode itself.
TEST(BranwelNodes, AddNodeKeepsSitesThenGroupsSortedThenTheRest)
{
    auto ctrl = MakeControl();
    Insert(ctrl, nullptr, {ExportFile, "file", "/f"}, true);
    Insert(ctrl, nullptr, {Group, "g2"}, true);
    Insert(ctrl, nullptr, {Site, "s2"}, true);
    Insert(ctrl, nullptr, {Group, "g1"}, true);
    Insert(ctrl, nullptr, {Site, "s1"}, true);
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"s1", "s2", "g1", "g2", "file"}));
}

// There are two forms of refusal. A parent that can never hold the type, such as a view for a view
// or the top level for a track, gives E_INVALIDARG; a reference under a file gives S_OK and no
// node. A host has to check both the result and the pointer.
TEST(BranwelNodes, UnusableParentsAreRefused)
{
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v"});
    HRESULT hr = S_OK;
    EXPECT_FALSE(Insert(ctrl, view, {View, "w"}, false, nullptr, &hr));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_FALSE(Insert(ctrl, nullptr, {FileTrack, "t", "id", 1}, false, nullptr, &hr));
    EXPECT_EQ(hr, E_INVALIDARG);
    // FindNode checks the pairing of parent and type as InsertNode does, so a lookup in an
    // impossible place is an error and not just an empty answer.
    Find(ctrl, nullptr, CameraTrack, "id", 1, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    Find(ctrl, view, View, "v", 0, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    auto file = Insert(ctrl, nullptr, {ExportFile, "f", "/f"});
    EXPECT_FALSE(Insert(ctrl, file, {CameraReference, "c", "dev", 1}, false, nullptr, &hr));
    EXPECT_EQ(hr, S_OK) << "a reference under a parent of the wrong kind gives nothing";
}

// Removing a device takes its cameras out of the index as well: both can be added again.
TEST(BranwelNodes, RemovingANodeForgetsItsIndexedDescendants)
{
    auto ctrl = MakeControl();
    auto device = Insert(ctrl, nullptr, {Device, "recorder", "dev", 0});
    auto camera = Insert(ctrl, device, {Camera, "cam", "dev", 1});
    // The contact has the same device id and index as the camera. It is accepted because the type
    // keeps the two apart.
    auto contact = Insert(ctrl, device, {Contact, "door", "dev", 1});
    ASSERT_TRUE(camera && contact);
    ASSERT_EQ(ctrl->RemoveNode(device), S_OK);
    // The lookup passes no parent although the camera sat under the device, so what is tested is
    // the control's index and not a walk through the children of one node.
    EXPECT_FALSE(Find(ctrl, nullptr, Camera, "dev", 1));
    EXPECT_FALSE(Find(ctrl, nullptr, Contact, "dev", 1));
    auto device2 = Insert(ctrl, nullptr, {Device, "recorder", "dev", 0});
    // A leftover index entry for "dev" with index 1 would make this insertion a duplicate and
    // return null.
    EXPECT_TRUE(Insert(ctrl, device2, {Camera, "cam", "dev", 1}));
    EXPECT_TRUE(Insert(ctrl, device2, {Contact, "door", "dev", 1}));
    // The removed nodes are still objects, without an item.
    CComPtr<ITreeNode> parent;
    EXPECT_EQ(camera->get_Parent(&parent.p), S_OK);
    EXPECT_FALSE(parent);
    EXPECT_EQ(TextOf(camera), "cam") << "a device-kind node keeps its name";
    CComPtr<IDeviceNode> typed;
    camera->QueryInterface(&typed.p);
    CComBSTR renamed(QStringLiteral("x"));
    // Renaming a node that has lost its item still succeeds; there is just no item text left to
    // change.
    EXPECT_EQ(typed->put_DisplayName(renamed), S_OK);
}

TEST(BranwelNodes, InitializeEmptiesTheIndexes)
{
    auto ctrl = MakeControl();
    auto first = Insert(ctrl, nullptr, {View, "v", "view-1"});
    // Calling Initialize on a control that already holds nodes drops its items along with the
    // index, so the same view id can be inserted again right after.
    ASSERT_EQ(ctrl->Initialize(), S_OK);
    EXPECT_FALSE(Find(ctrl, nullptr, View, "view-1"));
    EXPECT_TRUE(Insert(ctrl, nullptr, {View, "v", "view-1"}));
    // A view's text is read from its item, so it becomes empty once the item is gone. A camera in
    // the same state keeps its name, as the removal test above shows.
    EXPECT_EQ(TextOf(first), "") << "the old node has no item any more";
}

// A number keeps its first node; removing a later node with the same number keeps the mapping.
TEST(BranwelNodes, NumberMapKeepsTheFirstNodeOfANumber)
{
    auto ctrl = MakeControl();
    ctrl->put_PrefixStyle(PSSequentially);
    auto first = Insert(ctrl, nullptr, {Device, "one", "a", 0, 5});
    auto second = Insert(ctrl, nullptr, {Device, "two", "b", 0, 5});
    ASSERT_TRUE(first && second);
    // Number 5 is mapped to the first device. Removing the second must compare the node and not
    // just the number, or the entry of the first would be erased with it.
    ctrl->RemoveNode(second);
    CComPtr<ITreeNode> found;
    ASSERT_EQ(ctrl->SelectNodeByKpdNumber(5, &found.p), S_OK);
    EXPECT_EQ(found.p, first.p);
    CComPtr<ITreeNode> selected;
    // Selecting by number also moves the selection, so the node returned and the selected node
    // have to agree.
    ctrl->get_SelectedNode(&selected.p);
    EXPECT_EQ(selected.p, first.p);
    ctrl->RemoveNode(first);
    CComPtr<ITreeNode> gone;
    // A number without a node is not a failure: the result is S_OK and the pointer stays null.
    EXPECT_EQ(ctrl->SelectNodeByKpdNumber(5, &gone.p), S_OK);
    EXPECT_FALSE(gone);
}

TEST(BranwelNodes, PrefixesInTextsAndNames)
{
    auto ctrl = MakeControl();
    ctrl->put_PrefixStyle(PSFirstGen);
    auto view = Insert(ctrl, nullptr, {View, "Entrance", "v1", 0, 7});
    // ChildTexts reads the item as the tree shows it, with the number, while TextOf goes through
    // get_Text, which takes the prefix off under this style.
    EXPECT_EQ(ChildTexts(ctrl, nullptr), QStringList{"[7] Entrance"});
    EXPECT_EQ(TextOf(view), "Entrance");
    auto reference = Insert(ctrl, view, {CameraReference, "Gate", "dev", 1, 12});
    EXPECT_EQ(ChildTexts(ctrl, view), QStringList{"[12] Gate"});
    ctrl->put_PrefixStyle(PSNo);
    // Changing the style leaves the stored item text alone. With no prefix style in force get_Text
    // has nothing to strip, so the "[7] " written earlier now shows up in the node's text.
    EXPECT_EQ(TextOf(view), "[7] Entrance");
    ctrl->put_PrefixStyle(PSSequentially);
    CComBSTR text(QStringLiteral("Hall"));
    view->put_Text(text);
    // put_Text rewrites the whole item text under the style then in force, which removes the old
    // prefix although the view still has number 7.
    EXPECT_EQ(ChildTexts(ctrl, nullptr), QStringList{"Hall"}) << "sequential numbering writes no prefix";
}

TEST(BranwelNodes, DeviceRenameChangesItsIdCameraRenameDoesNot)
{
    auto ctrl = MakeControl();
    auto device = Insert(ctrl, nullptr, {Device, "old", "dev", 0});
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    auto camera = Insert(ctrl, view, {CameraReference, "cam", "dev", 1});
    CComPtr<IDeviceNode> d;
    device->QueryInterface(&d.p);
    CComBSTR newName(QStringLiteral("new"));
    d->put_DisplayName(newName);
    CComBSTR id;
    device->get_IDString(&id);
    // The id string began as the name given on insertion, "old", so "new" shows that the device's
    // rename reached it. The camera below goes through the same steps and keeps "cam".
    EXPECT_EQ(id.ToQString(), "new");
    CComPtr<ICameraNode> c;
    camera->QueryInterface(&c.p);
    c->put_DisplayName(newName);
    CComBSTR cameraId;
    camera->get_IDString(&cameraId);
    EXPECT_EQ(cameraId.ToQString(), "cam");
}

// Takes the overlay's number out of the item's state, where it sits from bit 8 upwards. The node
// must still have an item, since the result of Get is used directly.
unsigned Overlay(IBranwelCtrl* ctrl, ITreeNode* node)
{
    return (Impl(ctrl)->tree.Get(NodeOf(node)->item)->state & kStateOverlayMask) >> 8;
}

TEST(BranwelNodes, CameraOverlayFollowsItsIndicators)
{
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    auto node = Insert(ctrl, view, {CameraReference, "cam", "dev", 1});
    CComPtr<ICameraNode> cam;
    node->QueryInterface(&cam.p);
    cam->put_Error(VARIANT_TRUE);
    cam->put_Alarm(1);
    // Error and alarm are both set and the error's overlay, 1, wins. The alarm is remembered all
    // the same: clearing the error brings up 2 without putting the alarm again.
    EXPECT_EQ(Overlay(ctrl, node), 1u);
    cam->put_Error(VARIANT_FALSE);
    EXPECT_EQ(Overlay(ctrl, node), 2u);
    cam->put_Alarm(0);
    cam->put_Connected(VARIANT_TRUE);
    // The connected overlay, 12, appears once neither an error nor an alarm is left to cover it.
    EXPECT_EQ(Overlay(ctrl, node), 12u);
}

// The three camera settings that decide a reference's image, and the image index expected for
// them. Each case starts from a node inserted with image 37.
struct ImageCase {
    LONG input, transcoder;
    bool ptz;
    int image;
};

class BranwelCameraImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BranwelCameraImage, ImageOfInputTranscoderAndPtz)
{
    const ImageCase& c = GetParam();
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    auto node = Insert(ctrl, view, {CameraReference, "cam", "dev", 1, 0, 37});
    CComPtr<ICameraNode> cam;
    node->QueryInterface(&cam.p);
    cam->put_PTZ(c.ptz ? VARIANT_TRUE : VARIANT_FALSE);
    cam->put_Transcoder(c.transcoder);
    cam->put_InputConnection(c.input);
    // The same value twice changes nothing; the image is recomputed on a change only.
    cam->put_Transcoder(c.transcoder == 9 ? 8 : 9);
    // The line before stored a different value, 9, or 8 when the case itself uses 9. Putting the
    // case's value back is therefore a real change, and the image is computed last with all three
    // settings in place.
    cam->put_Transcoder(c.transcoder);
    EXPECT_EQ(Impl(ctrl)->tree.Get(NodeOf(node)->item)->image, c.image);
}

// An input other than 0 gives 39 in both of its cases, even with transcoder 2 and PTZ set. With
// input and transcoder both 0, PTZ turns 37 into 38. Transcoders 1 and 3 without PTZ give 50 and
// 52, 2 with PTZ gives 54, and 7 ends at image 0.
INSTANTIATE_TEST_SUITE_P(Table, BranwelCameraImage,
                         ::testing::Values(ImageCase{0, 0, false, 37}, ImageCase{0, 0, true, 38},
                                           ImageCase{1, 2, true, 39}, ImageCase{2, 0, false, 39},
                                           ImageCase{0, 1, false, 50}, ImageCase{0, 2, true, 54},
                                           ImageCase{0, 3, false, 52}, ImageCase{0, 7, false, 0}));

TEST(BranwelNodes, DeviceThatIsACamera)
{
    auto ctrl = MakeControl();
    auto node = Insert(ctrl, nullptr, {Device, "box", "dev", 0});
    CComPtr<IDeviceNode> device;
    node->QueryInterface(&device.p);
    CComPtr<ICameraNode> camera;
    // A plain device refuses the camera interface. It becomes available on the same node after
    // put_CameraNode, without a new insertion.
    EXPECT_EQ(node->QueryInterface(&camera.p), E_NOINTERFACE);
    ASSERT_EQ(device->put_CameraNode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(node->QueryInterface(&camera.p), S_OK);
    CComPtr<ITreeNode> back;
    ASSERT_EQ(camera->QueryInterface(&back.p), S_OK);
    EXPECT_EQ(back.p, node.p) << "the companion is part of the device";
    camera->put_VideoLoss(-1);
    // Setting and clearing the error takes the device through an overlay change. With the error
    // gone, the loss held by the companion is what remains to be shown.
    device->put_Error(VARIANT_TRUE);
    device->put_Error(VARIANT_FALSE);
    EXPECT_EQ(Overlay(ctrl, node), 2u) << "the companion's video loss shows on the device";
    // Both references are dropped before the companion is switched off. The release is also needed
    // because QueryInterface below writes straight into camera.p and would leak a reference still
    // held there.
    camera.Release();
    back.Release();
    device->put_CameraNode(VARIANT_FALSE);
    EXPECT_EQ(node->QueryInterface(&camera.p), E_NOINTERFACE);
    VARIANT_BOOL flag = 0;
    device->get_CameraNode(&flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST(BranwelNodes, SequenceMarkSavesAndRestoresAViewOverlay)
{
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    ctrl->SetNodeOverlayImage(view, overlaySiteWarnConnected);
    // The sequence mark uses the same overlay slot as the site warning. The previous value has to
    // be put aside first: the slot goes from 14 to 7 and back to 14.
    view->put_Sequence(VARIANT_TRUE);
    EXPECT_EQ(Overlay(ctrl, view), 7u);
    view->put_Sequence(VARIANT_FALSE);
    EXPECT_EQ(Overlay(ctrl, view), 14u);
}

// A move re-creates the items at the top level; the copies hold their own node references, so
// the moved node's children stay usable when the host lets go of them.
TEST(BranwelNodes, MovedItemsKeepTheirNodes)
{
    auto ctrl = MakeControl();
    auto group = Insert(ctrl, nullptr, {Group, "g"});
    auto view = Insert(ctrl, group, {View, "v", "v"});
    ASSERT_FALSE(view) << "a view is top level only";
    auto file = Insert(ctrl, group, {ExportFile, "f", "/f"});
    auto track = Insert(ctrl, file, {FileTrack, "t", "id", 1});
    ASSERT_TRUE(file && track);
    EXPECT_EQ(ctrl->MoveNode(file, group, nullptr), S_OK) << "the same parent moves nothing";
    // Gives up the test's own reference to the track, so that nothing but the tree keeps its node
    // alive during the move. A copied item that failed to take a reference would leave get_Child
    // with a dead node.
    track.Release();
    // A null parent means the top level and the last argument names the item to follow, so the
    // file lands behind "g".
    ASSERT_EQ(ctrl->MoveNode(file, nullptr, group), S_OK);
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"g", "f"}));
    EXPECT_TRUE(ChildTexts(ctrl, group).isEmpty());
    CComPtr<ITreeNode> child;
    ASSERT_EQ(file->get_Child(&child.p), S_OK);
    ASSERT_TRUE(child);
    EXPECT_EQ(TextOf(child), "t");
    CComPtr<ITreeNode> parent;
    child->get_Parent(&parent.p);
    EXPECT_EQ(parent.p, file.p);
    EXPECT_EQ(ctrl->MoveNode(nullptr, nullptr, nullptr), E_INVALIDARG);
}

// Nodes the host keeps outlive the control and answer as nodes without item.
TEST(BranwelNodes, NodesOutliveTheirControl)
{
    CComPtr<ITreeNode> view, reference;
    {
        auto ctrl = MakeControl();
        view = Insert(ctrl, nullptr, {View, "v", "v"});
        reference = Insert(ctrl, view, {CameraReference, "c", "dev", 1});
    }
    CComPtr<ITreeNode> next;
    // A node without an item answers S_OK and null here, unlike a leaf that still has its item,
    // which answers S_FALSE.
    EXPECT_EQ(view->get_Child(&next.p), S_OK);
    EXPECT_FALSE(next);
    EXPECT_EQ(view->put_Expanded(VARIANT_TRUE), S_OK);
    // The two setters differ on a node without an item: put_Expanded reports success, while
    // put_Sequence answers S_FALSE because there is no overlay to mark.
    EXPECT_EQ(view->put_Sequence(VARIANT_TRUE), S_FALSE);
    CComPtr<ICameraNode> cam;
    reference->QueryInterface(&cam.p);
    // The camera can still take an indicator although the item that would show it and the control
    // are gone.
    EXPECT_EQ(cam->put_Connected(VARIANT_TRUE), S_OK);
    EXPECT_EQ(TextOf(view), "");
}

TEST(BranwelNodes, KeyboardChildren)
{
    auto ctrl = MakeControl();
    // Under this style the numbers are looked up among the children of one node, and so two
    // children of the view can be given the same number 3 to see which one it selects.
    ctrl->put_PrefixStyle(PSPerNode);
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    auto one = Insert(ctrl, view, {CameraReference, "one", "d1", 1, 3});
    auto two = Insert(ctrl, view, {CameraReference, "two", "d2", 1, 3});
    CComPtr<ITreeNode> found;
    EXPECT_EQ(view->SelectChildByNumber(3, &found.p), S_OK);
    EXPECT_EQ(found.p, one.p) << "the first child of a number stays";
    // Emptied before reuse, because the calls below write into the raw pointer without releasing
    // what it held.
    found.Release();
    EXPECT_EQ(view->EraseFromKpdChild(9), S_OK);
    // An unknown number gives S_FALSE on the node, whereas the control's own lookup by number
    // gives S_OK with a null pointer.
    EXPECT_EQ(view->SelectChildByNumber(4, &found.p), S_FALSE);
    // With a caret the control asks the caret's node.
    ctrl->SelectNode(view, VARIANT_FALSE);
    EXPECT_EQ(ctrl->SelectNodeByKpdNumber(3, &found.p), S_OK);
    EXPECT_EQ(found.p, one.p);
}

TEST(BranwelNodes, IsEmptyLooksAlongFirstChildrenOnly)
{
    auto ctrl = MakeControl();
    auto top = Insert(ctrl, nullptr, {Group, "top"}, true);
    Insert(ctrl, top, {Group, "a"}, true);
    auto b = Insert(ctrl, top, {Group, "b"}, true);
    Insert(ctrl, b, {Device, "cam", "dev", 1});
    VARIANT_BOOL empty = 0;
    top->get_IsEmpty(&empty);
    // The first child of "top" is "a", which has no children, so the walk ends there and reports
    // empty although "b" holds a device. Asked directly, "b" meets the device as its first child
    // and is not empty.
    EXPECT_EQ(empty, VARIANT_TRUE);
    b->get_IsEmpty(&empty);
    EXPECT_EQ(empty, VARIANT_FALSE);
}

TEST(BranwelNodes, TagTakesStringsOnly)
{
    auto ctrl = MakeControl();
    auto view = Insert(ctrl, nullptr, {View, "v", "key"});
    CComVariant number(LONG{4});
    // A number is accepted with S_OK but not stored, so the tag still reads as the host id given
    // on insertion.
    EXPECT_EQ(view->put_Tag(number), S_OK);
    CComVariant tag;
    view->get_Tag(&tag);
    ASSERT_EQ(tag.vt, VT_BSTR);
    EXPECT_EQ(vt::FromBstr(tag.bstrVal), "key");
}

TEST(BranwelSettings, SettingsAndTexts)
{
    auto ctrl = MakeControl();
    ctrl->Initialize();
    // The edit setting can be changed only before Initialize. The drag tests depend on this when
    // they lock a control they never initialise.
    ctrl->SetEditConfig(0);
    EXPECT_TRUE(Impl(ctrl)->editConfig) << "ignored once initialised";
    CComBSTR text(QStringLiteral("Löschen"));
    EXPECT_EQ(ctrl->put_Localization(MenuRemove, text), S_OK);
    CComBSTR back;
    ctrl->get_Localization(MenuRemove, &back);
    EXPECT_EQ(back.ToQString(), "Löschen");
    // The index is checked at both ends, here with 19 past the last text and below with -1. An
    // unchecked value would reach outside the stored texts.
    EXPECT_EQ(ctrl->put_Localization(static_cast<LocalizationEnum>(19), text), E_INVALIDARG);
    CComBSTR none;
    EXPECT_EQ(ctrl->get_Localization(static_cast<LocalizationEnum>(-1), &none), E_INVALIDARG);
    EXPECT_EQ(ctrl->put_BorderStyle(1), S_FALSE);
    EXPECT_EQ(ctrl->put_BorderStyle(0), S_OK);
    OLE_COLOR colour = 0;
    ctrl->get_BackColor(&colour);
    // The default colour, as nothing has put one. An OLE_COLOR holds red in its lowest byte, so
    // this is red 0x38, green 0x3E and blue 0x52.
    EXPECT_EQ(colour, 0x523E38u);
    EXPECT_EQ(ctrl->get_BackColor(nullptr), E_POINTER);
    auto second = MakeControl();
    const HRESULT first = ctrl->InitializeImagelist(22, 22, 56, 62, 82);
    // Either answer is right, because another test in the same process may have made the list
    // already and the order of tests is not fixed.
    EXPECT_TRUE(first == S_OK || first == S_FALSE);
    EXPECT_EQ(second->InitializeImagelist(16, 16, 0, 0, 0), S_FALSE) << "one list per process";
    // Holds in either test order because the picture test asks for the same size. A test that
    // creates the list first with another size would break this line.
    EXPECT_EQ(SharedImageList().cx, 22);
}

TEST(BranwelSettings, PicturesJoinTheSharedImageList)
{
    auto ctrl = MakeControl();
    // The result is ignored on purpose: the list may exist already, and what matters is that there
    // is one before pictures are added.
    ctrl->InitializeImagelist(22, 22, 56, 62, 82);
    QImage image(22, 22, QImage::Format_RGB32);
    image.fill(Qt::red);
    CComPtr<IPictureDisp> picture;
    ASSERT_EQ(vt::ui::CreatePictureFromImage(image, vt::uuidof<IPictureDisp>(), reinterpret_cast<void**>(&picture.p)),
              S_OK);
    LONG first = -1, second = -1;
    ASSERT_EQ(ctrl->AddTreeImage(picture, &first), S_OK);
    // The second control is a temporary that is gone after this statement, yet its picture stays
    // in the list and the overlay table, since both belong to the process.
    ASSERT_EQ(MakeControl()->AddOverlayImage(picture, overlayError, &second), S_OK);
    EXPECT_GE(first, 0);
    EXPECT_EQ(second, first + 1) << "one list for every control of the process";
    EXPECT_EQ(SharedImageList().overlays[overlayError], second);
    // Starts at 7 so that the -1 below proves the out value is written even when the call fails.
    LONG none = 7;
    EXPECT_EQ(ctrl->AddTreeImage(nullptr, &none), E_POINTER);
    EXPECT_EQ(none, -1);
}

TEST(BranwelEvents, DefaultActionThroughSelectNode)
{
    auto ctrl = MakeControl();
    // Declared after the control, so it is destroyed first. Its destructor unadvises through a
    // plain pointer and needs the control still alive.
    Advised advised(ctrl);
    auto* sink = advised.sink;
    auto file = Insert(ctrl, nullptr, {ExportFile, "clip", "/c"});
    ASSERT_EQ(ctrl->SelectNode(file, VARIANT_TRUE), S_OK);
    // The sink was advised before the insertion, so a list of exactly these three ids also shows
    // that inserting a node fires nothing.
    ASSERT_EQ(sink->Ids(), (std::vector<DISPID>{1, 2, 3}));
    // The sink walks the arguments backwards, so the types appear in the order of the event's
    // parameters, the node first.
    EXPECT_EQ(sink->fired[2].types, (std::vector<VARTYPE>{VT_DISPATCH, VT_I2}));
    EXPECT_EQ(sink->fired[2].firstText, "clip");
    EXPECT_EQ(sink->fired[2].flag, VARIANT_TRUE);
    VARIANT_BOOL selected = 0;
    file->get_Selected(&selected);
    EXPECT_EQ(selected, VARIANT_TRUE);
}

// The header's event ids are the ones the control fires for what the host and the user do.
TEST(BranwelEvents, PublicIdsAreTheFiredOnes)
{
    auto ctrl = MakeControl();
    Advised advised(ctrl);
    auto* sink = advised.sink;
    auto file = Insert(ctrl, nullptr, {ExportFile, "clip", "/c"});
    ASSERT_EQ(ctrl->SelectNode(file, VARIANT_TRUE), S_OK);
    CBranwelCtrl* impl = Impl(ctrl);
    // Text changes and clicks normally come from the user, and there is no window here, so the
    // control's own firing methods are called directly.
    impl->FireTextChanged(NodeOf(file)->item, QStringLiteral("old"));
    impl->FireNodeClicked(NodeOf(file)->item);
    const auto id = [](BranwelEvent e) { return static_cast<DISPID>(e); };
    EXPECT_EQ(sink->Ids(), (std::vector<DISPID>{id(BranwelEvent::SelectionChanging), id(BranwelEvent::SelectionChanged),
                                                id(BranwelEvent::DefaultActionRequested), id(BranwelEvent::TextChanged),
                                                id(BranwelEvent::NodeClicked)}));
    ASSERT_EQ(sink->fired.size(), 5u);
    // The sink stores the node's current text first and then appends "|" and the string argument,
    // so "clip" and the old text "old" become "clip|old".
    EXPECT_EQ(sink->fired[3].firstText, "clip|old");
}

TEST(BranwelDrag, BlocksOfDraggedItems)
{
    auto ctrl = MakeControl();
    auto file = Insert(ctrl, nullptr, {ExportFile, "clip", "/c.qzt"});
    Insert(ctrl, file, {FileTrack, "one", "t1", 1}, true);
    Insert(ctrl, file, {CameraTrack, "two", "t2", 2}, true);
    auto site = Insert(ctrl, nullptr, {Site, "s", "s"});
    const CDragDataObjectImpl tracks = Impl(ctrl)->DragBlockFor(NodeOf(file)->item);
    ASSERT_EQ(tracks.Records().size(), 2u) << "a file's tracks travel, not the file";
    // The two track types travel as different kinds, 11 and 12, in the order of the file's
    // children. The third string is the track's host id and value1 its index.
    EXPECT_EQ(tracks.Records()[0].kind, 11);
    EXPECT_EQ(tracks.Records()[1].kind, 12);
    EXPECT_EQ(tracks.Records()[1].strings[2], "t2");
    EXPECT_EQ(tracks.Records()[1].value1, 2);
    // A site yields a block without records, so there is nothing in it to drop.
    EXPECT_TRUE(Impl(ctrl)->DragBlockFor(NodeOf(site)->item).Records().empty());
}

TEST(BranwelDrag, DropPositions)
{
    // The first two arguments are the height within the row and the row's height. In a row of 20,
    // offsets 0 and 4 mean before the item (3), 5 already means onto it (1), and 16 means after it
    // (2). With the last argument true, 16 counts as onto.
    EXPECT_EQ(CBranwelCtrl::DropPosition(0, 20, false), 3);
    EXPECT_EQ(CBranwelCtrl::DropPosition(4, 20, false), 3);
    EXPECT_EQ(CBranwelCtrl::DropPosition(5, 20, false), 1);
    EXPECT_EQ(CBranwelCtrl::DropPosition(16, 20, false), 2);
    EXPECT_EQ(CBranwelCtrl::DropPosition(16, 20, true), 1);
}

// A relay from another process dropped onto a view becomes one reference, however often it is
// dropped; malformed blocks and drops without the right to edit change nothing.
TEST(BranwelDrag, RelayOntoAView)
{
    auto ctrl = MakeControl();
    Advised advised(ctrl);
    auto* sink = advised.sink;
    auto view = Insert(ctrl, nullptr, {View, "v", "v"});
    CDragDataObjectImpl block;
    block.processId = 1; // another process, whose item handle names nothing here
    block.sourceItem = NodeOf(view)->item;
    // The second string becomes the reference's text and the third is the device id, which a
    // repeated drop is compared by together with the index.
    block.Append({{QStringLiteral("tag"), QStringLiteral("Siren"), QStringLiteral("dev")}, 2, 0, 4});
    const QByteArray bytes = block.Serialize();
    const Item target = NodeOf(view)->item;
    // Drop returns 1 for a change and 0 for a refusal, and a refusal must leave both the tree and
    // the sink untouched.
    EXPECT_EQ(Impl(ctrl)->Drop(bytes.left(100), target, 1), 0) << "a block cut short";
    EXPECT_EQ(Impl(ctrl)->Drop(bytes, target, 2), 0) << "beside a view is not onto it";
    EXPECT_EQ(Impl(ctrl)->Drop(bytes, target, 1), 1);
    EXPECT_EQ(ChildTexts(ctrl, view), QStringList{"Siren"});
    // One event in all, so the two refused drops before it fired none. The drop's event is also
    // the last one recorded, which is why back() can be used below.
    ASSERT_EQ(sink->Count(5), 1);
    EXPECT_EQ(sink->fired.back().types, (std::vector<VARTYPE>{VT_DISPATCH, VT_DISPATCH, VT_DISPATCH}));
    EXPECT_FALSE(Impl(ctrl)->DropAllowed(block, target, 1)) << "the same relay again";
    EXPECT_EQ(Impl(ctrl)->Drop(bytes, target, 1), 0);
    EXPECT_EQ(ChildTexts(ctrl, view), QStringList{"Siren"});
    auto locked = MakeControl();
    // Has to come while the control is not yet initialised, since the setting is ignored
    // afterwards.
    locked->SetEditConfig(0);
    auto other = Insert(locked, nullptr, {View, "v", "v"});
    EXPECT_EQ(Impl(locked)->Drop(bytes, NodeOf(other)->item, 1), 0) << "no configuration rights";
}

// A view dragged beside another view moves there among the top-level items.
TEST(BranwelDrag, ViewsAreReordered)
{
    auto ctrl = MakeControl();
    Advised advised(ctrl);
    auto* sink = advised.sink;
    for (const char* n : {"a", "b", "c"})
        Insert(ctrl, nullptr, {View, n, QString("key-") + n}, true);
    // Reads the children afresh on each call. A move re-creates items and shifts positions, so a
    // handle kept from before a drop could name the wrong item or none.
    const auto item = [&](int i) { return Impl(ctrl)->tree.Children(0)[static_cast<size_t>(i)]; };
    const QByteArray a = Impl(ctrl)->DragBlockFor(item(0)).Serialize();
    EXPECT_FALSE(Impl(ctrl)->DropAllowed(*CDragDataObjectImpl::Parse(a), item(0), 2)) << "beside itself moves nothing";
    // "a" is dropped after the item at position 2, "c", which turns a, b, c into b, c, a.
    EXPECT_EQ(Impl(ctrl)->Drop(a, item(2), 2), 1);
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"b", "c", "a"}));
    ASSERT_EQ(sink->Count(11), 1);
    EXPECT_EQ(sink->fired.back().types.size(), 4u);
    // After the first move position 1 holds "c" and position 0 holds "b". Dropping "c" before "b"
    // gives c, b, a.
    const QByteArray c = Impl(ctrl)->DragBlockFor(item(1)).Serialize();
    EXPECT_EQ(Impl(ctrl)->Drop(c, item(0), 3), 1) << "before the first view";
    EXPECT_EQ(ChildTexts(ctrl, nullptr), (QStringList{"c", "b", "a"}));
}

// Late binding: a host that knows a node only as IDispatch reads and changes it by name.
struct LateCase {
    const char* name;
    NodeSpec spec;
    const char16_t* member;
    HRESULT looked; // GetIDsOfNames
    HRESULT invoked;
    QString value; // of a string or node result (its Text), or the number
};

class BranwelLateBinding : public ::testing::TestWithParam<LateCase> {};

TEST_P(BranwelLateBinding, MembersByName)
{
    const LateCase& c = GetParam();
    auto ctrl = MakeControl();
    auto file = Insert(ctrl, nullptr, {ExportFile, "clip", "/c.qzt"});
    // Cases about a file use the file made above and leave the other fields of their spec empty;
    // the rest insert their spec below it.
    CComPtr<ITreeNode> node = c.spec.type == ExportFile ? file : Insert(ctrl, file, c.spec, true);
    // Gives the first file a sibling, without which the case that reads Next would have no node to
    // return.
    Insert(ctrl, nullptr, {ExportFile, "second", "/s.qzt"}, true);
    CComPtr<IDispatch> disp;
    ASSERT_EQ(node->QueryInterface(&disp.p), S_OK);
    // GetIDsOfNames takes an array of non-const strings, hence the cast. The literal is only read
    // as a name.
    LPOLESTR name = const_cast<LPOLESTR>(c.member);
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), c.looked);
    if (FAILED(c.looked))
        return;
    DISPPARAMS none{};
    CComVariant result;
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), c.invoked);
    if (FAILED(c.invoked))
        return;
    if (result.vt == VT_BSTR) {
        EXPECT_EQ(vt::FromBstr(result.bstrVal), c.value);
    } else if (result.vt == VT_DISPATCH) {
        CComPtr<ITreeNode> other;
        ASSERT_EQ(result.pdispVal->QueryInterface(&other.p), S_OK);
        EXPECT_EQ(TextOf(other), c.value);
    } else {
        // Anything that is neither a string nor a node is compared as a number in text form, so
        // one field of the case serves all result types.
        EXPECT_EQ(QString::number(result.lVal), c.value);
    }
}

// Names are looked up without regard to case and independently of the node's kind: Location is
// known for a track as well, but invoking it there gives DISP_E_MEMBERNOTFOUND. For an unknown
// name the test ends after the lookup, so its invoked value is never used.
INSTANTIATE_TEST_SUITE_P(
    Members, BranwelLateBinding,
    ::testing::Values(
        LateCase{"text", {ExportFile, "", ""}, u"Text", S_OK, S_OK, "clip"},
        LateCase{"nameWithOtherCase", {ExportFile, "", ""}, u"LOCATION", S_OK, S_OK, "/c.qzt"},
        LateCase{"next", {ExportFile, "", ""}, u"Next", S_OK, S_OK, "second"},
        LateCase{"trackIdentifier", {FileTrack, "one", "t1", 3}, u"TrackIdentifier", S_OK, S_OK, "t1"},
        LateCase{"trackIndex", {FileTrack, "one", "t1", 3}, u"Index", S_OK, S_OK, "3"},
        LateCase{"parentOfTrack", {FileTrack, "one", "t1", 3}, u"Parent", S_OK, S_OK, "clip"},
        LateCase{"nodeType", {FileTrack, "one", "t1", 3}, u"NodeType", S_OK, S_OK, QString::number(FileTrack)},
        LateCase{"locationOfATrack", {FileTrack, "one", "t1", 3}, u"Location", S_OK, DISP_E_MEMBERNOTFOUND, ""},
        LateCase{"unknownName", {ExportFile, "", ""}, u"Colour", DISP_E_UNKNOWNNAME, S_OK, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BranwelLateBinding, TextIsPutByName)
{
    auto ctrl = MakeControl();
    auto file = Insert(ctrl, nullptr, {ExportFile, "clip", "/c.qzt"});
    CComPtr<IDispatch> disp;
    ASSERT_EQ(file->QueryInterface(&disp.p), S_OK);
    CComVariant value(QStringLiteral("renamed"));
    // COM wants the new value of a property put passed as a named argument with this id; the 1, 1
    // below count one argument in all and one that is named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    // DISPID_VALUE stands for the default member, which is Text, so a put to the bare object
    // renames the node.
    ASSERT_EQ(disp->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TextOf(file), "renamed");
}

// The stock properties go into a bag by name with their types and come back in another
// control; a value the bag holds in a wrong form, or lacks, leaves the property as it was.
TEST(BranwelPersistence, StockPropertiesThroughAPropertyBag)
{
    auto ctrl = MakeControl();
    ctrl->put_BackColor(0x112233);
    ctrl->put_BorderColor(0x445566);
    ctrl->put_BorderStyle(0);
    ctrl->put_BorderWidth(3);
    ctrl->put_Enabled(VARIANT_FALSE);
    CComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(ctrl->QueryInterface(&persist.p), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_BranwelCtrl);
    CComObject<Bag>* bag = nullptr;
    CComObject<Bag>::CreateInstance(&bag);
    // CreateInstance hands the object over without a reference, as in ATL. This pointer takes the
    // first one and keeps the bag alive, while the raw pointer gives access to its values.
    CComPtr<IPropertyBag> hold(bag);
    // The last argument asks for all properties, so values never put, such as Appearance and
    // FillColor, are written too.
    ASSERT_EQ(persist->Save(bag, TRUE, TRUE), S_OK);
    const std::map<QString, VARTYPE> types{{"_cx", VT_I4},          {"_cy", VT_I4},         {"Appearance", VT_UI2},
                                           {"BackColor", VT_I4},    {"BorderColor", VT_I4}, {"BorderStyle", VT_UI4},
                                           {"BorderWidth", VT_UI4}, {"Enabled", VT_BOOL},   {"FillColor", VT_I4}};
    // Has to precede the loop, because operator[] on the map would quietly add a missing name as
    // an empty variant.
    ASSERT_EQ(bag->values.size(), types.size());
    for (const auto& [name, type] : types)
        EXPECT_EQ(bag->values[name].vt, type) << name.toStdString();
    EXPECT_EQ(bag->values["BackColor"].lVal, 0x112233);
    EXPECT_EQ(bag->values["BorderWidth"].ulVal, 3u);
    EXPECT_EQ(bag->values["Enabled"].boolVal, VARIANT_FALSE);

    auto loaded = MakeControl();
    CComPtr<IPersistPropertyBag> into;
    ASSERT_EQ(loaded->QueryInterface(&into.p), S_OK);
    // Spoils one entry and the next line removes another. Load still answers S_OK, and both
    // properties keep the fresh control's own values while the others are taken over.
    bag->values["BorderColor"] = CComVariant(QStringLiteral("not a colour"));
    bag->values.erase("BorderWidth");
    ASSERT_EQ(into->Load(bag, nullptr), S_OK);
    OLE_COLOR colour = 0;
    loaded->get_BackColor(&colour);
    EXPECT_EQ(colour, 0x112233u);
    loaded->get_BorderColor(&colour);
    EXPECT_EQ(colour, 0u) << "kept";
    // Starts at -1 so that the 0 read back must have been written by the getter.
    LONG value = -1;
    loaded->get_BorderStyle(&value);
    EXPECT_EQ(value, 0);
    loaded->get_BorderWidth(&value);
    EXPECT_EQ(value, 0) << "kept";
    VARIANT_BOOL enabled = VARIANT_TRUE;
    loaded->get_Enabled(&enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    EXPECT_EQ(into->Load(nullptr, nullptr), E_POINTER);
}

TEST(BranwelNodes, AddCameraToDeviceNodeNeverAdds)
{
    auto ctrl = MakeControl();
    auto device = Insert(ctrl, nullptr, {Device, "d", "dev", 0});
    CComPtr<IDeviceNode> d;
    device->QueryInterface(&d.p);
    CComPtr<ICameraNode> cam;
    // Even a device that still has its item gets no camera this way, and the result is
    // E_UNEXPECTED.
    EXPECT_EQ(ctrl->AddCameraToDeviceNode(d, nullptr, 0, 0, &cam.p), E_UNEXPECTED);
    EXPECT_EQ(ErrorText(ctrl), "Failed to create a new CameraNode object");
    ctrl->RemoveNode(device);
    // Without an item the call stops at an earlier check, with its own result and error text, so a
    // host can tell a removed device from the general refusal.
    EXPECT_EQ(ctrl->AddCameraToDeviceNode(d, nullptr, 0, 0, &cam.p), E_INVALIDARG);
    EXPECT_EQ(ErrorText(ctrl), "There is no Tree Item associated with this Node");
}

} // namespace
} // namespace branwel::testing
