/*
 * Keeps the items of three kinds, video inputs, contacts and relays: one map per kind owns them
 * under device and number, and one tree per kind groups them by the group path of their device. An
 * item that is added is found or created, entered in the owning map, linked at its device, placed
 * in a tree node and then reported to the observers. Tree nodes and device links hold plain
 * pointers, so an item must leave its node before the owning map destroys it. The node's item map
 * and the item's m_pGroupNode point at each other, and placing and unplacing keep the two in step.
 */
#include "model/systemitems.h"

#include "model/site.h"
#include "model/user.h"

// The one grant flag starts all three states, so m_bPlaced may be true before a node holds the
// item; m_pGroupNode tells where it really sits.
CVisibleItem::CVisibleItem(const QString& device, int number, int keyboard, const QString& name, int sortIndex,
                           bool grant)
    : CDeviceItem(device, static_cast<ULONG>(number), keyboard), m_strName(name), m_nSortIndex(sortIndex),
      m_bEnabled(grant), m_bPlaced(grant), m_bMatches(grant)
{
}

// The source starts out as the input's own device and number. SetDevice later changes the source
// device alone, while the device handed to the base class stays as the input's identity.
CVideoInput::CVideoInput(const QString& device, int number, int keyboard, const QString& name, int sortIndex,
                         bool grant)
    : CVisibleItem(device, number, keyboard, name, sortIndex, grant), m_strSourceDevice(device),
      m_nSourceNumber(static_cast<ULONG>(number))
{
}

void CVideoInput::SetDevice(LPCWSTR device)
{
    // The text is copied, so the caller's buffer need not outlive the call; null gives an empty
    // source.
    m_strSourceDevice = device ? QString::fromUtf16(device) : QString();
}

bool CTreeLeaf::Key::operator<(const Key& other) const
{
    // Site levels sort before plain ones whatever their names: a site "Z" comes before a plain
    // "A". A site and a plain level of the same name are therefore two separate children, and Walk
    // meets the site first.
    if (siteLevel != other.siteLevel)
        return siteLevel;
    return QStringView(name).compare(other.name, Qt::CaseSensitive) < 0;
}

CTreeLeaf::CTreeLeaf(QString name, bool siteLevel, CTreeLeaf* parent) : m_pParent(parent)
{
    m_group.name = std::move(name);
    m_group.siteLevel = siteLevel;
}

// Reads each item still in the map, so those items must be alive when a node is destroyed. The
// comparison spares an item that by now points at another node.
CTreeLeaf::~CTreeLeaf()
{
    // The items belong to the sets: they only forget this node.
    for (auto& [index, item] : m_group.items)
        if (item->m_pGroupNode == this)
            item->m_pGroupNode = nullptr;
}

CTreeLeaf* CTreeLeaf::FindChild(bool siteLevel, const QString& name) const
{
    const auto it = m_children.find(Key{siteLevel, name});
    return it == m_children.end() ? nullptr : it->second.get();
}

CTreeLeaf* CTreeLeaf::AddChild(bool siteLevel, const QString& name)
{
    // The index operator makes an empty slot for a new key, which is then filled; a key already
    // present gives back its existing child.
    auto& slot = m_children[Key{siteLevel, name}];
    if (!slot)
        slot = std::make_unique<CTreeLeaf>(name, siteLevel, this);
    return slot.get();
}

bool CTreeLeaf::AddItem(CVisibleItem* item)
{
    // The sort index is the key, so an index already taken is refused, even when the same item
    // holds it. A refusal leaves the item's m_pGroupNode as it was.
    if (!m_group.items.emplace(item->GetSortIndex(), item).second)
        return false;
    item->m_pGroupNode = this;
    return true;
}

void CTreeLeaf::RemoveItem(CVisibleItem* item)
{
    // The item is looked up by its sort index, which therefore must not change while it sits here.
    // The pointer is compared too, because another item may hold that index.
    const auto it = m_group.items.find(item->GetSortIndex());
    if (it != m_group.items.end() && it->second == item)
        m_group.items.erase(it);
    if (item->m_pGroupNode == this)
        item->m_pGroupNode = nullptr;
}

// Destroying the children makes their items forget them. The items of this node itself stay, which
// is why Clear empties the root's map separately.
void CTreeLeaf::ClearChildren()
{
    m_children.clear();
}

// Visits a node before its children. A visitor that returns false ends the whole walk, not just
// the branch it is in.
bool CTreeLeaf::Walk(const std::function<bool(CTreeLeaf&)>& visit)
{
    if (!visit(*this))
        return false;
    for (auto& [key, child] : m_children)
        if (!child->Walk(visit))
            return false;
    return true;
}

CSystemItems::CSystemItems(IItemsHost& host) : m_host(host)
{
}

CSystemItems::~CSystemItems()
{
    Clear();
}

// Device "A" with number 2 gives "A/2".
QString CSystemItems::KeyOf(const QString& device, int number)
{
    return device + u'/' + QString::number(number);
}

int CSystemItems::GetItemCount(int kind)
{
    return kind >= 0 && kind < 3 ? static_cast<int>(m_kinds[kind].items.size()) : 0;
}

int CSystemItems::CountItemsOfDevice(int kind, const QString& device)
{
    int count = 0;
    ForEachItem(kind, [&](CVisibleItem& item) { count += item.DeviceText() == device; });
    return count;
}

// The visitor must not remove items of this kind, since the loop is still running over their map.
void CSystemItems::ForEachItem(int kind, const std::function<void(CVisibleItem&)>& visit) const
{
    if (kind < 0 || kind >= 3)
        return;
    for (const auto& [key, item] : m_kinds[kind].items)
        visit(*item);
}

CVisibleItem* CSystemItems::FindItem(int kind, const QString& device, int number) const
{
    if (kind < 0 || kind >= 3)
        return nullptr;
    const auto it = m_kinds[kind].items.find(KeyOf(device, number));
    return it == m_kinds[kind].items.end() ? nullptr : it->second.get();
}

// Destroys the item if this kind owns it. No observer is told, and the device's links are left as
// they are.
void CSystemItems::RemoveItem(int kind, CVisibleItem* item)
{
    if (!item || kind < 0 || kind >= 3)
        return;
    // Must come before the erase, which destroys the item while its node would still point at it.
    Unplace(item);
    auto& items = m_kinds[kind].items;
    // The key has to be built from the same base class number that Enter uses, hence the qualified
    // call. The pointer check below keeps a different item under the same key from being
    // destroyed.
    const auto it = items.find(KeyOf(item->DeviceText(), static_cast<int>(item->CDeviceItem::GetNumber())));
    if (it != items.end() && it->second.get() == item)
        items.erase(it);
}

CVisibleItem* CSystemItems::FindItemById(int kind, const CameraId& id) const
{
    return FindItem(kind, id.DeviceText(), static_cast<int>(id.CDeviceItem::GetNumber()));
}

// Each path counts for itself from 0, so the first three items of a path get 0, 1 and 2. Removing
// an item does not give its index back.
int CSystemItems::NextSortIndex(int kind, const QString& path)
{
    return m_kinds[kind].nextIndex[path]++;
}

int CSystemItems::PeekSortIndex(int kind, const QString& path) const
{
    // Uses find, because the index operator would add an entry for a path that was merely asked
    // about.
    const auto it = m_kinds[kind].nextIndex.find(path);
    return it == m_kinds[kind].nextIndex.end() ? 0 : it->second;
}

int CSystemItems::NextKeyboardNumber(int kind)
{
    if (!Numbering(kind))
        return 0;
    // Counts up before returning, so the first number after a reset is 1 and 0 can stand for an
    // item without a number.
    return ++m_kinds[kind].counter;
}

// A known input is returned as it is, with name, sort index and flag ignored. A new one is not
// owned by the map yet: the caller must pass it to Enter.
CVideoInput* CSystemItems::CreateVideoInput(IDevice* device, int number, const QString& name, int sortIndex,
                                            bool enabled)
{
    // The cast holds because CreateItem, too, makes a CVideoInput for this kind.
    if (auto* known = static_cast<CVideoInput*>(FindItem(kItemVideoInput, device->GetKey(), number)))
        return known;
    if (sortIndex == -1)
        sortIndex = NextSortIndex(kItemVideoInput, device->GetGroupPath());
    auto* input =
        new CVideoInput(device->GetKey(), number, NextKeyboardNumber(kItemVideoInput), name, sortIndex, enabled);
    m_host.ForEachUser([&](IUser* user) { user->SetRights(kItemVideoInput, *input, -1); });
    return input;
}

// Unlike CreateVideoInput, this enters the new item in the owning map itself. With grant set, the
// rights are given to the users again even when the item was already known.
CVisibleItem* CSystemItems::CreateItem(int kind, IDevice* device, int number, const QString& name, int sortIndex,
                                       bool grant)
{
    CVisibleItem* item = FindItem(kind, device->GetKey(), number);
    if (!item) {
        if (sortIndex == -1)
            sortIndex = NextSortIndex(kind, device->GetGroupPath());
        const int keyboard = NextKeyboardNumber(kind);
        item = kind == kItemVideoInput ? new CVideoInput(device->GetKey(), number, keyboard, name, sortIndex, grant)
                                       : new CVisibleItem(device->GetKey(), number, keyboard, name, sortIndex, grant);
        Enter(kind, item);
    }
    if (grant)
        m_host.ForEachUser([&](IUser* user) { user->SetRights(kind, *item, -1); });
    return item;
}

void CSystemItems::Enter(int kind, CVisibleItem* item)
{
    auto& slot = m_kinds[kind].items[KeyOf(item->DeviceText(), static_cast<int>(item->CDeviceItem::GetNumber()))];
    // Resetting the slot to the pointer it already holds would delete the item and keep a dangling
    // pointer. A different item under the same key is destroyed and replaced.
    if (slot.get() != item)
        slot.reset(item);
}

// The item must be enabled and linked at the device under its number before the user is asked at
// all, so callers link it first. Without a user those two conditions are enough.
bool CSystemItems::Allows(IDevice* device, const CVisibleItem& item, IUser* user, int kind) const
{
    if (!item.IsEnabled())
        return false;
    const int number = static_cast<int>(item.CDeviceItem::GetNumber());
    if (!device->Links().items[kind].count(number))
        return false;
    if (!user)
        return true;
    switch (kind) {
    case kItemVideoInput:
        return user->CanViewVideoInput(item);
    case kItemContact:
        return user->CanViewContact(item);
    default:
        return user->CanViewRelay(item);
    }
}

// Walks the group path level by level, marking the level where the site's name ends. With path
// "A|B|C" and site "A|B" the depth is 2: "A" is plain, "B" is the site level, "C" is plain again,
// and "B" and "C" get the site when they are created. In site mode no level is marked, so a lookup
// must use the mode the nodes were created with.
CTreeLeaf* CSystemItems::Locate(int kind, IDevice* device, bool siteMode, bool create)
{
    CTreeLeaf* node = &m_kinds[kind].tree;
    const QString path = device->GetGroupPath();
    // An empty path means the root; splitting it would yield one empty name and so a nameless
    // child.
    if (path.isEmpty())
        return node;
    ISite* site = siteMode ? nullptr : device->GetSite();
    const int siteDepth = site ? static_cast<int>(site->GetName().count(u'|')) + 1 : 0;
    const QStringList levels = path.split(u'|');
    for (int i = 1; i <= levels.size(); ++i) {
        const bool siteLevel = i == siteDepth;
        CTreeLeaf* child = node->FindChild(siteLevel, levels[i - 1]);
        if (!child) {
            if (!create)
                return nullptr;
            child = node->AddChild(siteLevel, levels[i - 1]);
            if (site && i >= siteDepth)
                child->Group().site = site;
        }
        node = child;
    }
    return node;
}

CTreeLeaf* CSystemItems::FindOrCreateGroup(int kind, IDevice* device, bool siteMode)
{
    return Locate(kind, device, siteMode, true);
}

CTreeLeaf* CSystemItems::FindGroup(int kind, IDevice* device, bool siteMode)
{
    return Locate(kind, device, siteMode, false);
}

void CSystemItems::Place(CTreeLeaf* node, CVisibleItem* item)
{
    // An item sits in one group at a time.
    if (item->m_pGroupNode && item->m_pGroupNode != node)
        item->m_pGroupNode->RemoveItem(item);
    item->m_bPlaced = true;
    node->AddItem(item);
}

// Goes by the item's own back pointer, so neither path nor site mode is needed. For an item in no
// group it just clears the flag.
void CSystemItems::Unplace(CVisibleItem* item)
{
    if (item->m_pGroupNode)
        item->m_pGroupNode->RemoveItem(item);
    item->m_bPlaced = false;
}

void CSystemItems::FireAdded(int kind, CTreeLeaf* node, IDevice* device, CVisibleItem* item)
{
    CDeviceGroup* group = node ? &node->Group() : nullptr;
    switch (kind) {
    case kItemContact:
        Notify([&](ISystemEvents* o) { o->OnContactAdded(group, device, item); });
        break;
    case kItemRelay:
        Notify([&](ISystemEvents* o) { o->OnRelayAdded(group, device, item); });
        break;
    default:
        Notify([&](ISystemEvents* o) { o->OnVideoInputAdded(group, device, item); });
    }
}

// Takes the next sort index of the device's path and grants the item to the users. The observers
// are told last, when the item is already owned, linked and placed.
CVisibleItem* CSystemItems::AddItem(int kind, IDevice* device, int number, const QString& name)
{
    if (kind < 0 || kind >= 3 || !device)
        return nullptr;
    CVisibleItem* item = CreateItem(kind, device, number, name, -1, true);
    device->Links().items[kind][number] = item;
    CTreeLeaf* node = FindOrCreateGroup(kind, device, m_host.SiteMode());
    Place(node, item);
    if (const ISystemFilter* filter = m_host.ActiveFilter())
        node->Group().matches = filter->ContainsNoCase(node->Group().name);
    FireAdded(kind, node, device, item);
    return item;
}

void CSystemItems::AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                                 int rights)
{
    AddVideoInputItem(device, number, name, checkFilter, user, rights);
}

// For a new input checkFilter is also the grant flag: created with false, it starts disabled, so
// Allows refuses it and it is returned owned and linked but in no group. A known input keeps its
// state.
CVideoInput* CSystemItems::AddVideoInputItem(IDevice* device, int number, const QString& name, bool checkFilter,
                                             IUser* user, int rights)
{
    if (!device)
        return nullptr;
    CVideoInput* input = CreateVideoInput(device, number, name, -1, checkFilter);
    // Takes ownership of an input that CreateVideoInput has just made; for a known one it changes
    // nothing.
    Enter(kItemVideoInput, input);
    device->Links().items[kItemVideoInput][number] = input;
    // Set after the general rights that CreateVideoInput gives, and before Allows, which asks this
    // user.
    if (user)
        user->SetRights(kItemVideoInput, *input, rights);
    // An input the user may not see stays out of the trees, and no one hears of it.
    if (!Allows(device, *input, user, kItemVideoInput))
        return input;
    CTreeLeaf* node = FindOrCreateGroup(kItemVideoInput, device, m_host.SiteMode());
    Place(node, input);
    if (const ISystemFilter* filter = m_host.ActiveFilter()) {
        node->Group().matches = filter->ContainsNoCase(node->Group().name);
        if (checkFilter) {
            // A match raises the device's flag, while a miss leaves it alone, as another input of
            // the device may have matched.
            input->SetMatches(filter->ContainsNoCase(name));
            if (input->Matches())
                device->Links().matches = true;
        }
    }
    FireAdded(kItemVideoInput, node, device, input);
    return input;
}

// The item stays owned and linked at its device, so the pointer the observers get is still valid.
void CSystemItems::RemoveItemFromGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode)
{
    if (!item)
        return;
    (void)FindGroup(kind, device, siteMode);
    // The group that holds the item is the one it leaves, whichever path the lookup takes.
    Unplace(item);
    Notify([&](ISystemEvents* o) { o->OnItemRemoved(kind, item); });
}

// Returns false if the item is already in that group or its sort index is taken there. No observer
// is told.
bool CSystemItems::AddItemToGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode)
{
    if (!item)
        return false;
    CTreeLeaf* node = FindOrCreateGroup(kind, device, siteMode);
    if (item->m_pGroupNode && item->m_pGroupNode != node)
        item->m_pGroupNode->RemoveItem(item);
    item->m_bPlaced = true;
    return node->AddItem(item);
}

// Announces a replacement without changing the maps or trees. The new item may be null, but one
// with the same device and number as the old is turned down, as is an old item this kind does not
// own.
bool CSystemItems::ReplaceItem(int kind, CVisibleItem* oldItem, CVisibleItem* newItem)
{
    if (!oldItem || kind < 0 || kind >= 3)
        return false;
    if (newItem && oldItem->DeviceText() == newItem->DeviceText() &&
        oldItem->CDeviceItem::GetNumber() == newItem->CDeviceItem::GetNumber())
        return false;
    bool found = false;
    for (const auto& [key, item] : m_kinds[kind].items)
        found = found || item.get() == oldItem;
    if (!found)
        return false;
    switch (kind) {
    case kItemContact:
        Notify([&](ISystemEvents* o) { o->OnContactReplaced(oldItem, newItem); });
        break;
    case kItemRelay:
        Notify([&](ISystemEvents* o) { o->OnRelayReplaced(oldItem, newItem); });
        break;
    default:
        Notify([&](ISystemEvents* o) { o->OnVideoInputReplaced(oldItem, newItem); });
    }
    return true;
}

bool CSystemItems::HasVideoInputOf(const QString& device, const std::function<bool(const CVideoInput&)>& accepts) const
{
    for (const auto& [key, item] : m_kinds[kItemVideoInput].items)
        if (item->DeviceText() == device && accepts(static_cast<const CVideoInput&>(*item)))
            return true;
    return false;
}

CGroupsTree* CSystemItems::GetGroupTree(int kind)
{
    return kind >= 0 && kind < 3 ? &m_kinds[kind].tree : nullptr;
}

// The group is created for each kind even if no item goes into it. Placing and reporting are
// separate loops, so that observers hearing of the first item find the others of that kind already
// placed.
void CSystemItems::AddDeviceToGroupTrees(IDevice* device, IUser* user, bool siteMode)
{
    if (!device)
        return;
    for (const int kind : {kItemVideoInput, kItemContact, kItemRelay}) {
        CTreeLeaf* node = FindOrCreateGroup(kind, device, siteMode);
        for (const auto& [number, item] : device->Links().items[kind])
            if (item && Allows(device, *item, user, kind))
                Place(node, item);
        for (const auto& [number, item] : device->Links().items[kind])
            if (item)
                FireAdded(kind, node, device, item);
    }
}

// The items stay owned and linked, so AddDeviceToGroupTrees can place them again.
void CSystemItems::RemoveDeviceFromGroupTrees(IDevice* device)
{
    if (!device)
        return;
    // Each item leaves the group that holds it, so no group keeps an item whose path lookup
    // would not find it.
    for (int kind = 0; kind < 3; ++kind)
        for (const auto& [key, item] : m_kinds[kind].items)
            if (item->DeviceText() == device->GetKey())
                Unplace(item.get());
}

void CSystemItems::RemoveDeviceItems(IDevice* device, int siteMode, bool quiet)
{
    if (!device)
        return;
    const QString key = device->GetKey();
    // The links hold plain pointers to the items destroyed below, so they are emptied first.
    for (auto& list : device->Links().items)
        list.clear();
    for (const int kind : {kItemVideoInput, kItemContact, kItemRelay}) {
        auto& items = m_kinds[kind].items;
        for (auto it = items.begin(); it != items.end();) {
            if (it->second->DeviceText() != key) {
                ++it;
                continue;
            }
            CVisibleItem* item = it->second.get();
            // Told while the item is alive and still in its group, so an observer can read both.
            if (!quiet)
                Notify([&](ISystemEvents* o) { o->OnItemRemoved(kind, item); });
            (void)siteMode;
            Unplace(item);
            it = items.erase(it);
        }
    }
}

// Swaps a video input's id for that of the device its source names, keeping the stream. Another
// type, an unknown input or a source that find does not know gives the id back unchanged.
CameraId& CSystemItems::ResolveCameraId(CameraId& out, const CameraId& id,
                                        const std::function<IDevice*(const QString&)>& find)
{
    if (id.GetType() == CameraId::typeVideo)
        if (CVisibleItem* item = FindItemById(kItemVideoInput, id)) {
            const QString source = QString::fromUtf16(item->GetDevice());
            if (IDevice* device = find(source)) {
                out = CameraId(device->GetKey(), item->GetNumber(), CameraId::typeVideo, id.GetStream());
                return out;
            }
        }
    out = id;
    return out;
}

// Sites take the first numbers and each kind counts on from there by itself: with 3 sites, the
// first video input and the first relay both get 4. Within a kind the numbers follow the tree, a
// node's items by sort index before its children. Contacts are numbered only when there is a
// keyboard device.
void CSystemItems::Renumber()
{
    m_bNumberVideoAndRelays = true;
    m_bNumberContacts = m_host.HasKeyboardDevice();
    for (Kind& kind : m_kinds)
        kind.counter = 0;
    int sites = 0;
    m_host.ForEachSite([&](ISite* site) { site->SetKpdNumber(++sites); });
    m_kinds[kItemVideoInput].counter = sites;
    m_kinds[kItemRelay].counter = sites;
    m_kinds[kItemContact].counter = sites;
    for (const int kind : {kItemVideoInput, kItemContact, kItemRelay}) {
        int& counter = m_kinds[kind].counter;
        const bool numbered = kind != kItemContact || m_bNumberContacts;
        CGroupsTree& tree = m_kinds[kind].tree;
        tree.Walk([&](CTreeLeaf& node) {
            if (&node != &tree)
                node.Group().numbered = true;
            // Just items in the tree get a number here. The counter stays at the last one given,
            // and NextKeyboardNumber goes on from it.
            if (numbered)
                for (auto& [index, item] : node.Group().items)
                    item->SetData(++counter);
            return true;
        });
    }
}

void CSystemItems::Clear()
{
    for (Kind& kind : m_kinds) {
        // Every item leaves its node before the map destroys it, because the node destructors run
        // later and read whatever items they still hold.
        for (auto& [key, item] : kind.items)
            Unplace(item.get());
        kind.items.clear();
        kind.tree.ClearChildren();
        kind.tree.Group().items.clear();
        kind.nextIndex.clear();
        kind.counter = 0;
    }
    m_bNumberVideoAndRelays = false;
    m_bNumberContacts = false;
}
