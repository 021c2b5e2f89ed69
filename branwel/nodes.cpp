/*
 * Answers the COM calls on the tree's nodes: navigation, text, selection, state overlays and
 * late-bound access by name. A node finds its entry and record in the control's tree through
 * control and item, and its methods have to cope with either being gone. Setters of node state
 * store the field first; NodeOverlayIndex then derives the overlay from the fields, and
 * ApplyChange and Mirror carry it to the tree. A device can own a companion camera that shares its
 * identity and reference count. The dispatch table at the end leads scripts to the same methods.
 */
#include "branwel/nodes.h"

#include "platform/com/dispatch.h"

#include <QRegularExpression>

#include "branwel/control.h"
#include "platform/com/atlbase.h"

namespace branwel {

namespace {
// An empty text goes out as a null BSTR, which COM callers read as an empty string; otherwise the
// caller has to free the result.
HRESULT OutString(const QString& s, BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = s.isEmpty() ? nullptr : vt::ToBstr(s);
    return S_OK;
}
// VARIANT_TRUE is -1, so a C++ bool cannot be passed on as it is.
VARIANT_BOOL Bool(bool b)
{
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}
} // namespace

// Null as well for an ITreeNode that some other class implements, so callers test the result.
TreeNodeBase* NodeOf(ITreeNode* node)
{
    return node ? dynamic_cast<TreeNodeBase*>(node) : nullptr;
}

TreeNodeBase::~TreeNodeBase()
{
    // The control is told before the memory goes, so that it need not keep a pointer to a dead
    // node.
    if (control)
        control->UnregisterNode(this);
}

Tree* TreeNodeBase::TreeOf() const
{
    return control ? &control->tree : nullptr;
}

// Null when the node has no control, has no item or its item has no record; the methods below
// treat these cases alike.
Record* TreeNodeBase::RecordOf() const
{
    return control && item ? control->tree.RecordOf(item) : nullptr;
}

// Expects a non-null p. The reference that QueryInterface adds belongs to the caller.
HRESULT TreeNodeBase::NodeFromItem(Item i, ITreeNode** p) const
{
    *p = nullptr;
    Record* r = control && i ? control->tree.RecordOf(i) : nullptr;
    if (!r || !r->node)
        return E_FAIL;
    return r->node->QueryInterface(p);
}

// Goes one step from this item or, with repeat, on until the next step gives 0. From C in the
// siblings A, B, C, Tree::Previous visits B and A and yields A; from A the first step gives 0 and
// A itself is the answer. A lost item or a missing neighbour gives S_OK with a null result.
HRESULT TreeNodeBase::Navigate(ITreeNode** p, Item (Tree::*step)(Item) const, bool repeat)
{
    if (!p)
        return S_OK;
    *p = nullptr;
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return S_OK;
    Item at = (t->*step)(item);
    if (repeat) {
        Item last = item;
        for (; at != 0; at = (t->*step)(at))
            last = at;
        at = last;
    }
    if (at == 0)
        return S_OK;
    NodeFromItem(at, p);
    return S_OK;
}

HRESULT TreeNodeBase::get_Child(ITreeNode** p)
{
    if (!p)
        return S_OK;
    *p = nullptr;
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return S_OK;
    const Item c = t->Child(item);
    // No child is S_FALSE here, while a node without an item gives S_OK; both leave *p null.
    if (c == 0)
        return S_FALSE;
    NodeFromItem(c, p);
    return S_OK;
}

HRESULT TreeNodeBase::get_Children(short* p)
{
    if (!p)
        return E_POINTER;
    Tree* t = TreeOf();
    *p = t && t->Exists(item) ? static_cast<short>(t->Children(item).size()) : 0;
    return S_OK;
}

HRESULT TreeNodeBase::get_Expanded(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    Tree::Entry* e = TreeOf() ? TreeOf()->Get(item) : nullptr;
    *p = Bool(e && (e->state & kStateExpanded));
    return S_OK;
}

HRESULT TreeNodeBase::put_Expanded(VARIANT_BOOL v)
{
    Tree::Entry* e = TreeOf() ? TreeOf()->Get(item) : nullptr;
    if (!e)
        return S_OK;
    e->state = v ? (e->state | kStateExpanded) : (e->state & ~kStateExpanded);
    control->Invalidate();
    return S_OK;
}

HRESULT TreeNodeBase::get_FirstSibling(ITreeNode** p)
{
    HRESULT hr = Navigate(p, &Tree::Previous, true);
    // Navigate leaves *p null if the record it ends at has no node; then this node answers with
    // itself. get_LastSibling and get_Root do the same.
    if (p && !*p && TreeOf() && TreeOf()->Exists(item))
        AsTreeNode()->QueryInterface(p);
    return hr;
}

HRESULT TreeNodeBase::get_LastSibling(ITreeNode** p)
{
    HRESULT hr = Navigate(p, &Tree::Next, true);
    if (p && !*p && TreeOf() && TreeOf()->Exists(item))
        AsTreeNode()->QueryInterface(p);
    return hr;
}

HRESULT TreeNodeBase::get_Root(ITreeNode** p)
{
    HRESULT hr = Navigate(p, &Tree::Parent, true);
    if (p && !*p && TreeOf() && TreeOf()->Exists(item))
        AsTreeNode()->QueryInterface(p);
    return hr;
}

HRESULT TreeNodeBase::get_Next(ITreeNode** p)
{
    return Navigate(p, &Tree::Next, false);
}
HRESULT TreeNodeBase::get_Parent(ITreeNode** p)
{
    return Navigate(p, &Tree::Parent, false);
}
HRESULT TreeNodeBase::get_Previous(ITreeNode** p)
{
    return Navigate(p, &Tree::Previous, false);
}

HRESULT TreeNodeBase::get_IDString(BSTR* p)
{
    return OutString(idString, p);
}

HRESULT TreeNodeBase::GetMultiSelected(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    Record* r = RecordOf();
    *p = Bool(r && r->multiSelected);
    return S_OK;
}

HRESULT TreeNodeBase::PutMultiSelected(VARIANT_BOOL v)
{
    Record* r = RecordOf();
    if (!r)
        return S_OK;
    // The selection is kept twice, as the record's flag, which the menu code reads, and as the
    // entry's state bit; both must change together.
    r->multiSelected = v != 0;
    Tree::Entry* e = TreeOf()->Get(item);
    e->state = v ? (e->state | kStateSelected) : (e->state & ~kStateSelected);
    control->Invalidate();
    return S_OK;
}

HRESULT TreeNodeBase::get_Selected(VARIANT_BOOL* p)
{
    return GetMultiSelected(p);
}
HRESULT TreeNodeBase::put_Selected(VARIANT_BOOL v)
{
    return PutMultiSelected(v);
}

HRESULT TreeNodeBase::get_Tag(VARIANT* p)
{
    if (!p)
        return E_POINTER;
    // VariantClear frees what the caller's variant held, so it must come in initialized. Without a
    // record it goes back as VT_EMPTY.
    VariantClear(p);
    Record* r = RecordOf();
    if (r) {
        p->vt = VT_BSTR;
        p->bstrVal = vt::ToBstr(r->tag);
    }
    return S_OK;
}

HRESULT TreeNodeBase::put_Tag(VARIANT v)
{
    Record* r = RecordOf();
    if (r && v.vt == VT_BSTR)
        r->tag = vt::FromBstr(v.bstrVal);
    return S_OK;
}

HRESULT TreeNodeBase::get_Text(BSTR* p)
{
    if (!p)
        return E_POINTER;
    Tree::Entry* e = TreeOf() ? TreeOf()->Get(item) : nullptr;
    if (!e)
        return OutString(QString(), p);
    QString t = e->text;
    // The entry holds the shown text, number prefix included, and callers get the bare name: with
    // a prefix style on, "[12] Door" comes back as "Door".
    if (control->prefixStyle != PSNo) {
        static const QRegularExpression prefix(QStringLiteral("^\\[\\d+\\] ?"));
        t.remove(prefix);
    }
    return OutString(t, p);
}

HRESULT TreeNodeBase::put_Text(BSTR v)
{
    Tree::Entry* e = TreeOf() ? TreeOf()->Get(item) : nullptr;
    if (!e)
        return S_OK;
    const QString name = vt::FromBstr(v);
    const PrefixStyleEnum style = control->prefixStyle;
    // With kpdNumber 12, "Door" becomes "[12] Door"; a number of 0 means none. Under
    // PSSequentially the bare name is stored.
    e->text = style != PSNo && style != PSSequentially && kpdNumber != 0
                  ? QStringLiteral("[%1] %2").arg(kpdNumber).arg(name)
                  : name;
    control->Invalidate();
    return S_OK;
}

// The order of the tests decides for kinds with several bits: a device whose companion added
// kCamera answers Camera, not Device. A record with none of the tested bits gives E_FAIL.
HRESULT TreeNodeBase::get_NodeType(NodeTypeEnum* p)
{
    if (!p)
        return E_POINTER;
    Record* r = RecordOf();
    if (!r)
        return E_FAIL;
    const unsigned k = r->kind;
    const bool ref = k & kReference;
    if (k & kCamera)
        *p = ref ? CameraReference : Camera;
    else if (k & kDevice)
        *p = ref ? DeviceReference : Device;
    else if (k & kView)
        *p = ref ? ViewReference : View;
    else if (k & kSequence)
        *p = Sequence;
    else if (k & kCaptureFile)
        *p = CaptureFile;
    else if (k & kExportFile)
        *p = ExportFile;
    else if (k & kTrack) {
        auto* track = dynamic_cast<TrackNode*>(this);
        *p = static_cast<NodeTypeEnum>(track ? track->type : FileTrack);
    } else if (k & kGroup)
        *p = Group;
    else if (k & kSite)
        *p = Site;
    else if (k & kContact)
        *p = ref ? ContactReference : Contact;
    else if (k & kRelay)
        *p = ref ? RelayReference : Relay;
    else
        return E_FAIL;
    return S_OK;
}

HRESULT TreeNodeBase::get_Sequence(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    Record* r = RecordOf();
    *p = Bool(r && r->sequence);
    return S_OK;
}

// Sets or clears the sequence flag and swaps the overlay to match. Clearing has to bring back the
// right overlay: a device or camera has it worked out anew from its state, a view gets the one
// saved when the flag was set, other kinds get none.
HRESULT TreeNodeBase::put_Sequence(VARIANT_BOOL v)
{
    Record* r = RecordOf();
    if (!r)
        return S_FALSE;
    Tree::Entry* e = TreeOf()->Get(item);
    unsigned overlay;
    if (v) {
        // Saved on the change from off to on; a second put of true would otherwise save the
        // sequence overlay over the real one.
        if ((r->kind & kView) && !r->sequence)
            savedOverlay_ = e->state & kStateOverlayMask;
        // The overlay number sits in the state from bit 8 up: a saved 0xE00 is number 14, within
        // 13 to 15, and picks overlaySequenceSite.
        const unsigned saved = savedOverlay_ >> 8;
        overlay = (saved >= 13 && saved <= 15 ? overlaySequenceSite : overlaySequence) << 8;
    } else if (r->kind & (kDevice | kCamera)) {
        TreeNodeBase* n = NodeOf(r->node);
        overlay = n ? n->NodeOverlayIndex() : 0;
    } else if (r->kind & kView) {
        overlay = savedOverlay_;
    } else {
        overlay = 0;
    }
    r->sequence = v != 0;
    e->state = (e->state & ~kStateOverlayMask) | (overlay & kStateOverlayMask);
    control->Invalidate();
    return S_OK;
}

HRESULT TreeNodeBase::get_Reference(ITreeNode** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    Record* r = RecordOf();
    if (r && (r->kind & kReference) && r->node)
        r->node->QueryInterface(p);
    return S_OK;
}

HRESULT TreeNodeBase::get_KpdNumber(ULONG* p)
{
    return p ? (*p = kpdNumber, S_OK) : E_POINTER;
}
HRESULT TreeNodeBase::put_KpdNumber(ULONG v)
{
    kpdNumber = v;
    return S_OK;
}

HRESULT TreeNodeBase::AddKpdChild(ITreeNode* child)
{
    if (!child)
        return E_POINTER;
    ULONG number = 0;
    child->get_KpdNumber(&number);
    // The first child with a number keeps it; a second is dropped without an error. The number is
    // copied into the list, so a later put_KpdNumber on the child does not move its entry. The
    // list holds a reference to the child until EraseFromKpdChild or the end of this node.
    for (const auto& entry : kpdChildren_)
        if (entry.first == number)
            return S_OK;
    kpdChildren_.emplace_back(number, CComPtr<ITreeNode>(child));
    return S_OK;
}

HRESULT TreeNodeBase::EraseFromKpdChild(ULONG number)
{
    std::erase_if(kpdChildren_, [&](const auto& entry) { return entry.first == number; });
    return S_OK;
}

HRESULT TreeNodeBase::SelectChildByNumber(ULONG number, ITreeNode** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    for (const auto& entry : kpdChildren_) {
        if (entry.first != number)
            continue;
        TreeNodeBase* child = NodeOf(entry.second);
        // The child must be selected in the tree before it is handed out; when SelectItem refuses,
        // the result is S_FALSE and null. On success the caller gets a reference of its own.
        if (!control || !child || !control->SelectItem(child->item))
            return S_FALSE;
        *p = entry.second;
        (*p)->AddRef();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT TreeNodeBase::get_SiteState(SiteStateEnum* p)
{
    if (!p)
        return E_POINTER;
    Record* r = RecordOf();
    if (!r || !(r->kind & kSite))
        return S_OK;
    const int image = TreeOf()->Get(item)->image;
    // The state is kept as the entry's image alone: 47, 48 and 49 stand for the states 1, 2 and 3.
    if (image < 47 || image > 49) {
        *p = static_cast<SiteStateEnum>(-1);
        return E_INVALIDARG;
    }
    *p = static_cast<SiteStateEnum>(image - 46);
    return S_OK;
}

HRESULT TreeNodeBase::put_SiteState(SiteStateEnum v)
{
    Record* r = RecordOf();
    if (!r || !(r->kind & kSite))
        return S_OK;
    if (v < Site_Connected || v > Site_Disconnected)
        return E_INVALIDARG;
    Tree::Entry* e = TreeOf()->Get(item);
    // The inverse of get_SiteState: state 2 gives image 48.
    e->image = e->selectedImage = 46 + v;
    control->Invalidate();
    return S_OK;
}

HRESULT TreeNodeBase::RemoveAllChildren()
{
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return S_FALSE;
    std::function<void(Item)> empty = [&](Item parent) {
        // Takes the first child afresh in each round, because c is gone after RemoveItemWithNode
        // and cannot lead to its sibling. Descendants go before their parent, and the item itself
        // stays.
        for (Item c = t->Child(parent); c != 0; c = t->Child(parent)) {
            if (t->Child(c) != 0)
                empty(c);
            control->RemoveItemWithNode(c);
        }
    };
    empty(item);
    return S_OK;
}

HRESULT TreeNodeBase::get_IsEmpty(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    Tree* t = TreeOf();
    *p = VARIANT_TRUE;
    if (!t || !t->Exists(item))
        return S_OK;
    Item at = item;
    while (t->Child(at) != 0)
        at = t->Child(at);
    for (Item s = at; s != 0; s = t->Next(s)) {
        Record* r = t->RecordOf(s);
        // The kind must equal kGroup exactly; an entry without a record counts as content too.
        if (!r || r->kind != kGroup) {
            *p = VARIANT_FALSE;
            break;
        }
    }
    return S_OK;
}

HRESULT TreeNodeBase::get_Tooltip(BSTR* p)
{
    return OutString(tooltip, p);
}
HRESULT TreeNodeBase::put_Tooltip(BSTR v)
{
    tooltip = vt::FromBstr(v);
    return S_OK;
}
HRESULT TreeNodeBase::get_Group(void** p)
{
    return p ? (*p = group, S_OK) : E_POINTER;
}

// The overlay that outranks the node's own state, 0 for none: the sequence mark first, then, for a
// reference record, the overlay of the node the record holds.
unsigned TreeNodeBase::BaseOverlay()
{
    Record* r = RecordOf();
    if (!r)
        return 0;
    if (r->sequence)
        return overlaySequence << 8;
    if ((r->kind & kReference) && (r->kind & (kDevice | kCamera | kContact | kRelay))) {
        TreeNodeBase* n = NodeOf(r->node);
        // Without the test for this, a node that uses the base NodeOverlayIndex would call itself
        // without end.
        if (n && n != this)
            return n->NodeOverlayIndex();
    }
    return 0;
}

unsigned TreeNodeBase::NodeOverlayIndex()
{
    return BaseOverlay();
}

QString TreeNodeBase::FormatNodeText()
{
    const QString name = DisplayNameField();
    // The 511 characters include the prefix: "[12] " takes 5 and leaves 506 for the name.
    if (control && control->prefixStyle != PSNo && kpdNumber != 0)
        return QStringLiteral("[%1] %2").arg(kpdNumber).arg(name).left(511);
    return name.left(511);
}

HRESULT TreeNodeBase::SetDisplayName(BSTR v)
{
    // Stored before the tree is looked at, so a node without an item keeps the name too.
    StoreDisplayName(vt::FromBstr(v));
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return S_OK;
    CBranwelCtrl::Change change;
    change.text = true;
    change.textValue = FormatNodeText();
    control->ApplyChange(item, change);
    control->Mirror(item, change);
    if (control->sorted)
        t->SortChildren(t->Parent(item));
    control->Invalidate();
    return S_OK;
}

// Sets the overlay in two rounds. First the node's own state goes to this item and through Mirror;
// then this item alone takes BaseOverlay if there is one. A connected camera in a sequence passes
// on overlayConnected << 8 and ends up with overlaySequence << 8 itself.
void TreeNodeBase::UpdateNodeOverlay()
{
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return;
    CBranwelCtrl::Change change;
    change.stateMask = kStateOverlayMask;
    change.state = NodeOverlayIndex();
    control->ApplyChange(item, change);
    control->Mirror(item, change);
    const unsigned base = BaseOverlay();
    change.state = base != 0 ? base : NodeOverlayIndex();
    control->ApplyChange(item, change);
    control->Invalidate();
}

HRESULT TreeNodeBase::GetConnectedByBold(VARIANT_BOOL* p, VARIANT_BOOL& stored)
{
    if (!p)
        return E_POINTER;
    // The record wins over the stored value and refreshes it; without a record the last value
    // stands.
    if (Record* r = RecordOf())
        stored = Bool(r->bold);
    *p = stored;
    return S_OK;
}

HRESULT TreeNodeBase::PutConnectedByBold(VARIANT_BOOL v, VARIANT_BOOL& stored)
{
    // Compares truth, not bits, so 1 after -1 is no change. The new value is kept even when there
    // is no item to show it.
    const bool changed = (stored != 0) != (v != 0);
    stored = v;
    Tree* t = TreeOf();
    if (!changed || !t || !t->Exists(item))
        return S_OK;
    CBranwelCtrl::Change change;
    change.stateMask = kStateBold;
    change.state = 0;
    if (!control->ApplyChange(item, change))
        return S_FALSE;
    control->Mirror(item, change);
    UpdateNodeOverlay();
    return S_OK;
}

// ---- Cameras ----

ULONG CameraNode::InternalAddRef()
{
    // A companion lives on the device's count while device is set, so a client holding either
    // keeps both alive. After the device lets go, the camera's own count takes over.
    return device ? device->AsTreeNode()->AddRef() : CComObjectRootEx::InternalAddRef();
}

ULONG CameraNode::InternalRelease()
{
    return device ? device->AsTreeNode()->Release() : CComObjectRootEx::InternalRelease();
}

HRESULT CameraNode::InternalQueryInterface(REFIID riid, void** ppv)
{
    // Sending everything but ICameraNode to the device gives both halves one IUnknown, as COM
    // requires of a single object.
    if (device && riid != vt::uuidof<ICameraNode>())
        return device->AsTreeNode()->QueryInterface(riid, ppv);
    return ComInterfaces::Query(this, riid, ppv);
}

HRESULT CameraNode::get_DisplayName(BSTR* p)
{
    return OutString(text, p);
}
HRESULT CameraNode::get_DevID(BSTR* p)
{
    return OutString(devId, p);
}
HRESULT CameraNode::put_DevID(BSTR v)
{
    devId = vt::FromBstr(v);
    return S_OK;
}

unsigned CameraNode::NodeOverlayIndex()
{
    unsigned o = 0;
    // The first condition that holds wins: with alarm and motion both set the result is
    // overlayAlarm, and connected shows when none of the others applies. The shift puts the number
    // into the overlay bits of the state.
    if (error || videoLoss)
        o = overlayError;
    else if (alarm)
        o = overlayAlarm;
    else if (fire)
        o = overlayFire;
    else if (motion)
        o = overlayMotion;
    else if (textEvent)
        o = overlayText;
    else if (connected)
        o = overlayConnected;
    return o << 8;
}

// Inputs 1 and 2 have one image whatever the rest; otherwise the transcoder selects a pair and ptz
// the member, so transcoder 2 gives 54 with ptz and 51 without. An unknown transcoder gives 0.
int CameraNode::CameraImage(LONG input, LONG transcoder, bool ptz)
{
    if (input == 1 || input == 2)
        return 39;
    switch (transcoder) {
    case 0:
        return ptz ? 38 : 37;
    case 1:
        return ptz ? 53 : 50;
    case 2:
        return ptz ? 54 : 51;
    case 3:
        return ptz ? 55 : 52;
    default:
        return 0;
    }
}

void CameraNode::UpdateCameraImage()
{
    Tree* t = TreeOf();
    if (!t || !t->Exists(item))
        return;
    CBranwelCtrl::Change change;
    change.image = true;
    change.imageIndex = change.selectedImage = CameraImage(inputConnection, transcoder, ptz != 0);
    control->ApplyChange(item, change);
    control->Mirror(item, change);
    control->Invalidate();
}

// ---- Devices ----

HRESULT DeviceNode::InternalQueryInterface(REFIID riid, void** ppv)
{
    // The pointer is the companion's but the reference is counted on the device, which matches
    // CameraNode::InternalRelease.
    if (riid == vt::uuidof<ICameraNode>()) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!companion)
            return E_NOINTERFACE;
        *ppv = static_cast<ICameraNode*>(companion);
        AsTreeNode()->AddRef();
        return S_OK;
    }
    return ComInterfaces::Query(this, riid, ppv);
}

void DeviceNode::FinalRelease()
{
    if (companion) {
        // Cleared before Release, so that the call lowers the companion's own count, raised once
        // in put_CameraNode; with device still set it would go to the device, which is already on
        // its way out.
        companion->device = nullptr;
        companion->Release();
        companion = nullptr;
    }
}

HRESULT DeviceNode::get_DisplayName(BSTR* p)
{
    // A device shows its id string as its name, where the other typed nodes show text.
    return OutString(idString, p);
}
HRESULT DeviceNode::get_DevID(BSTR* p)
{
    return OutString(devId, p);
}
HRESULT DeviceNode::put_DevID(BSTR v)
{
    devId = vt::FromBstr(v);
    return S_OK;
}

HRESULT DeviceNode::put_Error(VARIANT_BOOL v)
{
    // The overlay is redone on a change alone, and after the field is stored, since
    // NodeOverlayIndex reads it.
    const bool changed = error != v;
    error = v;
    if (changed)
        UpdateNodeOverlay();
    return S_OK;
}

HRESULT DeviceNode::put_Alarm(short v)
{
    const bool changed = alarm != v;
    alarm = v;
    if (changed)
        UpdateNodeOverlay();
    return S_OK;
}

HRESULT DeviceNode::put_CameraNode(VARIANT_BOOL v)
{
    if (!v) {
        if (companion) {
            companion->device = nullptr;
            companion->Release();
            companion = nullptr;
        }
        return S_OK;
    }
    if (companion)
        return S_OK;
    cameraNode = VARIANT_TRUE;
    CComObject<CameraNode>* camera = nullptr;
    HRESULT hr = CComObject<CameraNode>::CreateInstance(&camera);
    if (FAILED(hr))
        return hr;
    // Taken while device is still null, so it lands on the camera's own count and is the device's
    // hold on it. After the assignment below it would count on the device itself, which then could
    // not reach zero.
    camera->AddRef();
    camera->control = control;
    camera->item = item;
    camera->alarm = alarm;
    camera->connected = connected;
    camera->devId = devId;
    camera->text = text;
    camera->idString = idString;
    camera->put_KpdNumber(kpdNumber);
    camera->index = 1;
    camera->device = this;
    companion = camera;
    // From here on get_NodeType reports Camera for the item, or CameraReference if it is a
    // reference.
    if (Record* r = RecordOf())
        r->kind |= kCamera;
    return S_OK;
}

unsigned DeviceNode::NodeOverlayIndex()
{
    // True for a value whose low 16 bits are all set, as in VARIANT_TRUE: -1 gives 0xFFFF and
    // passes, 1 does not.
    const auto on = [](long value) { return static_cast<short>(value & 0xFFFF) == -1; };
    unsigned o = 0;
    // The device's own error and alarm outrank what the companion reports, and the companion's
    // video loss counts as an alarm here, not as an error as in CameraNode.
    if (error)
        o = overlayError;
    else if (alarm)
        o = overlayAlarm;
    else if (cameraNode && companion && on(companion->videoLoss))
        o = overlayAlarm;
    else if (cameraNode && companion && on(companion->fire))
        o = overlayFire;
    else if (cameraNode && companion && on(companion->motion))
        o = overlayMotion;
    else if (cameraNode && companion && on(companion->textEvent))
        o = overlayText;
    else if (connected)
        o = overlayConnected;
    return o << 8;
}

// ---- Contacts and relays ----

HRESULT ContactNode::InternalQueryInterface(REFIID riid, void** ppv)
{
    // A contact answers IContactNode only, a relay IRelayNode only.
    if (riid == vt::uuidof<IContactNode>() && relay)
        return ppv ? (*ppv = nullptr, E_NOINTERFACE) : E_POINTER;
    // One class serves contacts and relays, so relay decides at run time which interface the
    // object admits to. COM expects that answer not to change during the object's life.
    if (riid == vt::uuidof<IRelayNode>()) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!relay)
            return E_NOINTERFACE;
        *ppv = static_cast<IRelayNode*>(this);
        AsTreeNode()->AddRef();
        return S_OK;
    }
    return ComInterfaces::Query(this, riid, ppv);
}

HRESULT ContactNode::get_DisplayName(BSTR* p)
{
    return OutString(text, p);
}
HRESULT ContactNode::get_DevID(BSTR* p)
{
    return OutString(devId, p);
}

HRESULT ContactNode::get_Connected(VARIANT_BOOL* p)
{
    if (!p)
        return E_POINTER;
    if (Record* r = RecordOf())
        connected = Bool(relay ? r->active : r->bold);
    *p = connected;
    return S_OK;
}

HRESULT ContactNode::put_Connected(VARIANT_BOOL v)
{
    const bool changed = (connected != 0) != (v != 0);
    connected = v;
    // Written even without a change: the menu enables its toggle entry by active, and
    // get_Connected reads it back for relays.
    if (Record* r = RecordOf())
        r->active = v != 0;
    if (!changed || !RecordOf())
        return S_OK;
    if (!relay) {
        CBranwelCtrl::Change change;
        change.stateMask = kStateBold;
        control->ApplyChange(item, change);
        control->Mirror(item, change);
    }
    UpdateNodeOverlay();
    return S_OK;
}

HRESULT ContactNode::put_State(VARIANT_BOOL v)
{
    const bool changed = state != v;
    state = v;
    if (changed)
        UpdateNodeOverlay();
    return S_OK;
}

unsigned ContactNode::NodeOverlayIndex()
{
    // A disconnected contact or relay shows no overlay, whatever its state.
    if (!connected)
        return 0;
    const unsigned o = relay ? (state ? overlayRelayActive : overlayRelayInactive)
                             : (state ? overlayContactActive : overlayContactInactive);
    return o << 8;
}

// ---- Files and tracks ----

HRESULT FileNode::get_DisplayName(BSTR* p)
{
    return OutString(text, p);
}
HRESULT FileNode::get_Location(BSTR* p)
{
    return OutString(location, p);
}
HRESULT FileNode::put_Location(BSTR v)
{
    location = vt::FromBstr(v);
    return S_OK;
}

HRESULT TrackNode::get_DisplayName(BSTR* p)
{
    return OutString(text, p);
}
HRESULT TrackNode::get_TrackIdentifier(BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = vt::ToBstr(trackIdentifier);
    return S_OK;
}
HRESULT TrackNode::put_TrackIdentifier(BSTR v)
{
    trackIdentifier = vt::FromBstr(v);
    return S_OK;
}

HRESULT CameraNode::get_StorageManagerID(BSTR* p)
{
    return OutString(storageManagerId, p);
}

HRESULT CameraNode::put_StorageManagerID(BSTR v)
{
    return storageManagerId = vt::FromBstr(v), S_OK;
}

namespace {
using N = ITreeNode;

// A member of the node's typed interface, for nodes of that kind only.
template <class Typed, auto F, VARTYPE R = VT_EMPTY> HRESULT TypedMember(TreeNodeBase& self, vt::DispInvocation& call)
{
    // The kinds share one dispatch table, so the class is tested at the call: Location on a camera
    // answers DISP_E_MEMBERNOTFOUND, as if the name did not exist.
    auto* typed = dynamic_cast<Typed*>(&self);
    if (!typed)
        return DISP_E_MEMBERNOTFOUND;
    const vt::DispHandler<Typed> handler = vt::DispFn<F, R>;
    return handler(*typed, call);
}

// Numbers and enumerations as VT_I4.
template <class E, HRESULT (ITreeNode::*get)(E*)> HRESULT EnumValue(TreeNodeBase& self, vt::DispInvocation& call)
{
    if (const HRESULT hr = call.Bind(0); FAILED(hr))
        return call.Reject(hr);
    E value{};
    const HRESULT hr = (self.*get)(&value);
    if (SUCCEEDED(hr) && call.Result()) {
        call.Result()->vt = VT_I4;
        call.Result()->lVal = static_cast<LONG>(value);
    }
    return hr;
}

// The device id and the index, of whichever kind has them.
HRESULT DevIdMember(TreeNodeBase& self, vt::DispInvocation& call)
{
    if (dynamic_cast<CameraNode*>(&self))
        return TypedMember<CameraNode, &ICameraNode::get_DevID>(self, call);
    if (dynamic_cast<ContactNode*>(&self))
        return TypedMember<ContactNode, &IRelayNode::get_DevID>(self, call);
    // The last kind needs no test of its own: for a node that is no device either, TypedMember
    // refuses.
    return TypedMember<DeviceNode, &IDeviceNode::get_DevID>(self, call);
}

HRESULT IndexMember(TreeNodeBase& self, vt::DispInvocation& call)
{
    if (dynamic_cast<CameraNode*>(&self))
        return TypedMember<CameraNode, &ICameraNode::get_Index>(self, call);
    if (dynamic_cast<ContactNode*>(&self))
        return TypedMember<ContactNode, &IRelayNode::get_Index>(self, call);
    return TypedMember<TrackNode, &ITrackNode::get_Index>(self, call);
}

constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kCall = DISPATCH_METHOD;

// A property's get and put share one id. Id 0 is the COM default member, so a script that uses a
// node as a value gets its text. DisplayName leads to the Text methods, not to the typed getters,
// and so yields the entry's text without the prefix. Late-bound clients may have stored the ids,
// so existing ones must stay as they are.
const vt::DispMember<TreeNodeBase> kNodeMembers[] = {
    {1, u"Child", kGet, vt::DispFn<&N::get_Child>},
    {2, u"Children", kGet, vt::DispFn<&N::get_Children>},
    {3, u"Expanded", kGet, vt::DispFn<&N::get_Expanded, VT_BOOL>},
    {3, u"Expanded", kPut, vt::DispFn<&N::put_Expanded>},
    {4, u"FirstSibling", kGet, vt::DispFn<&N::get_FirstSibling>},
    {5, u"IDString", kGet, vt::DispFn<&N::get_IDString>},
    {6, u"LastSibling", kGet, vt::DispFn<&N::get_LastSibling>},
    {7, u"Next", kGet, vt::DispFn<&N::get_Next>},
    {8, u"Parent", kGet, vt::DispFn<&N::get_Parent>},
    {9, u"Previous", kGet, vt::DispFn<&N::get_Previous>},
    {10, u"Root", kGet, vt::DispFn<&N::get_Root>},
    {11, u"Selected", kGet, vt::DispFn<&N::get_Selected, VT_BOOL>},
    {11, u"Selected", kPut, vt::DispFn<&N::put_Selected>},
    {12, u"Tag", kGet, vt::DispFn<&N::get_Tag>},
    {12, u"Tag", kPut, vt::DispFn<&N::put_Tag>},
    {0, u"Text", kGet, vt::DispFn<&N::get_Text>},
    {0, u"Text", kPut, vt::DispFn<&N::put_Text>},
    {13, u"NodeType", kGet, &EnumValue<NodeTypeEnum, &N::get_NodeType>},
    {14, u"Sequence", kGet, vt::DispFn<&N::get_Sequence, VT_BOOL>},
    {14, u"Sequence", kPut, vt::DispFn<&N::put_Sequence>},
    {15, u"Reference", kGet, vt::DispFn<&N::get_Reference>},
    {16, u"KpdNumber", kGet, vt::DispFn<&N::get_KpdNumber>},
    {16, u"KpdNumber", kPut, vt::DispFn<&N::put_KpdNumber>},
    {17, u"AddKpdChild", kCall, vt::DispFn<&N::AddKpdChild>},
    {18, u"EraseFromKpdChild", kCall, vt::DispFn<&N::EraseFromKpdChild>},
    {19, u"SelectChildByNumber", kCall, vt::DispFn<&N::SelectChildByNumber>},
    {20, u"SiteState", kGet, &EnumValue<SiteStateEnum, &N::get_SiteState>},
    {21, u"RemoveAllChildren", kCall, vt::DispFn<&N::RemoveAllChildren>},
    {22, u"HostID", kGet, vt::DispFn<&N::get_HostID>},
    {23, u"IsEmpty", kGet, vt::DispFn<&N::get_IsEmpty, VT_BOOL>},
    {24, u"Tooltip", kGet, vt::DispFn<&N::get_Tooltip>},
    {24, u"Tooltip", kPut, vt::DispFn<&N::put_Tooltip>},
    // The typed members.
    {100, u"DisplayName", kGet, vt::DispFn<&N::get_Text>},
    {100, u"DisplayName", kPut, vt::DispFn<&N::put_Text>},
    {101, u"Location", kGet, &TypedMember<FileNode, &IFileNode::get_Location>},
    {102, u"TrackIdentifier", kGet, &TypedMember<TrackNode, &ITrackNode::get_TrackIdentifier>},
    {103, u"DevID", kGet, &DevIdMember},
    {104, u"Index", kGet, &IndexMember},
};
// The argument names map to position 0, as the members here take at most one argument from the
// caller.
const vt::DispName kNodeNames[] = {{u"pValue", 0}, {u"pVal", 0}, {u"newVal", 0}, {u"nNumber", 0}};
const vt::DispatchTable<TreeNodeBase> kNodeDispatch{kNodeMembers, kNodeNames, u"Branwel.TreeNode"};
} // namespace

HRESULT TreeNodeBase::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return vt::DispatchGetIDsOfNames(kNodeDispatch, riid, names, count, ids);
}

HRESULT TreeNodeBase::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr)
{
    return vt::DispatchInvoke(*this, kNodeDispatch, id, riid, flags, params, result, excep, argErr);
}

} // namespace branwel
