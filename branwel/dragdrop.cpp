// Drag and drop of the tree: the block a drag of an item carries, and drops of blocks onto the
// tree. A block may come from anywhere, so it is checked first (DragBlock::Parse), and the
// source item it names is used only for drags that began in this window.
#include <unistd.h>

#include "branwel/control.h"
#include "branwel/dragblock.h"
#include "branwel/treewnd.h"
#include "platform/com/atlbase.h"

namespace branwel {

namespace {
QString TagOf(const Record* r)
{
    return r ? r->tag : QString();
}
} // namespace

std::uint32_t CBranwelCtrl::WindowId() const
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd_ ? wnd_->m_hWnd : nullptr));
}

DragBlock CBranwelCtrl::DragBlockFor(Item item)
{
    DragBlock block;
    block.processId = static_cast<std::uint32_t>(getpid());
    block.sourceWindow = WindowId();
    block.sourceItem = item;
    const auto add = [&](Item i, bool fromFile) {
        const Record* r = tree.RecordOf(i);
        TreeNodeBase* n = r ? NodeOf(r->node) : nullptr;
        if (!n)
            return;
        const bool ref = r->kind & kReference;
        DragRecord rec;
        rec.strings[0] = TagOf(r);
        rec.strings[1] = n->idString;
        if (auto* c = dynamic_cast<ContactNode*>(n)) {
            rec.strings[2] = c->devId;
            rec.value1 = c->index;
            rec.kind = c->relay ? (ref ? 7 : 4) : (ref ? 6 : 3);
        } else if (auto* cam = dynamic_cast<CameraNode*>(n)) {
            rec.strings[2] = cam->devId;
            rec.value1 = cam->index;
            rec.kind = 8;
        } else if (auto* d = dynamic_cast<DeviceNode*>(n)) {
            rec.strings[0].clear();
            rec.strings[2] = d->devId;
            rec.value1 = d->companion ? d->companion->index : 1;
            rec.kind = 5;
        } else if (auto* f = dynamic_cast<FileNode*>(n)) {
            if (r->kind & kExportFile)
                return; // a file's tracks travel, not the file
            rec.strings[2] = f->location;
            rec.kind = 9;
        } else if (auto* t = dynamic_cast<TrackNode*>(n)) {
            rec.strings[2] = t->trackIdentifier;
            rec.value1 = t->index;
            rec.kind = t->type == CameraTrack ? 12 : 11;
        } else if (r->kind & kView) {
            rec.kind = ref ? 15 : 1;
        } else if ((r->kind & kGroup) && !fromFile) {
            rec.kind = 13;
        } else if ((r->kind & kSequence) && !fromFile) {
            rec.kind = 14;
        } else {
            return; // sites add nothing
        }
        block.Append(rec);
    };
    const Record* r = tree.RecordOf(item);
    if (!r)
        return block;
    if (r->kind & kExportFile) {
        for (Item c : tree.Children(item))
            add(c, true);
    } else {
        add(item, false);
    }
    return block;
}

int CBranwelCtrl::DropPosition(int yInRow, int height, bool expanded)
{
    if (yInRow <= height / 5)
        return 3;
    if (yInRow < 4 * height / 5 || expanded)
        return 1;
    return 2;
}

bool CBranwelCtrl::DropAllowed(const DragBlock& block, Item target, int position)
{
    const Record* t = tree.RecordOf(target);
    if (dragDropType != DragDropDefault || !editConfig || !t)
        return false;
    if (position == 2 || position == 3) {
        // Views are reordered among the top-level items: a view dropped beside a view.
        const Item h = position == 2 ? target : tree.Previous(target);
        const auto shows = [&](Item i, const DragRecord& rec) {
            const Record* r = tree.RecordOf(i);
            TreeNodeBase* n = r ? NodeOf(r->node) : nullptr;
            return n && (r->kind & kView) && n->idString == rec.strings[1] && r->tag == rec.strings[0];
        };
        bool allowed = false;
        for (const DragRecord& rec : block.Records()) {
            if ((h && shows(h, rec)) || shows(h ? tree.Next(h) : tree.Child(tree.Parent(target)), rec))
                continue;
            if ((t->kind & kReference) == 0 && (t->kind & kView) && rec.kind == 1)
                allowed = true;
        }
        return allowed;
    }
    // Onto an item: contacts and relays onto a view.
    if (position != 1 || !(t->kind & kView) || (t->kind & kReference))
        return false;
    const Item source = block.SourceItemFor(static_cast<std::uint32_t>(getpid()), WindowId());
    bool allowed = false;
    for (const DragRecord& rec : block.Records()) {
        if (rec.kind == 3 || rec.kind == 4 || rec.kind == 6 || rec.kind == 7)
            allowed = true;
        if (playback)
            continue;
        const unsigned kind = (rec.kind == 4 || rec.kind == 7) ? kRelay : kContact;
        const bool duplicate = FindChild(target, [&](Item, Record& r, TreeNodeBase* n) {
            auto* c = dynamic_cast<ContactNode*>(n);
            return (r.kind & kReference) && (r.kind & kind) && c && c->devId == rec.strings[2] &&
                   c->index == rec.value1;
        });
        if (duplicate)
            allowed = source != 0 && tree.Parent(source) == target;
    }
    return allowed;
}

int CBranwelCtrl::Drop(const QByteArray& bytes, Item target, int position)
{
    const auto block = DragBlock::Parse(bytes);
    if (!block || !DropAllowed(*block, target, position))
        return 0;
    int created = 0;
    if (position == 2 || position == 3) {
        Item after = position == 2 ? target : tree.Previous(target);
        for (const DragRecord& rec : block->Records()) {
            if (rec.kind != 1)
                continue;
            CComBSTR host(rec.strings[0]);
            SearchData s;
            s.bstrHostID = host;
            s.nNodeType = View;
            CComPtr<ITreeNode> view;
            FindNode(nullptr, &s, &view.p);
            TreeNodeBase* n = NodeOf(view);
            if (!n || n->item == after)
                continue;
            const Record* ar = tree.RecordOf(after);
            CComPtr<ITreeNode> afterNode(ar ? ar->node.p : nullptr);
            if (after == 0) {
                // To the first place: after nothing, so the view goes first.
                MoveNode(view, nullptr, nullptr);
            } else {
                MoveNode(view, nullptr, afterNode);
            }
            if (Tree::Entry* e = tree.Get(n->item))
                e->text = n->text; // the name, without a number prefix
            Fire(11, {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(static_cast<IDispatch*>(nullptr)),
                      CComVariant(static_cast<IDispatch*>(afterNode.p)), CComVariant(static_cast<IDispatch*>(view.p))});
            after = n->item;
            ++created;
        }
        Invalidate();
        return created;
    }
    for (const DragRecord& rec : block->Records()) {
        if (rec.kind != 3 && rec.kind != 4)
            continue;
        // The target may have gone while a sink ran.
        const Record* t = tree.RecordOf(target);
        if (!t || !t->node)
            break;
        const bool relay = rec.kind == 4;
        CComBSTR name(rec.strings[1]), host(rec.strings[2]);
        SearchData s;
        s.bstrHostID = host;
        s.nIndex = rec.value1;
        s.nNodeType = relay ? RelayReference : ContactReference;
        CComPtr<ITreeNode> parent(t->node), existing;
        FindNode(parent, &s, &existing.p);
        if (existing)
            continue;
        TreeNodeData d;
        d.bstrIDString = name;
        d.bstrHostID = host;
        d.nIndex = rec.value1;
        d.nImageIndex = relay ? 41 : 40;
        d.nNodeType = relay ? RelayReference : ContactReference;
        CComPtr<ITreeNode> node;
        InsertNode(parent, nullptr, &d, &node.p);
        if (!node)
            continue;
        if (Record* nr = tree.RecordOf(NodeOf(node)->item))
            nr->tag = rec.strings[0];
        const Item before = tree.Previous(NodeOf(node)->item);
        const Record* br = tree.RecordOf(before);
        CComPtr<ITreeNode> beforeNode(br ? br->node.p : nullptr);
        Fire(5, {CComVariant(static_cast<IDispatch*>(parent.p)), CComVariant(static_cast<IDispatch*>(beforeNode.p)),
                 CComVariant(static_cast<IDispatch*>(node.p))});
        ++created;
    }
    return created;
}

} // namespace branwel
