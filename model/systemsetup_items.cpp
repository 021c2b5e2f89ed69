// The system root's items, group trees, tree filter and synchronisation with recording
// managers and recorders.
#include <algorithm>

#include "common/trace.h"
#include "model/dvrsync.h"
#include "model/filterpause.h"
#include "model/observers.h"
#include "model/systemsetup.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"

namespace {

// The floor for ids made up here: users numbered lower do not influence the next id.
constexpr int kFirstSyncUserId = 1000;

// The account flags a recorder's entitlements control.
constexpr int kEntitlementFlags = 0x4 | 0x10 | 0x220 | 0x1840 | 0x80;

} // namespace

// One above the highest id in use, but at least 1000: users 1 and 7 give 1000, users 7 and 1004
// give 1005. Gaps are not filled and nothing is reserved, so two calls without an AddUser between
// them give the same id.
int CSystemSetup::NextUserId()
{
    int id = kFirstSyncUserId;
    for (const auto& [known, user] : m_users)
        id = std::max(id, known + 1);
    return id;
}

// Walks the live map, unlike ForEachObserver, so visit must not remove the user it is handed.
void CSystemSetup::ForEachUser(const std::function<void(IUser*)>& visit)
{
    for (auto& [id, user] : m_users)
        visit(user);
}

// Goes over a copy, so an observer may attach or detach while it is told. An observer detached
// during the round is still in the copy and still visited, so it must outlive the round.
void CSystemSetup::ForEachObserver(const std::function<void(ISystemEvents*)>& visit)
{
    const std::unordered_set<ISystemEvents*> observers = m_observers;
    for (ISystemEvents* observer : observers)
        visit(observer);
}

void CSystemSetup::ForEachSite(const std::function<void(ISite*)>& visit)
{
    for (auto& [key, site] : m_sites)
        visit(site.get());
}

// Nothing is filtered here: the list holds every entry of m_devices. As the pointers are copied,
// devices may be added or removed while a caller walks the list, but a removed one keeps its place
// in it.
std::vector<IDevice*> CSystemSetup::FilterDevices()
{
    std::vector<IDevice*> devices;
    devices.reserve(m_devices.size());
    for (auto& [key, device] : m_devices)
        devices.push_back(device);
    return devices;
}

// Makes the item without a filter pause; SyncVideoInputs and ApplySorvDevice follow the same call
// on the items with Enter.
CVideoInput* CSystemSetup::CreateVideoInput(IDevice* device, int number, const QString& name, int sortIndex,
                                            bool enabled)
{
    CSystemItems* items = Items();
    return items && device ? items->CreateVideoInput(device, number, name, sortIndex, enabled) : nullptr;
}

// When Items() yields nothing but m_pItems is set, the call is still passed on and its result
// dropped, so null does not prove that nothing was added.
CVideoInput* CSystemSetup::AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter,
                                         IUser* user, int rights)
{
    CFilterPause pause(m_pFilter.get());
    if (CSystemItems* items = Items())
        return items->AddVideoInputItem(device, number, name, checkFilter, user, rights);
    if (m_pItems)
        m_pItems->AddVideoInput(device, number, name, checkFilter, user, rights);
    return nullptr;
}

// Brings the device's inputs up to the records in two passes: the first creates the missing items,
// the second renames and sets up the ones recorded. Inputs without a record stay, unlike in
// ApplySorvDevice, which removes them.
void CSystemSetup::SyncVideoInputs(IDevice* device, const std::map<int, VideoInputRecord>& inputs)
{
    CSystemItems* items = Items();
    if (!items || !device)
        return;
    CFilterPause pause(m_pFilter.get());
    IUserProfile* profile = GetExistingUserSetup() ? GetExistingUserSetup()->GetCurrentProfile() : nullptr;
    // An empty result means the user chose no stream for this input, or there is no profile; the
    // callers then leave the stream as it is.
    const auto preferred = [&](int number) -> std::optional<int> {
        if (!profile)
            return std::nullopt;
        const PreferredStreamMap& streams = profile->GetPreferredStreams(false);
        const auto it = streams.find({device->GetKey(), number});
        return it == streams.end() ? std::nullopt : std::optional<int>(it->second);
    };
    // A reference into the device's own links, so what is stored below is at once part of the
    // device.
    auto& list = device->Links().items[kItemVideoInput];
    for (const auto& [number, record] : inputs) {
        // Tests for the number and not for the pointer: an entry holding null counts as known,
        // which is why the second pass checks for null.
        if (list.count(number))
            continue;
        const QString name = record.alternativeName.isEmpty() ? record.name : record.alternativeName;
        CVideoInput* input = items->CreateVideoInput(
            device, number, name, items->NextSortIndex(kItemVideoInput, device->GetGroupPath()), true);
        // The fields are filled in before Enter, so the item is complete when it is entered.
        input->m_bConfigured = true;
        if (const auto stream = preferred(number))
            input->m_nPreferredStream = *stream;
        items->Enter(kItemVideoInput, input);
        list[number] = input;
    }
    for (const auto& [number, record] : inputs) {
        const QString name = record.alternativeName.isEmpty() ? record.name : record.alternativeName;
        if (CVisibleItem* item = list[number])
            item->SetName(name);
        device->SetInputName(number, name);
        device->SetInputFlags(number, 0, true);
        // A value below 1 leaves the input's number as it was.
        if (record.value >= 1)
            device->SetInputNumber(number, record.value);
        if (const auto stream = preferred(number))
            device->SetPreferredStream(number, *stream);
    }
}

CVisibleItem* CSystemSetup::AddItem(int kind, IDevice* device, int number, const QString& name)
{
    CFilterPause pause(m_pFilter.get());
    CSystemItems* items = Items();
    return items ? items->AddItem(kind, device, number, name) : nullptr;
}

CVisibleItem* CSystemSetup::FindItem(int kind, const QString& device, int number)
{
    CSystemItems* items = Items();
    return items ? items->FindItem(kind, device, number) : nullptr;
}

CVisibleItem* CSystemSetup::FindItemById(int kind, const CameraId& id)
{
    CSystemItems* items = Items();
    return items ? items->FindItemById(kind, id) : nullptr;
}

void CSystemSetup::RemoveItemFromGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode)
{
    CFilterPause pause(m_pFilter.get());
    if (CSystemItems* items = Items())
        items->RemoveItemFromGroup(kind, device, item, siteMode);
}

// False covers a missing device and missing items as well as a refusal by the items themselves.
bool CSystemSetup::AddItemToGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode)
{
    CFilterPause pause(m_pFilter.get());
    CSystemItems* items = Items();
    return items && device && items->AddItemToGroup(kind, device, item, siteMode);
}

bool CSystemSetup::ReplaceItem(int kind, CVisibleItem* oldItem, CVisibleItem* newItem)
{
    CSystemItems* items = Items();
    return items && items->ReplaceItem(kind, oldItem, newItem);
}

bool CSystemSetup::HasVideoInputOf(const QString& device, const std::function<bool(const CVideoInput&)>& accepts)
{
    CSystemItems* items = Items();
    return items && items->HasVideoInputOf(device, accepts);
}

CGroupsTree* CSystemSetup::GetGroupTree(int kind)
{
    CSystemItems* items = Items();
    return items ? items->GetGroupTree(kind) : nullptr;
}

void CSystemSetup::AddDeviceToGroupTrees(IDevice* device, IUser* user, bool siteMode)
{
    CFilterPause pause(m_pFilter.get());
    if (CSystemItems* items = Items())
        items->AddDeviceToGroupTrees(device, user, siteMode);
}

void CSystemSetup::RemoveDeviceFromGroupTrees(IDevice* device)
{
    CFilterPause pause(m_pFilter.get());
    if (CSystemItems* items = Items())
        items->RemoveDeviceFromGroupTrees(device);
}

// The lambda lets the items look up devices by key through this root. Without items the id goes
// through unchanged, so the caller gets a filled out in both cases.
CameraId& CSystemSetup::ResolveCameraId(CameraId& out, const CameraId& id)
{
    if (CSystemItems* items = Items())
        return items->ResolveCameraId(out, id, [this](const QString& key) { return FindDevice(key); });
    out = id;
    return out;
}

void CSystemSetup::Renumber()
{
    if (CSystemItems* items = Items())
        items->Renumber();
}

bool CSystemSetup::SetFilterSource(ITreeFilterUI* source)
{
    CTreeFilter* filter = Filter();
    return filter && filter->SetFilterSource(source);
}

// Fails without a requester, or when the call fails and there is no device list at all. An empty
// list gives true but is not applied, so it does not remove the devices reached through the
// manager before.
bool CSystemSetup::SyncSorv(IDevice* requester, bool quiet)
{
    if (!requester)
        return false;
    if (!Sorv::SyncSorv(*this, *requester, m_pSorvDevices, m_sorvOptions) && !m_pSorvDevices)
        return false;
    if (m_pSorvDevices && !m_pSorvDevices->empty())
        ApplySorvDevices(requester, *m_pSorvDevices, SiteMode(), quiet);
    return true;
}

// Applies the manager's list as a whole. If it named A and B before and now names B and C, then C
// is added, B is updated and A is removed. The records are used up: the list is empty afterwards.
void CSystemSetup::ApplySorvDevices(IDevice* requester, Sorv::DeviceList& records, bool siteMode, bool quiet)
{
    CFilterPause pause(m_pFilter.get());
    const QString managerKey = requester->GetKey();
    std::unordered_set<QString> named;
    for (auto& record : records) {
        CUri url(record->url);
        // The same default ApplySorvDevice uses for a url without a scheme, so the name noted here
        // is built like the key it adds the device under.
        if (url.m_strScheme.isEmpty())
            url.m_strScheme = QStringLiteral("vorpp");
        named.insert(url.GetBaseUrl());
        ApplySorvDevice(requester, *record, siteMode, quiet);
    }
    records.clear();
    // A device the manager no longer names is no longer reached through it.
    std::list<IDevice*> managed;
    // Collected into a list of its own first, so the removals below do not disturb the search.
    FindDevicesOfManager(managerKey, managed);
    for (IDevice* device : managed)
        if (!named.count(device->GetKey()))
            RemoveDevice(device->GetKey(), siteMode, quiet);
}

// Finds the device's site and joins it. In site mode that is the requester's site; otherwise it is
// found by the device's group path, so the path must be set before this call. Without a site
// nothing changes.
void CSystemSetup::AttachToSite(IDevice* device, IDevice* requester, bool siteMode)
{
    ISite* site = nullptr;
    if (siteMode) {
        site = requester->GetSite();
    } else {
        const QString path = device->GetGroupPath();
        site = GetSite(path);
        // The bar is part of the comparison: site North takes North|Gate but not North2|Gate. If
        // several sites fit, the first in the order of m_sites is taken.
        for (auto it = m_sites.begin(); !site && it != m_sites.end(); ++it)
            if (path.startsWith(it->first + u'|'))
                site = it->second.get();
    }
    if (!site)
        return;
    // A CSystemSite also lists the device so that it can connect and release it; other sites are
    // just noted in the device.
    if (auto* own = dynamic_cast<CSystemSite*>(site))
        own->AddDevice(device);
    else
        device->SetSite(site);
    // Recorders and managers also get a group under the site's name in the trees of contacts,
    // relays and video inputs.
    if (device->IsRecorderOrWithoutInputs() || device->IsManager())
        if (CSystemItems* items = Items())
            for (const int kind : {kItemContact, kItemRelay, kItemVideoInput}) {
                // FindOrCreateGroup is given the device and no path, so the site's name stands in
                // as the device's path during the call. Without putting the saved copy back the
                // device would lose its place below the site.
                const QString saved = device->GetGroupPath();
                device->SetGroupPath(site->GetName());
                items->FindOrCreateGroup(kind, device, siteMode);
                device->SetGroupPath(saved);
            }
}

// Handles three cases: an unknown device is added and placed, a known one without a managing
// device is taken over by the requester, and one that has a managing device keeps its place and
// manager. In each case its cameras are then brought up to the record.
void CSystemSetup::ApplySorvDevice(IDevice* requester, Sorv::tagDeviceData& record, bool siteMode, bool quiet)
{
    CSystemItems* items = Items();
    CUri url(record.url);
    QString key = url.GetBaseUrl();
    IDevice* device = FindDevice(key);
    if (!device) {
        if (url.m_strScheme.isEmpty()) {
            url.m_strScheme = QStringLiteral("vorpp");
            key = url.GetBaseUrl();
            device = FindDevice(key);
        }
    }
    // Builds the path from the requester's path, the record's group and, for three device types,
    // the device's own level: HQ, Gate and a type 784 device named Cam7 give HQ|Gate|Cam7, other
    // types HQ|Gate. An unnamed device uses scheme and authority as its level, so the name must be
    // set before this runs.
    const auto placeIn = [&](IDevice* d) {
        QString path = requester->GetGroupPath();
        const auto append = [&](const QString& level) {
            // Skipping empty levels keeps doubled or trailing bars out of the path.
            if (level.isEmpty())
                return;
            if (!path.isEmpty())
                path += u'|';
            path += level;
        };
        append(record.group);
        const int type = d->GetTypeCode();
        if (type == 78 || type == 118 || type == 784) {
            const CUri& address = d->GetAddressRecord();
            append(!d->GetName().isEmpty() ? d->GetName()
                                           : address.m_strScheme + QStringLiteral("://") + address.m_strAuthority);
        }
        d->SetGroupPath(path);
        AttachToSite(d, requester, siteMode);
    };
    if (device) {
        if (!device->HasManagingDevice()) {
            // The old items go while the device still has its old group path; the cameras are made
            // anew below.
            if (items)
                items->RemoveDeviceItems(device, siteMode, quiet);
            device->SetManagingDevice(requester->GetKey());
            placeIn(device);
        }
    } else {
        IDeviceLayer* layer = GetDeviceLayer();
        const int type = layer ? layer->TypeCodeOfName(record.type) : 0;
        device = AddManagedDevice(url, record.id, record.name, record.mac, type, requester);
        if (!device)
            return;
        // The record's name is a fallback, and it has to be in place before placeIn, which may use
        // it as a path level.
        if (device->GetName().isEmpty())
            device->SetName(record.name);
        for (const Sorv::tagCameraEntry& camera : record.cameras)
            device->Links().cameras[camera.id] = camera.configured != 0;
        placeIn(device);
        // Announced last, when the device has its name, cameras, path and site.
        if (layer && !quiet)
            layer->AnnounceDevice(device);
    }
    if (!items)
        return;
    // Cameras: the device's inputs become exactly the cameras the record names.
    auto& inputs = device->Links().items[kItemVideoInput];
    std::map<int, CVisibleItem*> kept;
    for (const Sorv::tagCameraEntry& camera : record.cameras) {
        // A known camera lends its sort index to the new item, so repeating the synchronisation
        // does not reorder the cameras.
        CVisibleItem* known = items->FindItem(kItemVideoInput, device->GetKey(), camera.id);
        const int sortIndex =
            known ? known->GetSortIndex() : items->NextSortIndex(kItemVideoInput, device->GetGroupPath());
        CVideoInput* input = items->CreateVideoInput(device, camera.id, camera.name, sortIndex, true);
        input->SetName(camera.name);
        input->m_bConfigured = camera.configured != 0;
        // A camera without a controller gets two empty strings, which wipes one noted earlier.
        const std::pair<QString, QString> controller = camera.controller.value_or(std::pair<QString, QString>());
        input->m_strControllerModel = controller.first;
        input->m_strControllerConfiguration = controller.second;
        device->Links().controllers[camera.id] = controller;
        device->Links().cameras[camera.id] = camera.configured != 0;
        // Coder 1 leaves the preferred stream as the item was created with it.
        if (camera.coder != 1)
            input->m_nPreferredStream = 2;
        items->Enter(kItemVideoInput, input);
        kept[camera.id] = input;
    }
    // Observers hear of a vanished camera before RemoveItem, while the pointer they get is still
    // good. The old map is needed for this comparison and is replaced only after it.
    for (const auto& [number, known] : inputs)
        if (CVisibleItem* gone = known; gone && !kept.count(number)) {
            if (!quiet)
                ForEachObserver([&](ISystemEvents* o) { o->OnItemRemoved(kItemVideoInput, gone); });
            items->RemoveItem(kItemVideoInput, gone);
        }
    inputs = kept;
    record.cameras.clear();
    for (const int kind : {kItemContact, kItemRelay}) {
        // Contacts and relays come from the names the device holds, not from the record, and none
        // are removed here.
        for (const auto& [number, name] : device->Links().itemNames[kind]) {
            CVisibleItem* item = items->CreateItem(kind, device, number, name, -1, true);
            item->SetName(name);
            device->Links().items[kind][number] = item;
        }
    }
    // A quiet call leaves the group trees alone, so a caller that asks for quiet has to fill them
    // itself.
    if (!quiet)
        items->AddDeviceToGroupTrees(device, GetUserSetup()->GetCurrentUser(), siteMode);
}

// Copies the recorder's inputs and the rights of the user named in the device's address into the
// model. False means there is no device or no user, or that a family A recorder gave no
// entitlements; in that last case the reduced rights have been stored all the same.
bool CSystemSetup::SyncDVR(IConnectedDevice& connection)
{
    IDevice* device = connection.ModelDevice();
    if (!device)
        return false;
    const bool familyA = connection.IsFamilyA();
    int userNumber = connection.RecorderUserNumber();
    // The number is asked for only while it is unknown. A failed, unreadable or negative answer
    // leaves it at -1, and then no entitlements are requested.
    if (familyA && userNumber == -1)
        if (auto answer = connection.VXLCommand(QStringLiteral("ZP-REMOTE-USER-NUMBER"), QString());
            answer && answer->ReturnCode() == 1)
            if (const auto value = answer->ValueAtKey(QStringLiteral("userNumber"))) {
                bool ok = false;
                const int number = value->toInt(&ok);
                if (ok && number >= 0)
                    userNumber = number;
            }
    const CUri& address = device->GetAddressRecord();
    IUser* user = FindUserByName(address.m_strUser);
    if (!user)
        user = AddUser(NextUserId(), address.m_strUser, address.m_strPassword, -1);
    if (!user)
        return false;
    int flags = user->GetFlags();
    std::unique_ptr<IVXLResponse> entitlements;
    // The recorder is never asked about user -1; without its answer the user gets nothing the
    // recorder would have to grant, until a later synchronisation reads it.
    if (familyA && userNumber >= 0) {
        entitlements = connection.VXLCommand(QStringLiteral("config"),
                                             QStringLiteral("User.Users(%1).Entitlements").arg(userNumber));
        // Dropping a failed answer lets the code below take a non-null pointer as a usable one.
        if (entitlements && entitlements->ReturnCode() != 1)
            entitlements.reset();
    }
    const bool granted = !familyA || entitlements;
    // A missing key counts as no, so rights built with this need an explicit True.
    const auto isTrue = [&](const QString& key) {
        const auto value = entitlements ? entitlements->ValueAtKey(key) : std::nullopt;
        return value && *value == u"True";
    };
    const QString prefix = QStringLiteral("User.Users(%1).Entitlements").arg(userNumber);
    if (familyA && entitlements) {
        // Together these bits are kEntitlementFlags. A new row needs its bits there too, or a
        // recorder that does not answer would leave them set.
        static const std::pair<const char*, int> kFlags[] = {
            {".Configuration", 0x4}, {".Playback", 0x10}, {".Export", 0x220}, {".Delete", 0x1840}, {".ViewText", 0x80},
        };
        // Here a missing key changes nothing; bits go only when the recorder gives a value other
        // than True. With flags 0x234, a False for Export leaves 0x14.
        for (const auto& [key, bits] : kFlags)
            if (const auto value = entitlements->ValueAtKey(prefix + QLatin1String(key)); value && *value != u"True")
                flags &= ~bits;
    } else if (familyA) {
        flags &= ~kEntitlementFlags;
    }
    user->SetFlags(flags);
    {
        // Covers the inputs only: the pause has ended when the observers are told below.
        CFilterPause pause(m_pFilter.get());
        int count = device->GetVideoInputCount();
        if (count == 0)
            count = std::max(0, connection.ProxyVideoInputCount());
        // The reservation only grows, so a recorder that reports fewer inputs for a while does not
        // shrink it.
        device->Links().reservedInputs = std::max(device->Links().reservedInputs, count);
        for (int n = 1; n <= count; ++n) {
            // Other families keep -1; family A starts from 0 and collects what is granted. Inputs
            // count from 1 and the recorder's keys from 0, so input 1 reads VideoInput(0).
            int rights = -1;
            if (familyA) {
                rights = 0;
                if (isTrue(prefix + QStringLiteral(".VideoInput(%1).Position").arg(n - 1)))
                    rights |= kRightPosition;
                if (isTrue(prefix + QStringLiteral(".VideoInput(%1).Control").arg(n - 1)))
                    rights |= kRightControl;
                if (isTrue(prefix + QStringLiteral(".VideoInput(%1).View").arg(n - 1)))
                    rights |= kRightView;
            }
            // A known input gets its rights directly, while a new one takes them along as it is
            // added.
            if (CVisibleItem* item = FindItem(kItemVideoInput, device->GetKey(), n))
                user->SetRights(kItemVideoInput, *item, rights);
            else
                AddVideoInput(device, n, QString(), true, user, rights);
            device->SetInputNumber(n, 0);
        }
        if (familyA && count > 0) {
            QString keys;
            // One request asks for all inputs: two inputs send
            // Device.VideoInput(0).IsConnected&Device.VideoInput(1).IsConnected&. An input missing
            // from the answer keeps its earlier state.
            for (int n = 0; n < count; ++n)
                keys += QStringLiteral("Device.VideoInput(%1).IsConnected&").arg(n);
            if (auto answer = connection.VXLCommand(QStringLiteral("config"), keys);
                answer && answer->ReturnCode() == 1)
                for (int n = 0; n < count; ++n)
                    if (const auto value =
                            answer->ValueAtKey(QStringLiteral("Device.VideoInput(%1).IsConnected").arg(n)))
                        device->Links().connected[n + 1] = *value == u"True";
        }
    }
    for (int n = 1; n <= device->GetContactCount(); ++n)
        user->SetRights(kItemContact, CDeviceItem(device->GetKey(), static_cast<ULONG>(n), 0), -1);
    for (int n = 1; n <= device->GetRelayCount(); ++n) {
        // Family A yields -1 or 1 by the recorder's answer and 0 without one; other families get
        // -1.
        int rights = -1;
        if (familyA && entitlements)
            rights = isTrue(prefix + QStringLiteral(".RelayOutput(%1).Control").arg(n - 1)) ? -1 : 1;
        else if (familyA)
            rights = 0;
        user->SetRights(kItemRelay, CDeviceItem(device->GetKey(), static_cast<ULONG>(n), 0), rights);
    }
    // Told once, after flags and rights are complete, and also when the entitlements could not be
    // read.
    NotifyObservers(m_observers, &ISystemEvents::OnUserRightsChanged);
    return granted;
}
