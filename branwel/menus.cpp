// The context menus of the items and their commands. The control only asks: every command
// becomes an event for the host, which changes its model and then the tree.
#include <QString>

#include "branwel/control.h"
#include "branwel/treewnd.h"
#include "platform/com/atlbase.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource.h"

namespace branwel {

namespace {

// The values are consecutive and other code computes with them: BuildMenu uses id - kDelete and id
// - kMaster as offsets into texts, and OpenMenu tests the range kRename to kSequenceCmd. A command
// inserted in the middle shifts these. Command passes ids from kHostFirst (37888) on to the host.
enum : UINT {
    kDelete = 32770,
    kRename,
    kLogin,
    kLogout,
    kAcknowledge,
    kProperties,
    kToggle,
    kSequenceCmd,
    kSave,
    kAuthenticate,
    kMain,
    kMaster,
    kAlt,
    kTCoded,
    kJpeg,
    kLoginHigh,
    kHostFirst = 0x9400
};
// Markers for MenuSpec entries, not command ids; they lie far below kDelete, so BuildMenu can tell
// them apart.
constexpr UINT kSep = 0, kMonitor = 1, kStreams = 2;

// The menus by kind, as entries in order: commands, separators and the two submenus.
struct MenuSpec {
    unsigned kind;
    std::initializer_list<UINT> entries;
};
const MenuSpec kMenus[] = {
    {kCamera | kReference, {kLogin, kLogout, kSequenceCmd, kMonitor, kStreams, kSep, kProperties}},
    {kContact | kReference, {kToggle, kDelete, kSep, kProperties}},
    {kRelay | kReference, {kToggle, kDelete, kSep, kProperties}},
    {kDevice, {kLogin, kLogout, kSep, kProperties}},
    {kContact, {kToggle, kSep, kProperties}},
    {kRelay, {kToggle, kSep, kProperties}},
    {kView, {kSequenceCmd, kSep, kMonitor, kSave, kDelete, kRename, kSep, kProperties}},
    {kCaptureFile, {kRename, kDelete, kSep, kProperties}},
    {kExportFile, {kRename, kDelete, kSep, kProperties}},
    {kTrack, {kAuthenticate, kSep, kProperties}},
    {kSequence, {kSequenceCmd, kSep, kMonitor, kDelete, kRename, kSep, kProperties}},
    {kSite, {kLogin, kLoginHigh, kLogout}},
};

// Two passes, in each of which the first row sharing a flag bit wins. A kContact | kReference
// record matches a reference row in the first pass; a kView | kReference record has none and falls
// through to the kView row; a plain kCamera | kDevice record gets the kDevice row. Null means the
// item has no menu.
const MenuSpec* SpecFor(unsigned kind)
{
    // The camera flag decides before the device flag; references before their plain kinds.
    for (const MenuSpec& m : kMenus) {
        // The mask takes kReference out of the comparison; left in, the first row would match
        // whatever reference came.
        if ((m.kind & kReference) && (kind & kReference) && (kind & m.kind & ~kReference))
            return &m;
    }
    for (const MenuSpec& m : kMenus) {
        if (!(m.kind & kReference) && (kind & m.kind) && !(kind & kReference && (m.kind & (kContact | kRelay))))
            return &m;
    }
    return nullptr;
}

QString HostString(UINT id)
{
    char16_t buffer[512] = {};
    // A null module means the running program's own strings, not this library's. The buffer holds
    // 511 characters and the terminator; an id the program lacks gives an empty string.
    const int n = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(buffer), 512);
    return n > 0 ? QString::fromUtf16(buffer, n) : QString();
}

void SetText(HMENU menu, UINT id, const QString& text)
{
    // ModifyMenuW replaces the whole entry, its state included, so BuildMenu sets texts before it
    // grays or checks anything. For an id the menu does not have the call fails and changes
    // nothing, so callers need not look first.
    ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING, id, reinterpret_cast<LPCWSTR>(text.utf16()));
}

// Removes a separator that leads the menu after entries above it went.
void DropLeadingSeparator(HMENU menu)
{
    if (GetMenuItemCount(menu) > 0 && (GetMenuState(menu, 0, MF_BYPOSITION) & MF_SEPARATOR))
        RemoveMenu(menu, 0, MF_BYPOSITION);
}

template <class T> T* Typed(const Record* r)
{
    return r ? dynamic_cast<T*>(NodeOf(r->node)) : nullptr;
}

} // namespace

void CBranwelCtrl::DestroyPopup()
{
    // The look is taken off while the handle still exists. DestroyMenu also frees the submenus,
    // which belong to the popup once attached.
    menuLook_.Restore();
    if (popup_)
        DestroyMenu(popup_);
    popup_ = nullptr;
}

HRESULT CBranwelCtrl::get_PopupMenu(void** p)
{
    // The handle stays the control's: the host may add entries but must not destroy it, and the
    // next BuildMenu invalidates it.
    if (!p)
        return E_POINTER;
    *p = popup_;
    return S_OK;
}

// Decides from the record's kind, its node's state and the control's switches whether a command
// applies to the item. BuildMenu grays by it and Command picks the items to delete by it, so the
// two agree.
bool CBranwelCtrl::Available(UINT c, Item item)
{
    const Record* r = tree.RecordOf(item);
    if (!r)
        return false;
    const unsigned k = r->kind;
    const bool view = (k & kView) && !(k & kReference), sequence = k & kSequence;
    const bool file = k & (kCaptureFile | kExportFile);
    switch (c) {
    case kDelete:
        return allowDelete && (view || file || sequence || ((k & kReference) && (k & (kCamera | kContact | kRelay))));
    case kRename:
        return view || file || sequence;
    case kLogin:
    case kLogout:
    case kAcknowledge: {
        if (k & kSite)
            return true;
        // Logout wants a connected node, the other two a disconnected one; for a connected camera
        // reference kLogout compares true with true, kLogin true with false.
        const bool wantConnected = c == kLogout;
        if ((k & kCamera) && (k & kReference)) {
            auto* cam = Typed<CameraNode>(r);
            return cam && (cam->connected != 0) == wantConnected;
        }
        if ((k & kDevice) && !(k & kReference)) {
            auto* dev = Typed<DeviceNode>(r);
            return dev && dev->allowLogon && (dev->connected != 0) == wantConnected;
        }
        return false;
    }
    case kProperties:
        return true;
    case kToggle:
        return (k & (kContact | kRelay)) && r->active;
    case kSequenceCmd: {
        if (playback || !((k & kReference && k & (kCamera | kDevice)) || view || sequence))
            return false;
        int members = 0;
        // In a multiple selection the selected nodes are counted by type wherever they sit in the
        // tree, otherwise the direct children of the view or sequence. A lone camera reference
        // counts 0 members and so stays unavailable.
        if (r->multiSelected && multiSelection) {
            tree.WalkPostOrder([&](Item i) {
                const Record* m = tree.RecordOf(i);
                NodeTypeEnum type = Empty;
                if (m && m->multiSelected && m->node && SUCCEEDED(m->node->get_NodeType(&type)))
                    members += type == View || type == Device || type == Camera || type == Sequence ||
                               type == ViewReference || type == CameraReference;
            });
        } else if (view || sequence) {
            for (Item ch : tree.Children(item)) {
                const Record* m = tree.RecordOf(ch);
                // The kinds are compared whole, not by bit. A view with one camera reference and
                // one contact reference counts 1 and cannot start; a second camera reference makes
                // it 2.
                members += m && (m->kind == (kCamera | kReference) || m->kind == (kView | kReference));
            }
        }
        return members >= 2;
    }
    case kSave:
        return !multiSelection && view && !playbackMode;
    case kAuthenticate:
        return !multiSelection && (k & kTrack);
    default:
        return false;
    }
}

// Builds the popup in steps whose order matters: entries with empty texts, then the texts and the
// removal of entries that do not fit, then the grayed and checked states. The result stays in
// popup_, owned by the control; an unknown item or a kind without a row leaves it null.
HMENU CBranwelCtrl::BuildMenu(Item item)
{
    DestroyPopup();
    const Record* r = tree.RecordOf(item);
    const MenuSpec* spec = r ? SpecFor(r->kind) : nullptr;
    if (!spec)
        return nullptr;
    const unsigned k = r->kind;
    popup_ = CreatePopupMenu();
    HMENU streams = nullptr;
    for (UINT e : spec->entries) {
        if (e == kSep) {
            AppendMenuW(popup_, MF_SEPARATOR, 0, nullptr);
        } else if (e == kMonitor) {
            HMENU sub = CreatePopupMenu();
            AppendMenuW(sub, MF_STRING, kMain, reinterpret_cast<LPCWSTR>(texts[MenuSendToMonitorMain].utf16()));
            AppendMenuW(popup_, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Send to monitor");
        } else if (e == kStreams) {
            HMENU sub = CreatePopupMenu();
            streams = sub;
            for (UINT id = kMaster; id <= kJpeg; ++id)
                AppendMenuW(sub, MF_STRING, id,
                            reinterpret_cast<LPCWSTR>(texts[MasterStream + (id - kMaster)].utf16()));
            AppendMenuW(popup_, MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                        reinterpret_cast<LPCWSTR>(texts[PrefferedStream].utf16()));
        } else {
            AppendMenuW(popup_, MF_STRING, e, u"");
        }
    }
    const auto text = [&](UINT id, int index) { SetText(popup_, id, texts[index]); };
    // The first texts follow the command order: kLogin gives index 2, kProperties 5, kSave 8.
    // Later commands do not fit that pattern and are looked up by name.
    for (UINT id : {kLogin, kLogout, kSequenceCmd, kProperties, kSave})
        text(id, static_cast<int>(id - kDelete));
    text(kLoginHigh, MenuLoginHighBandwidth);
    text(kAuthenticate, MenuAuthenticate);
    if ((k & kReference) && (k & (kContact | kRelay))) {
        text(kDelete, MenuRemoveChild);
        if (connectedForToggle(r))
            text(kToggle, MenuToggle);
        else
            RemoveMenu(popup_, kToggle, MF_BYCOMMAND);
    } else if (k & (kContact | kRelay)) {
        auto* c = Typed<ContactNode>(r);
        if (c && c->allowControl) {
            text(kToggle, MenuToggle);
        } else {
            RemoveMenu(popup_, kToggle, MF_BYCOMMAND);
            DropLeadingSeparator(popup_);
        }
    } else if (k & kView) {
        SetText(popup_, kDelete, HostString(1307));
        SetText(popup_, kRename, HostString(1320));
    } else if (k & (kCaptureFile | kExportFile)) {
        text(kRename, MenuRename);
        text(kDelete, MenuRemove);
        if (!playbackRenameVisible)
            RemoveMenu(popup_, kRename, MF_BYCOMMAND);
        if (!playbackDeleteVisible)
            RemoveMenu(popup_, kDelete, MF_BYCOMMAND);
        // With one of the two left the separator still divides something; with both gone it would
        // be the top line.
        if (!playbackRenameVisible && !playbackDeleteVisible)
            DropLeadingSeparator(popup_);
    } else if (k & kTrack) {
        auto* t = Typed<TrackNode>(r);
        if (!t || t->type != FileTrack) {
            RemoveMenu(popup_, kAuthenticate, MF_BYCOMMAND);
            DropLeadingSeparator(popup_);
        }
    } else if (k & kSequence) {
        SetText(popup_, kDelete, texts[MenuRemove] + u' ' + texts[MenuSequence]);
        SetText(popup_, kRename, texts[MenuRename] + u' ' + texts[MenuSequence]);
    }
    // States.
    const auto enable = [&](UINT id, bool on) { EnableMenuItem(popup_, id, MF_BYCOMMAND | (on ? 0 : MF_GRAYED)); };
    // For a multiple selection this becomes the kind of the last selected item in post-order; the
    // playback rules below go by it.
    unsigned lastKind = k;
    if (!multiSelection) {
        for (UINT id : {kLogin, kLogout, kDelete, kSequenceCmd})
            enable(id, Available(id, item));
        enable(kRename, (k & (kView | kCaptureFile | kExportFile | kSequence)) && !(k & kReference));
        enable(kProperties, true);
        enable(kToggle, (k & (kContact | kRelay)) && r->active);
        enable(kSave, Available(kSave, item));
    } else {
        bool login = false, logout = false, del = false;
        // One fitting item in the selection is enough to enable a command; for kDelete, Command
        // later leaves out the unfitting ones.
        tree.WalkPostOrder([&](Item i) {
            const Record* m = tree.RecordOf(i);
            if (!m || !m->multiSelected)
                return;
            login |= Available(kLogin, i);
            logout |= Available(kLogout, i);
            del |= Available(kDelete, i);
            lastKind = m->kind;
        });
        enable(kLogin, login);
        enable(kLogout, logout);
        enable(kDelete, del);
        enable(kSequenceCmd, Available(kSequenceCmd, item));
        for (UINT id : {kRename, kProperties, kToggle, kSave})
            enable(id, false);
    }
    const Record* parent = tree.RecordOf(tree.Parent(item));
    const bool viewInSequence = (k & kView) && parent && (parent->kind & kSequence);
    // Runs after the general states, since the last EnableMenuItem wins: views during playback or
    // inside a sequence lose the three commands that would change them.
    if ((playback && (lastKind & kView)) || viewInSequence) {
        for (UINT id : {kDelete, kRename, kSave})
            enable(id, false);
    } else if (playback && (lastKind & kSequence)) {
        enable(kDelete, false);
        enable(kRename, false);
    }
    // The stream submenu of a camera reference: the streams the reference's camera has, the
    // one the operator prefers checked.
    if (streams && !multiSelection) {
        auto* cam = Typed<CameraNode>(r);
        const bool has[3] = {cam && cam->hasAlternative, cam && cam->hasTCoded, cam && cam->hasJpeg};
        const LONG preferred = cam ? cam->currPreffStream : 0;
        // Without alternatives, or without a camera node, there is nothing to choose. The
        // submenu's entry is found by its handle and grayed by position, as it was given no
        // command id.
        if (!has[0] && !has[1] && !has[2]) {
            for (int i = 0; i < GetMenuItemCount(popup_); ++i)
                if (GetSubMenu(popup_, i) == streams)
                    EnableMenuItem(popup_, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
            RemoveMenu(streams, kAlt, MF_BYCOMMAND);
        } else {
            if (preferred == 1)
                CheckMenuItem(streams, kMaster, MF_BYCOMMAND | MF_CHECKED);
            // The ids and the preferred numbers run side by side: i = 1 is kTCoded and matches a
            // preferred stream of 3.
            for (int i = 0; i < 3; ++i) {
                const UINT id = kAlt + static_cast<UINT>(i);
                if (!has[i])
                    RemoveMenu(streams, id, MF_BYCOMMAND);
                else if (preferred == 2 + i)
                    CheckMenuItem(streams, id, MF_BYCOMMAND | MF_CHECKED);
            }
        }
    }
    return popup_;
}

bool CBranwelCtrl::connectedForToggle(const Record* r) const
{
    auto* c = Typed<ContactNode>(r);
    return c && c->connected && c->allowControl;
}

// Runs one menu request from start to end: build, let the host extend the popup, move the
// selection, show, then run the command and fire the selection event in the order the command
// needs.
void CBranwelCtrl::OpenMenu(Item item, POINT screen)
{
    const Record* r = tree.RecordOf(item);
    if (!r || !r->node || !wnd_)
        return;
    // Holds the node while the host's handler runs, which may change the tree.
    CComPtr<ITreeNode> node(r->node);
    HMENU menu = BuildMenu(item);
    // Comes before the null test, so the host hears of items without a menu too, and before the
    // menu shows, so entries it adds through get_PopupMenu appear.
    Fire(BranwelEvent::PopupMenuRequired, {CComVariant(static_cast<IUnknown*>(node.p))});
    if (!menu)
        return;
    if (!connectDisconnectAvailable) {
        RemoveMenu(menu, kLogin, MF_BYCOMMAND);
        RemoveMenu(menu, kLogout, MF_BYCOMMAND);
    }
    // The selection moves to the clicked item now; its event reaches the host before or after
    // the command, as the command needs it.
    const bool prepared = !r->multiSelected;
    if (prepared) {
        suppressSelectionEvents = true;
        SelectItem(item);
        suppressSelectionEvents = false;
    }
    // The dark look, with the check strip for the streams.
    menuLook_.Attach(menu);
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU sub = GetSubMenu(menu, i); sub && GetMenuItemID(sub, 0) == kMaster)
            menuLook_.SetCheckColumn(sub, true);
    // TPM_RETURNCMD makes the call return the chosen id, 0 when the menu is dismissed, instead of
    // sending WM_COMMAND.
    const UINT c = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, wnd_->m_hWnd, nullptr));
    // Plain again for whoever reads the menu later.
    menuLook_.Restore();
    const auto deliver = [&] {
        if (prepared)
            Fire(tree.caret ? BranwelEvent::SelectionChanged : BranwelEvent::SelectionCleared);
    };
    // The item already belonged to the selection, so nothing moved and there is no selection event
    // to deliver.
    if (!prepared) {
        if (c)
            Command(c);
        return;
    }
    // For these the host hears of the new selection first and can act on it; the range takes in
    // login, logout, properties and toggle. A delete fires no selection event here, and the
    // remaining commands, such as kSave or a stream, run before the event.
    if ((c >= kRename && c <= kSequenceCmd) || c == kAuthenticate) {
        deliver();
        Command(c);
    } else if (c == kDelete) {
        Command(c);
    } else if (c == 0) {
        deliver();
    } else {
        Command(c);
        deliver();
    }
}

// Fires an event whose first argument enumerates the selected nodes, followed by the extras in
// after. Without an enumeration nothing is fired and the result is still S_OK.
HRESULT CBranwelCtrl::FireEnum(BranwelEvent event, std::initializer_list<CComVariant> after)
{
    CComPtr<IEnumUnknown> selected;
    if (FAILED(get_SelectedNodes(&selected.p)))
        return S_OK;
    // These are bitwise copies without references of their own; first and after own the contents
    // and outlive the call.
    std::vector<VARIANT> args;
    CComVariant first(static_cast<IUnknown*>(selected.p));
    args.push_back(first);
    for (const auto& a : after)
        args.push_back(a);
    return vt::FireDispatchEvent(events_, static_cast<DISPID>(event),
                                 std::span<const VARIANT>(args.data(), args.size()));
}

// Works on the caret and the selection, not on the item that was clicked, which is why OpenMenu
// selects that item beforehand.
void CBranwelCtrl::Command(UINT c)
{
    const Item K = tree.caret;
    const Record* r = tree.RecordOf(K);
    CComPtr<ITreeNode> N(r ? r->node.p : nullptr);
    const auto nodeArg = [](ITreeNode* n) { return CComVariant(static_cast<IDispatch*>(n)); };
    const unsigned k = r ? r->kind : 0;
    if (c >= kHostFirst) {
        if (N)
            Fire(BranwelEvent::DynamicMenuItemClicked,
                 {CComVariant(static_cast<ULONG>(c)), CComVariant(static_cast<IUnknown*>(N.p))});
        return;
    }
    // Deleting goes by the selection marks and can do without a caret node.
    if (!N && c != kDelete)
        return;
    switch (c) {
    case kDelete: {
        // Collected before the first event, because the host may remove items in its handler,
        // which would upset a walk in progress. Parents come before their descendants.
        std::vector<Item> victims;
        if (multiSelection) {
            std::function<void(Item)> walk = [&](Item p) {
                for (Item ch : tree.Children(p)) {
                    const Record* m = tree.RecordOf(ch);
                    if (m && m->multiSelected && Available(kDelete, ch))
                        victims.push_back(ch);
                    walk(ch);
                }
            };
            walk(0);
        } else if (r && r->multiSelected && Available(kDelete, K)) {
            victims.push_back(K);
        }
        for (Item v : victims) {
            // Looked up again for each victim: an earlier event may have taken it away along with
            // its parent, and then it is skipped.
            const Record* m = tree.RecordOf(v);
            const Record* pr = tree.RecordOf(tree.Parent(v));
            if (!m)
                continue;
            CComPtr<ITreeNode> node(m->node), parent(pr ? pr->node.p : nullptr);
            Fire(BranwelEvent::RemoveAssignment, {nodeArg(parent), nodeArg(node)});
        }
        return;
    }
    case kRename:
        editRequested = true;
        if (wnd_)
            wnd_->EditLabel(K);
        return;
    case kAcknowledge:
        if (k & kDevice)
            Fire(BranwelEvent::Acknowledge, {nodeArg(N)});
        return;
    case kProperties:
        if (k & (0xFB0 | kView | kSequence))
            Fire(BranwelEvent::ShowProperties, {nodeArg(N)});
        return;
    case kSave:
        if (!multiSelection)
            Fire(BranwelEvent::SaveView, {nodeArg((k & kView) ? N.p : nullptr)});
        return;
    case kAuthenticate:
        if (!multiSelection && (k & kTrack))
            Fire(BranwelEvent::AuthenticateRequest, {nodeArg(N)});
        return;
    case kMain:
        // Views and sequences run their default action; for a camera reference the host gets kMain
        // itself, through the event otherwise used for ids from kHostFirst on.
        if (k & (kView | kSequence))
            FireDefaultAction(K, false);
        else if ((k & kCamera) && (k & kReference))
            Fire(BranwelEvent::DynamicMenuItemClicked,
                 {CComVariant(static_cast<ULONG>(c)), CComVariant(static_cast<IUnknown*>(N.p))});
        return;
    case kLogin:
        if (k & kSite)
            Fire(BranwelEvent::SiteConnectRequest, {CComVariant(static_cast<IUnknown*>(N.p))});
        else
            FireEnum(BranwelEvent::RequestLogin);
        return;
    case kLogout:
        if (k & kSite)
            Fire(BranwelEvent::SiteDisconnectRequest, {CComVariant(static_cast<IUnknown*>(N.p))});
        else
            FireEnum(BranwelEvent::RequestLogout);
        return;
    case kLoginHigh:
        if (k & kSite)
            Fire(BranwelEvent::SiteConnectHighBandwidthRequest, {CComVariant(static_cast<IUnknown*>(N.p))});
        return;
    case kToggle:
        FireEnum(BranwelEvent::ToggleRelays);
        return;
    case kSequenceCmd:
        FireEnum(BranwelEvent::StartSequence);
        return;
    case kMaster:
    case kAlt:
    case kTCoded:
    case kJpeg:
        // The event carries the command id, 32783 for kTCoded, not the 1 to 4 numbering of
        // currPreffStream.
        FireEnum(BranwelEvent::PreffStreamSelected, {CComVariant(static_cast<ULONG>(c))});
        return;
    default:
        return;
    }
}

} // namespace branwel
