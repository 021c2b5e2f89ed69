// Drag and drop of the tree: the block a drag of items carries, the rules of what may be dropped
// where, and the drop itself. A block may come from anywhere, so it is checked first
// (CDragDataObjectImpl::Parse), and the source item it names is used only for drags that began in this
// window.
#include <unistd.h>

#include "branwel/control.h"
#include "branwel/dragblock.h"
#include "branwel/treewnd.h"
#include "platform/com/atlbase.h"

namespace branwel {

namespace {
// The first of a dragged kind's three cursors (copy, link, move).
enum DragCursor : int {
    kCursorPlain = 203, // several items, a device or a camera without PTZ
    kCursorPtz = 206,
    kCursorContact = 209,
    kCursorRelay = 212,
    kCursorView = 218,
    kCursorFile = 221,
    kCursorTrack = 224,
    kCursorSequence = 236,
    kCursorGroup = 239,
};

// DragBlockFor writes 4 for a relay itself and 7 for a reference to one. The difference decides in
// DropDefault between creating a reference and moving one.
bool IsRelayKind(int k)
{
    return k == 4 || k == 7;
}
// The same pair for contacts: 3 is the contact itself, 6 a reference to it.
bool IsContactKind(int k)
{
    return k == 3 || k == 6;
}

// The cast fixes the type under which a node goes into an event's arguments. Callers also pass a
// null node, where an event has no parent or no predecessor to report.
CComVariant Disp(ITreeNode* node)
{
    return CComVariant(static_cast<IDispatch*>(node));
}
} // namespace

// The handle is cut to the 32 bits the block has for it. Blocks are filled and compared through
// this one method, so both sides are cut alike; without a window it is 0.
std::uint32_t CBranwelCtrl::WindowId() const
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd_ ? wnd_->m_hWnd : nullptr));
}

// Fills the source fields first, then adds either the dragged item alone or the whole multiple
// selection. An item without a record gives a block with no records and leaves the cursor
// untouched.
CDragDataObjectImpl CBranwelCtrl::DragBlockFor(Item item, int* cursor)
{
    CDragDataObjectImpl block;
    block.processId = static_cast<std::uint32_t>(getpid());
    block.sourceWindow = WindowId();
    block.sourceItem = item;
    int first = 0;
    // The record of one item; several: part of a multiple selection, where devices that are no
    // cameras, groups and sequences travel not.
    const auto add = [&](Item i, bool several) {
        const Record* r = tree.RecordOf(i);
        TreeNodeBase* n = r ? NodeOf(r->node) : nullptr;
        if (!n)
            return;
        const bool ref = r->kind & kReference;
        DragObjectItem rec;
        rec.strings[0] = r->tag;
        rec.strings[1] = n->idString;
        if (auto* c = dynamic_cast<ContactNode*>(n)) {
            rec.strings[2] = c->devId;
            rec.value1 = c->index;
            // A relay's reference gets 7 and the relay itself 4; a contact's reference gets 6 and
            // the contact itself 3.
            rec.kind = c->relay ? (ref ? 7 : 4) : (ref ? 6 : 3);
            first = c->relay ? kCursorRelay : kCursorContact;
        } else if (auto* cam = dynamic_cast<CameraNode*>(n)) {
            rec.strings[2] = cam->devId;
            rec.value1 = cam->index;
            rec.value2 = cam->currPreffStream;
            rec.kind = 8;
            first = cam->ptz ? kCursorPtz : kCursorPlain;
        } else if (auto* d = dynamic_cast<DeviceNode*>(n)) {
            rec.strings[2] = d->devId;
            // A device without a companion counts as index 1. Shows uses the same default, and the
            // two must agree for a device to be recognised as the one dragged.
            rec.value1 = d->companion ? d->companion->index : 1;
            // Within a selection a device travels only as its camera, kind 2 or, for a reference,
            // 8. Dragged alone it is kind 5, whether or not it has a companion, and carries no
            // tag.
            if (several) {
                if (!d->companion)
                    return;
                rec.kind = ref ? 8 : 2;
            } else {
                rec.strings[0].clear();
                rec.kind = 5;
            }
            first = d->companion && d->companion->ptz ? kCursorPtz : kCursorPlain;
        } else if (auto* f = dynamic_cast<FileNode*>(n)) {
            rec.strings[2] = f->location;
            rec.kind = 9;
            first = kCursorFile;
        } else if (auto* t = dynamic_cast<TrackNode*>(n)) {
            rec.strings[2] = t->trackIdentifier;
            rec.value1 = t->index;
            rec.kind = t->type == CameraTrack ? 12 : 11;
            first = kCursorTrack;
        } else if (r->kind & kView) {
            rec.kind = ref ? 15 : 1;
            first = kCursorView;
        } else if ((r->kind & kGroup) && !several) {
            rec.kind = 13;
            first = kCursorGroup;
        } else if ((r->kind & kSequence) && !several) {
            rec.kind = 14;
            first = kCursorSequence;
        } else {
            return; // sites add nothing
        }
        // Append refuses records past the 512th, so a larger selection is cut at its first 512
        // records.
        block.Append(rec);
    };
    // An export file travels as its tracks, marked or not.
    const auto addItem = [&](Item i, bool several) {
        const Record* r = tree.RecordOf(i);
        if (r && (r->kind & kExportFile)) {
            for (Item c : tree.Children(i))
                add(c, several);
            // Set after the loop, because each track added has put the track cursor in its place.
            first = kCursorFile;
        } else {
            add(i, several);
        }
    };
    const Record* r = tree.RecordOf(item);
    if (!r)
        return block;
    // The selection travels only when the dragged item is itself marked; dragging an unmarked item
    // carries that item alone.
    if (multiSelection && r->multiSelected) {
        // Walks from the root, so the records stand in tree order and not in the order of marking.
        // Children of unmarked items are visited too, since a marked item may lie under an
        // unmarked parent.
        std::function<void(Item)> walk = [&](Item parent) {
            for (Item c : tree.Children(parent)) {
                const Record* cr = tree.RecordOf(c);
                if (cr && cr->multiSelected)
                    addItem(c, true);
                // A marked file gave all its tracks already.
                if (!(cr && cr->multiSelected && (cr->kind & kExportFile)))
                    walk(c);
            }
        };
        walk(0);
        first = kCursorPlain;
    } else {
        addItem(item, false);
    }
    // A single item that adds no record, such as a site, leaves the cursor at 0.
    if (cursor)
        *cursor = first;
    return block;
}

// Gives 3 for before the row, 1 for on it and 2 for after it. With a height of 20, offsets 0 to 4
// give 3, 5 to 15 give 1, and 16 and up give 2. An expanded row has no 2: its lower part also
// counts as on it.
int CBranwelCtrl::DropPosition(int yInRow, int height, bool expanded)
{
    if (yInRow <= height / 5)
        return 3;
    if (yInRow < 4 * height / 5 || expanded)
        return 1;
    return 2;
}

// Tells whether a tree item stands for the same thing as a record. RecordAllowed asks this of both
// neighbours of the drop place. Tracks and groups, kinds 11, 12 and 13, match no item.
bool CBranwelCtrl::Shows(Item item, const DragObjectItem& rec)
{
    const Record* r = tree.RecordOf(item);
    TreeNodeBase* n = r ? NodeOf(r->node) : nullptr;
    if (!n)
        return false;
    const int k = rec.kind;
    const bool ref = r->kind & kReference;
    if (auto* c = dynamic_cast<ContactNode*>(n)) {
        // A plain contact or relay record matches the item and its references alike, while kinds 6
        // and 7 match references only.
        const bool kind = c->relay ? (k == 4 || (k == 7 && ref)) : (k == 3 || (k == 6 && ref));
        return kind && c->devId == rec.strings[2] && c->index == rec.value1;
    }
    // These kinds are compared by device id and index alone, so a camera dragged as kind 8 is also
    // recognised in a device item whose companion has that index.
    if (k == 2 || k == 5 || k == 8) {
        if (auto* d = dynamic_cast<DeviceNode*>(n))
            return d->devId == rec.strings[2] && (d->companion ? d->companion->index : 1) == rec.value1;
        if (auto* cam = dynamic_cast<CameraNode*>(n))
            return cam->devId == rec.strings[2] && cam->index == rec.value1;
        return false;
    }
    const bool object = ((r->kind & (kView | kSequence)) && (k == 1 || k == 14 || k == 15)) ||
                        ((r->kind & (kCaptureFile | kExportFile)) && (k == 9 || k == 10));
    // Views, sequences and files must agree in both id and tag; one of them alone is not enough.
    return object && n->idString == rec.strings[1] && r->tag == rec.strings[0];
}

// Finds a reference in the view to the same contact or relay, by device id and index. Records of
// other kinds give 0, so callers may ask without testing the kind first.
Item CBranwelCtrl::DuplicateReference(Item view, const DragObjectItem& rec, bool skipMoved)
{
    const int k = rec.kind;
    const unsigned kind = IsRelayKind(k) ? unsigned{kRelay} : IsContactKind(k) ? unsigned{kContact} : 0u;
    if (!kind)
        return 0;
    return FindChild(view, [&](Item, Record& r, TreeNodeBase* n) {
        auto* c = dynamic_cast<ContactNode*>(n);
        if (!(r.kind & kReference) || !(r.kind & kind) || !c || c->devId != rec.strings[2] || c->index != rec.value1)
            return false;
        // A moved reference is no duplicate of itself.
        return !(skipMoved && (k == 6 || k == 7) && r.tag == rec.strings[0]);
    });
}

// One record's say in the decision; false when the examination stops there.
bool CBranwelCtrl::RecordAllowed(const DragObjectItem& rec, Item target, int position, Item source, bool& decision)
{
    // The target's record is used unchecked, so callers must make sure that the target exists. The
    // decision is written only where the record has a say; otherwise it keeps what earlier records
    // left there.
    const Record* t = tree.RecordOf(target);
    const int k = rec.kind;
    const bool assignment = IsRelayKind(k) || IsContactKind(k);
    if (position == 1) {
        if (!(t->kind & kView) || (t->kind & kReference))
            return true;
        if (assignment)
            decision = true;
        // Outside playback, a contact already in the view is refused unless the drag began on a
        // child of this view. Such a drop is no second reference but a move to the view's end.
        if (!playback && DuplicateReference(target, rec, false))
            decision = source != 0 && tree.Parent(source) == target;
        return true;
    }
    if (position != 2 && position != 3)
        return true;
    // The dropped item would land between h and afterH. Before a first child there is no h, so
    // afterH is the parent's first child.
    const Item h = position == 2 ? target : tree.Previous(target);
    const Item afterH = h ? tree.Next(h) : tree.Child(tree.Parent(target));
    // A drop next to the thing itself would change nothing, so this record leaves the decision as
    // it is and the next one is examined.
    if ((h && Shows(h, rec)) || (afterH && Shows(afterH, rec)))
        return true;
    // A drop beside a reference inside a view counts as a drop into that view, at that place.
    if ((t->kind & kReference) && (t->kind & (kCamera | kContact | kRelay))) {
        const Item w = tree.Parent(target);
        const Record* wr = tree.RecordOf(w);
        if (!wr)
            return false;
        if ((wr->kind & kView) && !(wr->kind & kReference)) {
            if (assignment)
                decision = true;
            // The moved reference itself is passed over, so reordering within a view stays
            // possible, but a different reference to the same contact still refuses the drop.
            // Moves during playback skip the test.
            if (!(playback && (k == 6 || k == 7)) && DuplicateReference(w, rec, true))
                decision = false;
        }
        return true;
    }
    if (t->kind & kReference)
        return true;
    const unsigned tk = t->kind;
    // Contacts, relays, devices and files are not reordered among their own kind, while views and
    // sequences are. Other pairings leave the decision alone.
    if (((tk & kRelay) && k == 4) || ((tk & kContact) && k == 3) || ((tk & kDevice) && k == 5) ||
        ((tk & kCaptureFile) && k == 9) || ((tk & kExportFile) && k == 10))
        decision = false;
    else if (((tk & kView) && k == 1) || ((tk & kSequence) && k == 14))
        decision = true;
    return true;
}

namespace {
// With no target, in the empty part of the list, all but four kinds pass, and so does a block
// without records. With a target, only cameras, devices and views pass, and only before or after
// an item, never on it.
bool SequenceListAllows(const DragObjectItem* first, const Record* target, int position)
{
    const int k = first ? first->kind : 0;
    if (!target)
        return k != 3 && k != 4 && k != 9 && k != 13;
    return first && (position == 2 || position == 3) && (target->kind & (kDevice | kCamera | kView)) &&
           (k == 1 || k == 2 || k == 5 || k == 8 || k == 15);
}
} // namespace

bool CBranwelCtrl::DropAllowed(const CDragDataObjectImpl& block, Item target, int position)
{
    const auto& records = block.Records();
    // The sequence list is judged by the first record alone, and without regard to editConfig.
    // DropSequenceList tests each record again.
    if (dragDropType == DragDropSequenceList)
        return SequenceListAllows(records.empty() ? nullptr : &records.front(), tree.RecordOf(target), position);
    if (!editConfig || !tree.RecordOf(target))
        return false;
    // This is 0 for a drag from another window or process, so a foreign item handle is never
    // looked up in this tree.
    const Item source = block.SourceItemFor(static_cast<std::uint32_t>(getpid()), WindowId());
    // One decision runs through all records, and the last one with a say wins. If a new contact
    // sets it to true and a later duplicate sets it to false, the whole drop is refused.
    bool decision = false;
    for (const DragObjectItem& rec : records)
        if (!RecordAllowed(rec, target, position, source, decision))
            break;
    return decision;
}

// Inserts a node and then moves it to the place of the drop. The place is an item, kFirst or
// kLast, and 0 counts as kFirst. Null comes back when the insertion gives no node with an item.
CComPtr<ITreeNode> CBranwelCtrl::InsertPlaced(ITreeNode* parent, Item after, TreeNodeData& data, const QString& tag)
{
    const Record* ar = after != kFirst && after != kLast ? tree.RecordOf(after) : nullptr;
    CComPtr<ITreeNode> node;
    InsertNode(parent, ar ? ar->node.p : nullptr, &data, &node.p);
    TreeNodeBase* n = NodeOf(node);
    if (!n || !n->item)
        return nullptr;
    // Without an item to follow the node lands by the control's own order: put it where it was
    // dropped.
    const Item placed = MoveItem(n->item, parent ? ItemOf(parent) : 0, ar ? after : (after ? after : kFirst), false);
    // The record is looked up by the handle MoveItem returned, not by the one the node had before.
    // The tag set here is what Shows and DuplicateReference later compare.
    if (Record* r = tree.RecordOf(placed))
        r->tag = tag;
    return node;
}

// Places the records one by one and returns how many were placed. Contacts and relays go into a
// view as new or moved references; views and sequences are only reordered beside their own kind.
int CBranwelCtrl::DropDefault(const CDragDataObjectImpl& block, Item target, int position, Item source)
{
    int done = 0;
    // Records placed beside an item follow each other in the dragged order.
    Item after = position == 2 ? target : tree.Previous(target);
    const auto nodeOf = [&](Item i) -> CComPtr<ITreeNode> {
        const Record* r = i && i != kFirst && i != kLast ? tree.RecordOf(i) : nullptr;
        return CComPtr<ITreeNode>(r ? r->node.p : nullptr);
    };
    // The dragged reference, found under the source item's parent.
    const auto dragged = [&](const DragObjectItem& rec) -> CComPtr<ITreeNode> {
        CComPtr<ITreeNode> from = nodeOf(tree.Parent(source)), found;
        // Moving needs a source in this tree. A reference dragged from another window has none and
        // is skipped.
        if (!source || !from)
            return nullptr;
        CComBSTR host(rec.strings[2]);
        SearchData s;
        s.bstrHostID = host;
        s.nIndex = rec.value1;
        s.nNodeType = IsRelayKind(rec.kind) ? RelayReference : ContactReference;
        FindNode(from, &s, &found.p);
        return found;
    };
    // The texts live in name and host, which must outlive the data.
    const auto reference = [&](const DragObjectItem& rec, CComBSTR& name, CComBSTR& host) {
        TreeNodeData d;
        name = CComBSTR(rec.strings[1]);
        host = CComBSTR(rec.strings[2]);
        d.bstrIDString = name;
        d.bstrHostID = host;
        d.nIndex = rec.value1;
        const bool relay = IsRelayKind(rec.kind);
        d.nImageIndex = relay ? 41 : 40;
        d.nNodeType = relay ? RelayReference : ContactReference;
        return d;
    };
    for (const DragObjectItem& rec : block.Records()) {
        // The target may have gone while a sink ran.
        const Record* t = tree.RecordOf(target);
        if (!t || !t->node)
            break;
        bool allowed = false;
        // Asked again for each record, starting from false: a yes for one must not carry over to
        // the next, and the records already placed have changed the tree.
        RecordAllowed(rec, target, position, source, allowed);
        if (!allowed)
            continue;
        const int k = rec.kind;
        const bool assignment = IsRelayKind(k) || IsContactKind(k);
        const bool beside = position == 2 || position == 3;
        const bool underView = beside && (t->kind & kReference) && (t->kind & (kCamera | kContact | kRelay));
        if (assignment && (position == 1 || underView)) {
            const Item view = position == 1 ? target : tree.Parent(target);
            // On the view itself each record goes to the end, which also keeps the dragged order.
            const Item at = position == 1 ? kLast : (after ? after : kFirst);
            CComPtr<ITreeNode> viewNode = nodeOf(view);
            if (k == 3 || k == 4) {
                // RecordAllowed lets a duplicate pass when the drag began within this view, and on
                // a view during playback. Creating it would still double the reference, so it is
                // skipped.
                if (DuplicateReference(view, rec, false))
                    continue;
                CComBSTR name, host;
                TreeNodeData d = reference(rec, name, host);
                CComPtr<ITreeNode> node = InsertPlaced(viewNode, at, d, rec.strings[0]);
                if (!node)
                    continue;
                const Item placed = NodeOf(node)->item;
                Fire(BranwelEvent::CreateAssignment, {Disp(viewNode), Disp(nodeOf(tree.Previous(placed))), Disp(node)});
                after = placed;
            } else {
                CComPtr<ITreeNode> node = dragged(rec);
                // Read before the move: afterwards the source's parent may already be the new
                // view, and the event has to report the old one.
                CComPtr<ITreeNode> from = nodeOf(tree.Parent(source));
                if (!node)
                    continue;
                const Item placed = MoveItem(NodeOf(node)->item, view, at, true);
                if (!placed)
                    continue;
                Fire(BranwelEvent::ChangeAssignment,
                     {Disp(from), Disp(viewNode), Disp(nodeOf(tree.Previous(placed))), Disp(node)});
                after = placed;
            }
            ++done;
            continue;
        }
        if (!beside || (t->kind & kReference))
            continue;
        const bool view = k == 1 && (t->kind & kView);
        if (!view && !(k == 14 && (t->kind & kSequence)))
            continue;
        // The view or sequence is found in this tree by its tag, not through the source item. A
        // drag from another window can therefore reorder it too, but one that is not found here is
        // not created.
        CComBSTR host(rec.strings[0]);
        SearchData s;
        s.bstrHostID = host;
        s.nNodeType = view ? View : Sequence;
        CComPtr<ITreeNode> node;
        FindNode(nullptr, &s, &node.p);
        TreeNodeBase* n = NodeOf(node);
        if (!n || !n->item)
            continue;
        CComPtr<ITreeNode> afterNode = nodeOf(after);
        // Views are placed at the top level, sequences under the parent they share with the
        // target.
        const Item placed = MoveItem(n->item, view ? 0 : tree.Parent(target), after ? after : kFirst, true);
        if (!placed)
            continue;
        Fire(BranwelEvent::ChangeAssignment, {Disp(nullptr), Disp(nullptr), Disp(afterNode), Disp(node)});
        after = placed;
        ++done;
    }
    return done;
}

// Something already in the list is moved, and otherwise a new entry is made; only a plain view,
// kind 1, always gets a new one. Returns the number of records placed.
int CBranwelCtrl::DropSequenceList(const CDragDataObjectImpl& block, Item target, int position)
{
    int done = 0;
    Item after = !target ? 0 : position == 2 ? target : tree.Previous(target); // 0: the first place
    const auto nodeOf = [&](Item i) -> CComPtr<ITreeNode> {
        const Record* r = i ? tree.RecordOf(i) : nullptr;
        return CComPtr<ITreeNode>(r ? r->node.p : nullptr);
    };
    for (const DragObjectItem& rec : block.Records()) {
        // After the first record is placed, target and position refer to it, so later records are
        // judged as drops after that entry, even when the drop began in empty space.
        if (!SequenceListAllows(&rec, tree.RecordOf(target), position))
            continue;
        const int k = rec.kind;
        CComPtr<ITreeNode> afterNode = nodeOf(after), node;
        const Item at = after ? after : kFirst;
        Item placed = 0;
        // The texts are local here and live until InsertPlaced has returned, which is as long as
        // the data needs them.
        const auto view = [&] {
            TreeNodeData d;
            CComBSTR name(rec.strings[1]), host(rec.strings[0]);
            d.bstrIDString = name;
            d.bstrHostID = host;
            d.nIndex = rec.value1;
            d.nImageIndex = 56;
            d.nNodeType = ViewReference;
            node = InsertPlaced(nullptr, at, d, rec.strings[0]);
            placed = node ? NodeOf(node)->item : 0;
        };
        const auto moveFound = [&] {
            placed = MoveItem(NodeOf(node)->item, 0, at, false);
            if (placed)
                Fire(BranwelEvent::ChangeAssignment, {Disp(nullptr), Disp(nullptr), Disp(afterNode), Disp(node)});
        };
        if (k == 1) {
            view();
        } else if (k == 2 || k == 5 || k == 8 || k == 15) {
            // A view reference is searched for by its id, and cameras and devices by device id
            // together with the index.
            CComBSTR host(k == 15 ? rec.strings[1] : rec.strings[2]);
            SearchData s;
            s.bstrHostID = host;
            s.nIndex = rec.value1;
            s.nNodeType = k == 15 ? ViewReference : Device;
            FindNode(nullptr, &s, &node.p);
            // A camera already in the list under the same device and index is moved to the new
            // place, so dropping it again does not list it twice.
            if (NodeOf(node) && NodeOf(node)->item) {
                moveFound();
            } else if (k == 15) {
                view();
            } else {
                TreeNodeData d;
                CComBSTR name(rec.strings[1]);
                d.bstrIDString = name;
                d.bstrHostID = host;
                d.nIndex = rec.value1;
                d.nImageIndex = 37;
                d.nNodeType = Device;
                node = InsertPlaced(nullptr, at, d, QString());
                CComPtr<IDeviceNode> device;
                if (node && SUCCEEDED(node->QueryInterface(&device.p))) {
                    // The node is inserted as a device and made a camera here, before its index is
                    // put through ICameraNode. The event comes last, so that sinks see the
                    // finished node.
                    device->put_CameraNode(VARIANT_TRUE);
                    CComPtr<ICameraNode> camera;
                    if (SUCCEEDED(node->QueryInterface(&camera.p)))
                        camera->put_Index(rec.value1);
                    placed = NodeOf(node)->item;
                    Fire(BranwelEvent::CreateAssignment, {Disp(nullptr), Disp(afterNode), Disp(node)});
                }
            }
        }
        // Kinds that pass the check but have no branch above, such as 14 over empty space, place
        // nothing and leave the target as it was.
        if (!placed)
            continue;
        // The next record goes after this one.
        after = target = placed;
        // Whatever the drop position was, the rest go after the last one placed. Dropping a camera
        // and a view before B gives camera, view, B.
        position = 2;
        ++done;
    }
    return done;
}

// Returns the number of records placed; 0 also stands for a block that was malformed or not
// allowed here. Both tests come before any change to the tree.
int CBranwelCtrl::Drop(const QByteArray& bytes, Item target, int position)
{
    const auto block = CDragDataObjectImpl::Parse(bytes);
    if (!block || !DropAllowed(*block, target, position))
        return 0;
    const int done = dragDropType == DragDropSequenceList
                         ? DropSequenceList(*block, target, position)
                         : DropDefault(*block, target, position,
                                       block->SourceItemFor(static_cast<std::uint32_t>(getpid()), WindowId()));
    Invalidate();
    return done;
}

} // namespace branwel
