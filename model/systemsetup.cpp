/*
 * Holds the root of the model: it owns the users, devices and sites, keeps the item set, and
 * answers lookups over them. A device enters through AddDevice, which files it under its base URL
 * and in side indexes, and leaves through RemoveDevice, which takes back its items, site
 * membership and index entries before deleting it. The first/next methods keep one cursor per map,
 * and the removal methods move it off an erased entry. The user setup, the user profile and the
 * device layer are reached through global getters, and the code copes with a missing layer. One
 * instance exists, made on first request and ended by DestroySystemSetup.
 */
#include "model/systemsetup.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include "common/trace.h"
#include "model/filterpause.h"
#include "model/modelstore.h"
#include "model/observers.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "platform/com/unknwn.h"

namespace {

// Set by GetSystemSetupObject on first use and nulled by DestroySystemSetup;
// GetExistingSystemSetup hands it out as it is, so it may answer null.
CSystemSetup* g_pSystemSetup = nullptr;

constexpr int kServiceUserId = 16;
constexpr int kMaxSites = 8000;

// Compares every unit of the longer text, so the time taken tells nothing about where the
// texts differ.
bool PasswordsMatch(const QString& stored, const QString& given)
{
    const qsizetype n = std::max(stored.size(), given.size());
    // The lengths have to count on their own: the shorter text is padded with zeros below, so a
    // text ending in zero units would otherwise equal one without them.
    unsigned diff = stored.size() == given.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = i < stored.size() ? stored[i].unicode() : 0;
        const char16_t b = i < given.size() ? given[i].unicode() : 0;
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0;
}

// Cuts at the last colon: "cam:80" gives "cam", and a text without a colon comes back whole.
QString HostOf(const QString& authority)
{
    const qsizetype colon = authority.lastIndexOf(u':');
    return colon < 0 ? authority : authority.left(colon);
}

// Shows the busy cursor while the settings are written, when there is a screen to show it on.
class CWaitCursor {
public:
    // The cast gives null both for a missing application object and for one without a GUI, so a
    // console process leaves the cursor alone.
    CWaitCursor() : m_bShown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (m_bShown)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~CWaitCursor()
    {
        if (m_bShown)
            QGuiApplication::restoreOverrideCursor();
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    // Fixed at construction, so the destructor restores the cursor exactly when this object has
    // set it; Qt keeps override cursors on a stack, and an extra restore would take away someone
    // else's.
    bool m_bShown;
};

// Reads one camera's stored name from its device's section.
class CCameraNameLoader : public CSystemObject {
public:
    // The item's device text serves as the section path, so a name can be read even when no device
    // object exists for the item.
    CCameraNameLoader(IAttributeStore* store, const CDeviceItem& item)
        : CSystemObject(store, item.DeviceText(), item.DeviceText()), m_nNumber(static_cast<int>(item.GetNumber()))
    {
    }
    void Save() override {}
    // Input 3 is read from the key "VideoInput(3).Name".
    bool Read(QString& name) const { return GetValue(FormatVideoInputKey(m_nNumber) + QStringLiteral(".Name"), name); }

private:
    int m_nNumber;
};

} // namespace

// The upgrade flag is true while the stored settings are older than the program's. Adding devices,
// logging on and saving the users depend on it, and it stays set until Save has written
// everything.
CSystemSetup::CSystemSetup()
    : m_pStore(GetModelStore()), m_application(m_pStore), m_wallLayout(m_pStore),
      m_bUpgrade(m_application.IsSettingsOlder())
{
    // A cursor at the end means that no walk is under way: the next methods test for it and answer
    // null instead of stepping beyond the map.
    m_userCursor = m_users.end();
    m_deviceCursor = m_devices.end();
    m_siteCursor = m_sites.end();
    SetViewDeviceSource(this);
    // The items keep a reference to this object as their host and ask it for users, observers,
    // sites and the active filter, so they must not outlive it.
    m_pItems = std::make_unique<CSystemItems>(*this);
    m_pFilter = std::make_unique<CTreeFilter>(*this);
}

CSystemSetup::~CSystemSetup()
{
    // Another source may have been registered since the constructor ran; only this object's own
    // registration is withdrawn.
    if (GetViewDeviceSource() == this)
        SetViewDeviceSource(nullptr);
    // The store goes after Clear, because devices were created with a pointer to it and an active
    // site still saves while it ends.
    Clear();
    DeleteModelStore();
    m_pStore = nullptr;
    if (m_pHeldInterface)
        m_pHeldInterface->Release();
}

// Empties the model in order of dependency: the filter and the current user first, then the active
// sites are released, then users, items and devices go, and the site objects last. The maps and
// indexes end empty and the object itself stays, so it can be called before the destructor calls
// it again.
void CSystemSetup::Clear()
{
    if (m_pFilter)
        m_pFilter->Stop();
    // The user setup refers to the current user by pointer, so it has to let go before the users
    // are deleted below. Without a setup there is nothing to clear.
    if (IUserSetup* setup = GetExistingUserSetup())
        setup->ClearCurrentUser();
    // The active site saves and takes out its devices when it ends: that has to happen while
    // they exist.
    for (auto& [key, site] : m_sites)
        if (site && site->IsActive())
            site->Release();
    for (auto& [id, user] : m_users)
        delete user;
    m_users.clear();
    if (m_pItems)
        m_pItems->Clear();
    m_pSorvDevices.reset();
    // Each device drops its link to its site before it is deleted; the site objects themselves
    // still exist here and are destroyed further down.
    for (auto& [key, device] : m_devices) {
        device->ClearSite();
        delete device;
    }
    m_devices.clear();
    m_indexKeys.clear();
    m_byIdentifier.clear();
    m_byMac.clear();
    m_byAuthority.clear();
    m_byHost.clear();
    for (auto& [key, site] : m_sites)
        site.reset();
    m_sites.clear();
    // The cursors may have stood on entries that are now erased, so they return to the end.
    m_userCursor = m_users.end();
    m_deviceCursor = m_devices.end();
    m_siteCursor = m_sites.end();
    m_bFlagA = false;
    m_bFlagB = false;
}

void CSystemSetup::Save(int)
{
    if (IsReadOnly())
        return;
    CWaitCursor wait;
    // Lives until the method returns and so spans all the writes below.
    CAttributeStoreUpdate update(m_pStore);
    m_application.Save();
    GetUserSetup()->Save(m_bUpgrade);
    m_wallLayout.Save();
    // Devices that belong to a site are left out here, since the site saves its own.
    for (auto& [key, device] : m_devices)
        if (!device->HasSite())
            device->Save();
    // Cleared last, because the user setup is given the flag above. A read-only system returns
    // before this point and keeps it set.
    m_bUpgrade = false;
}

// The map takes over the new user: RemoveUser and Clear delete what it holds, so callers must not
// delete the pointer they get.
IUser* CSystemSetup::AddUser(int id, const QString& name, const QString& password, int flags)
{
    IUser* user = new CSystemUser(id, name, password, flags, this);
    m_users.emplace(id, user);
    return user;
}

IUser* CSystemSetup::GetUser(int id)
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : it->second;
}

// Scans the users in map order and compares names exactly, case included; when two share a name,
// the first one is found.
IUser* CSystemSetup::FindUserByName(const QString& name)
{
    for (auto& [id, user] : m_users)
        if (user->GetName() == name)
            return user;
    return nullptr;
}

bool CSystemSetup::LogOn(const QString& name, const QString& password)
{
    IUser* user = FindUserByName(name);
    // An empty password never logs anyone on: the accounts without one (the built-in local
    // user) are made current by the start-up itself.
    if (!user || password.isEmpty() || !PasswordsMatch(user->GetPassword(), password))
        return false;
    // A matching password alone is not enough: the user also needs HasFlag10 or the playback
    // right. The refusal is the same plain false as for an unknown name, so the caller cannot tell
    // the cases apart.
    if (!user->HasFlag10() && !user->HasPlaybackRight())
        return false;
    GetUserSetup()->SetCurrentUser(user, m_bUpgrade);
    return true;
}

void CSystemSetup::RemoveUser(int id)
{
    const auto [first, last] = m_users.equal_range(id);
    IUserSetup* setup = GetExistingUserSetup();
    for (auto it = first; it != last; ++it) {
        // The user setup must not keep pointing at a deleted user.
        if (setup)
            setup->ForgetUser(it->second);
        delete it->second;
    }
    // The cursor moves to the entry behind the erased range and so does not stay on a deleted
    // user. For an unknown id the range is empty, yet the cursor still moves, to the place that id
    // would have.
    m_userCursor = m_users.erase(first, last);
}

// The walk has a single cursor shared by all callers, so a second walk started inside the first
// moves it away. Loops within this class go over the map directly for that reason and leave the
// cursor alone.
IUser* CSystemSetup::GetFirstUser()
{
    m_userCursor = m_users.begin();
    return m_userCursor == m_users.end() ? nullptr : m_userCursor->second;
}

IUser* CSystemSetup::GetNextUser()
{
    if (m_userCursor != m_users.end())
        ++m_userCursor;
    return m_userCursor == m_users.end() ? nullptr : m_userCursor->second;
}

IDevice* CSystemSetup::FindDevice(const QString& key)
{
    const auto it = m_devices.find(key);
    return it == m_devices.end() ? nullptr : it->second;
}

// Entries under one text are ordered by the serial given at adding, so the first entry is the
// device that was added earliest. FindDeviceByHost chooses in the same way.
IDevice* CSystemSetup::FindDeviceByAuthority(const QString& authority)
{
    const auto it = m_byAuthority.constFind(authority);
    return it == m_byAuthority.cend() || it->empty() ? nullptr : it->begin()->second;
}

IDevice* CSystemSetup::FindDeviceByHost(const QString& host)
{
    const auto it = m_byHost.constFind(host);
    return it == m_byHost.cend() || it->empty() ? nullptr : it->begin()->second;
}

IDevice* CSystemSetup::GetFirstDevice()
{
    m_deviceCursor = m_devices.begin();
    return m_deviceCursor == m_devices.end() ? nullptr : m_deviceCursor->second;
}

IDevice* CSystemSetup::GetNextDevice()
{
    if (m_deviceCursor != m_devices.end())
        ++m_deviceCursor;
    return m_deviceCursor == m_devices.end() ? nullptr : m_deviceCursor->second;
}

// Appends in order of adding and does not empty the list first, which lets FindDevicesByAddress
// add further matches to the same list.
std::vector<IDevice*>& CSystemSetup::FindDevicesByMac(std::vector<IDevice*>& out, const QString& mac)
{
    if (const auto it = m_byMac.constFind(mac); it != m_byMac.cend())
        for (const auto& [serial, device] : *it)
            out.push_back(device);
    return out;
}

// Reads the address as a MAC, as a host and as a full authority in turn. A device that matches in
// two ways is listed twice: one added with the authority "cam" has the host "cam" as well, so
// "cam" finds it both times.
std::vector<IDevice*>& CSystemSetup::FindDevicesByAddress(std::vector<IDevice*>& out, const QString& address)
{
    FindDevicesByMac(out, address);
    if (IDevice* device = FindDeviceByHost(address))
        out.push_back(device);
    if (IDevice* device = FindDeviceByAuthority(address))
        out.push_back(device);
    return out;
}

// Here the device added last is taken, unlike the authority and host lookups, which take the
// earliest. An unknown identifier is returned unchanged, so the result is a device key only if a
// device was found.
QString CSystemSetup::GetDeviceKeyByIdentifier(const QString& identifier)
{
    const auto it = m_byIdentifier.constFind(identifier);
    return it == m_byIdentifier.cend() || it->empty() ? identifier : it->rbegin()->second->GetKey();
}

IDevice* CSystemSetup::AddManagedDevice(const CUri& url, const QString& identifier, const QString& name,
                                        const QString& mac, int typeCode, IDevice* manager)
{
    // This can return a device that was registered before; the manager link and the key
    // replacement below then apply to that one too. A null manager leaves an existing link as it
    // is.
    IDevice* device = AddDevice(url, identifier, name, mac, typeCode);
    if (!device)
        return nullptr;
    if (manager)
        device->SetManagingDevice(manager->GetKey());
    // Settings from before the upgrade may still name the device by its legacy key, so the new key
    // is put in its place for every user.
    if (m_bUpgrade) {
        IUserSetup* setup = GetUserSetup();
        for (auto& [id, user] : m_users)
            setup->ReplaceDeviceKey(user, device->GetLegacyKey(), device->GetKey());
    }
    return device;
}

IDevice* CSystemSetup::AddChildDevice(const CUri& url, const QString& name, IDevice* parent)
{
    if (!parent)
        return nullptr;
    // A device already registered under this URL comes back untouched: its parent, name and keys
    // stay as they were.
    if (IDevice* known = FindDevice(url.GetBaseUrl()))
        return known;
    // The type is the device's own to report once it is connected.
    IDevice* device = AddDevice(url, QString(), name, QString(), 0);
    if (!device)
        return nullptr;
    device->SetParent(parent);
    // The profiles of older settings know a stream by the key it had then.
    if (GetRetargetFlag()) {
        IUserSetup* setup = GetUserSetup();
        for (auto& [id, user] : m_users)
            setup->ReplaceDeviceKey(user, device->GetLegacyKey(), device->GetKey());
    }
    return device;
}

// Reads the key from the device, so the pointer must still be valid; a device whose key is not
// registered is ignored. Records numbered 0 or below are dropped before the inputs are
// synchronised: numbers 0, 1 and 2 leave 1 and 2.
void CSystemSetup::AdoptDiscoveredDevice(IDevice* device, const std::map<int, VideoInputRecord>& cameras)
{
    if (!device || !m_devices.count(device->GetKey()))
        return;
    std::map<int, VideoInputRecord> inputs;
    for (const auto& [number, camera] : cameras)
        if (number >= 1) // items count from 1
            inputs.emplace(number, camera);
    SyncVideoInputs(device, inputs);
}

// Answers the device registered under the base URL, in which case the other arguments are ignored,
// or makes a new one. The device layer is asked first; a plain CModelDevice stands in when there
// is no layer or it makes nothing.
IDevice* CSystemSetup::AddDevice(CUri url, const QString& identifier, const QString& name, const QString& mac,
                                 int typeCode)
{
    // An IP device whose URL names no user gets a default name chosen by its type. This comes
    // before the key is taken, so the lookup, the new device and the indexes all work from the
    // same URL.
    if (IsIpDeviceType(typeCode) && url.m_strUser.isEmpty())
        url.m_strUser = IsRecordingManagerType(typeCode) ? QStringLiteral("srvadmin") : QStringLiteral("user");
    const QString key = url.GetBaseUrl();
    if (IDevice* known = FindDevice(key))
        return known;
    IDevice* device = nullptr;
    {
        // The block ends the pause once the device is created and in the map; the indexes are
        // filled after it.
        CFilterPause pause(m_pFilter.get());
        if (IDeviceLayer* layer = GetDeviceLayer())
            device = layer->CreateDevice(m_pStore, url, identifier, name, mac, typeCode, m_bUpgrade);
        if (!device)
            device = new CModelDevice(m_pStore, url, identifier, name, mac, typeCode);
        m_devices.emplace(key, device);
    }
    AddToIndexes(device, url);
    return device;
}

// Files the device under its identifier, MAC, authority and host, and remembers the texts used.
// RemoveFromIndexes works from that record, so it finds the right entries even if the device
// reports another identifier or MAC by then.
void CSystemSetup::AddToIndexes(IDevice* device, const CUri& url)
{
    IndexKeys keys;
    // Serials only rise, so within one index entry they give the order in which devices were
    // added.
    keys.serial = m_nNextSerial++;
    keys.identifier = device->GetIdentifier();
    keys.mac = device->GetMacAddress();
    keys.authority = url.m_strAuthority;
    keys.host = HostOf(keys.authority);
    // Devices without an identifier stay out of this index, so looking up an empty identifier does
    // not lead to one of them.
    if (!keys.identifier.isEmpty())
        m_byIdentifier[keys.identifier].emplace(keys.serial, device);
    m_byMac[keys.mac].emplace(keys.serial, device);
    m_byAuthority[keys.authority].emplace(keys.serial, device);
    m_byHost[keys.host].emplace(keys.serial, device);
    // Comes last, since it moves the texts out of the local record.
    m_indexKeys[device] = std::move(keys);
}

void CSystemSetup::RemoveFromIndexes(IDevice* device)
{
    const auto it = m_indexKeys.find(device);
    if (it == m_indexKeys.end())
        return;
    const IndexKeys& keys = it->second;
    // Only this device's entries go: another device under the same text stays found (the next
    // earliest one for authority and host).
    auto erase = [&](Index& index, const QString& text) {
        const auto entries = index.find(text);
        if (entries == index.end())
            return;
        entries->erase(keys.serial);
        // Emptied entries go too, so the index keeps no texts that no device uses.
        if (entries->empty())
            index.erase(entries);
    };
    if (!keys.identifier.isEmpty())
        erase(m_byIdentifier, keys.identifier);
    erase(m_byMac, keys.mac);
    erase(m_byAuthority, keys.authority);
    erase(m_byHost, keys.host);
    // Erased only now, because the keys used above are a reference into this entry.
    m_indexKeys.erase(it);
}

// Without a device layer the type is 0, the same value AddChildDevice passes for a type not yet
// known.
IDevice* CSystemSetup::AddDeviceByTypeName(const CUri& url, const QString& identifier, const QString& name,
                                           const QString& mac, const QString& typeName)
{
    IDeviceLayer* layer = GetDeviceLayer();
    return AddDevice(url, identifier, name, mac, layer ? layer->TypeCodeOfName(typeName) : 0);
}

// Deletes the device and returns the one the cursor then stands on, so a caller can remove devices
// during a walk: with A, B and C registered and the cursor on B, removing B returns C. Removing A
// instead returns B, as the cursor has not moved. For an unknown key the cursor advances by one
// and that device is returned.
IDevice* CSystemSetup::RemoveDevice(const QString& key, int groupPathMode, bool quiet)
{
    const auto it = m_devices.find(key);
    if (it == m_devices.end())
        return GetNextDevice();
    IDevice* device = it->second;
    {
        CFilterPause pause(m_pFilter.get());
        if (IDeviceLayer* layer = GetDeviceLayer())
            layer->ForgetDevice(key);
        // From here on the order matters: items, site, indexes and child links are all undone
        // while the device still exists, and the delete comes last.
        ISite* site = device->GetSite();
        if (m_pItems)
            m_pItems->RemoveDeviceItems(device, groupPathMode, quiet);
        if (site)
            site->RemoveDevice(key);
        RemoveFromIndexes(device);
        // No device is left reached through one that is gone.
        for (auto& [childKey, child] : m_devices)
            if (child->GetParent() == device)
                child->SetParent(nullptr);
        // Erasing invalidates just the iterator of the removed entry, so the cursor has to step
        // off it beforehand.
        if (m_deviceCursor == it)
            ++m_deviceCursor;
        m_devices.erase(it);
        delete device;
    }
    return m_deviceCursor == m_devices.end() ? nullptr : m_deviceCursor->second;
}

void CSystemSetup::FindDevicesOfManager(const QString& managerKey, std::list<IDevice*>& out)
{
    for (auto& [key, device] : m_devices)
        if (device->HasManagingDevice() && device->GetManagingDeviceKey() == managerKey)
            out.push_back(device);
}

// Null stands both for an unknown key and for a device that has no manager or a different one.
IDevice* CSystemSetup::FindManagedDevice(const QString& key, const QString& managerKey)
{
    IDevice* device = FindDevice(key);
    return device && device->HasManagingDevice() && device->GetManagingDeviceKey() == managerKey ? device : nullptr;
}

// Joins each manager to a recording manager device whose identifier starts with the manager's
// prefix: the prefix "AB" takes the identifier "AB17". Managers without a prefix are passed over,
// and if two share one, the later in map order counts. The rights of the users are synchronised
// after the links are set.
void CSystemSetup::LinkRecordersToManagers()
{
    std::map<QString, QString, OrdinalLess> managers; // prefix to manager key
    for (auto& [key, device] : m_devices)
        if (device->IsManager() && !device->GetManagerPrefix().isEmpty())
            managers[device->GetManagerPrefix()] = key;
    for (const auto& [prefix, managerKey] : managers) {
        for (auto& [key, device] : m_devices) {
            if (IsRecordingManagerType(device->GetTypeCode()) && device->GetIdentifier().startsWith(prefix)) {
                device->SetManagingDevice(managerKey);
                // Only the first matching device in map order is linked for a prefix.
                break;
            }
        }
    }
    for (auto& [id, user] : m_users)
        user->SyncRights();
}

// Type 0 counts as a source, as it is what a child device carries until its real type is known. IP
// devices count unless they are recording managers or encoders only; recorder family and recording
// server types count without further conditions.
bool CSystemSetup::IsVideoSource(const IDevice& device) const
{
    const int type = device.GetTypeCode();
    return type == 0 || (IsIpDeviceType(type) && !IsRecordingManagerType(type) && !device.IsEncoderOnly()) ||
           IsRecorderFamilyType(type) || IsRecordingServerType(type);
}

// Contacts and relays are judged by the items present, video inputs by the devices: a suitable
// device is enough, even if none of its inputs has been added yet.
bool CSystemSetup::HasItems(int kind)
{
    switch (kind) {
    case kItemContact:
    case kItemRelay:
        return GetItemCount(kind) > 0;
    case kItemVideoInput:
        // The question changes state here, because manager links and user rights are brought up to
        // date before the devices are examined.
        LinkRecordersToManagers();
        for (auto& [key, device] : m_devices)
            if (IsVideoSource(*device))
                return true;
        return false;
    default:
        return false;
    }
}

int CSystemSetup::CountItemsOfDevice(int kind, const QString& device)
{
    return m_pItems ? m_pItems->CountItemsOfDevice(kind, device) : 0;
}

void CSystemSetup::MoveRightsForAllUsers(int kind, const QString& oldDevice, const QString& newDevice, int number)
{
    for (auto& [id, user] : m_users)
        user->MoveRights(kind, oldDevice, newDevice, number);
}

// Asks the sites by device key and does not use the link stored in the device.
ISite* CSystemSetup::FindSiteOfDevice(const IDevice* device)
{
    if (!device)
        return nullptr;
    for (auto& [key, site] : m_sites)
        if (site->HasDevice(device->GetKey()))
            return site.get();
    return nullptr;
}

ISite* CSystemSetup::GetSite(const QString& key)
{
    const auto it = m_sites.find(key);
    return it == m_sites.end() ? nullptr : it->second.get();
}

ISite* CSystemSetup::GetFirstSite()
{
    m_siteCursor = m_sites.begin();
    return m_siteCursor == m_sites.end() ? nullptr : m_siteCursor->second.get();
}

ISite* CSystemSetup::GetNextSite()
{
    if (m_siteCursor != m_sites.end())
        ++m_siteCursor;
    return m_siteCursor == m_sites.end() ? nullptr : m_siteCursor->second.get();
}

ISite* CSystemSetup::GetOrCreateSite(const QString& key, bool flag)
{
    if (m_sites.size() > static_cast<std::size_t>(kMaxSites))
        return nullptr;
    if (ISite* site = GetSite(key))
        return site;
    // The map becomes the owner of what the factory makes. Without a factory, or when it makes
    // nothing, null is returned and no empty entry is left behind.
    ISite* site = m_pSiteFactory ? m_pSiteFactory->CreateSite(key, flag) : nullptr;
    if (site)
        m_sites.emplace(key, std::unique_ptr<ISite>(site));
    return site;
}

void CSystemSetup::RemoveSite(const QString& key)
{
    const auto it = m_sites.find(key);
    if (it == m_sites.end())
        return;
    // The local pointer keeps the site alive after its entry is gone, so its devices can still be
    // listed. It is declared before the filter pause, so the pause ends first and the site is
    // destroyed after it.
    std::unique_ptr<ISite> site = std::move(it->second);
    if (m_siteCursor == it)
        ++m_siteCursor;
    m_sites.erase(it);
    CFilterPause pause(m_pFilter.get());
    // A device that has since been linked to another site keeps that link.
    for (IDevice* device = site->GetFirstDevice(); device; device = site->GetNextDevice())
        if (device->GetSite() == site.get())
            device->ClearSite();
}

int CSystemSetup::LogOff(int)
{
    if (IDeviceLayer* layer = GetDeviceLayer())
        for (auto& [key, device] : m_devices)
            layer->CloseFinishedConnection(key);
    IUserSetup* setup = GetUserSetup();
    if (setup->GetCurrentUser())
        setup->Deactivate();
    return 0;
}

QString CSystemSetup::GetProperty(const QString& key)
{
    const auto it = m_properties.find(key);
    return it == m_properties.end() ? QString() : it->second;
}

// Observers are told after the layout holds the new monitors, so they can read the result from the
// argument.
void CSystemSetup::SetWallMonitors(std::set<CWallMonitor*>& monitors)
{
    m_wallLayout.SetMonitors(monitors);
    NotifyObservers(m_observers, &ISystemEvents::OnWallLayoutChanged, m_wallLayout);
}

void CSystemSetup::SetWallDimensions(int rows, int columns)
{
    m_wallLayout.SetRowCount(static_cast<unsigned>(rows));
    m_wallLayout.SetColumnCount(static_cast<unsigned>(columns));
}

// Adds one entry per monitor of the wall, with a null output where it cannot be used, so the names
// still cover the whole wall. Without the configuration right only spot monitors are resolved. The
// accepts function is called only when a layer exists and with an output that is not null, which
// is why the callers below use the layer without testing it.
void CSystemSetup::CollectWallOutputs(const std::function<bool(ISDKVideoOutput*)>& accepts, WallOutputList& out)
{
    IUser* user = GetUserSetup()->GetCurrentUser();
    const bool configuration = user && user->HasConfigurationRight();
    IDeviceLayer* layer = GetDeviceLayer();
    for (const auto& [key, monitor] : m_wallLayout) {
        ISDKVideoOutput* output = nullptr;
        if (layer && (configuration || monitor->m_bSpot)) {
            output = layer->FindWallOutput(monitor->m_strDevice, monitor->m_nNumber);
            if (output && !accepts(output))
                output = nullptr;
        }
        out.emplace_back(output, monitor->m_strName);
    }
}

// The output must take the view's layout, and no tile may show a camera of a recorder family or
// recording server device. Tiles count from 1; empty tiles are skipped, and a camera whose device
// is not registered does not rule the view out.
bool CSystemSetup::ViewFitsWall(const ISDKView& view, ISDKVideoOutput* output)
{
    IDeviceLayer* layer = GetDeviceLayer();
    if (!layer || !layer->OutputAcceptsLayout(output, view.GetLayout()))
        return false;
    for (int tile = 1; tile <= view.GetCameoCount(); ++tile) {
        const CameraId camera = view.GetCamera(tile);
        if (!camera.IsValid())
            continue;
        if (IDevice* device = FindDevice(camera.DeviceText()))
            if (IsRecorderFamilyType(device->GetTypeCode()) || IsRecordingServerType(device->GetTypeCode()))
                return false;
    }
    return true;
}

void CSystemSetup::GetWallOutputsForCamera(const CameraId& camera, WallOutputList& out)
{
    CollectWallOutputs([&](ISDKVideoOutput* output) { return GetDeviceLayer()->OutputAcceptsCamera(output, camera); },
                       out);
}

void CSystemSetup::GetWallOutputsForView(const ISDKView* view, WallOutputList& out)
{
    CollectWallOutputs([&](ISDKVideoOutput* output) { return view && ViewFitsWall(*view, output); }, out);
}

// An output is accepted when every step suits it: a view step through ViewFitsWall, any other step
// as a single camera. A view that cannot be found or has no layout rules the output out, while a
// sequence without steps suits every output.
void CSystemSetup::GetWallOutputsForSequence(const ISequence* sequence, WallOutputList& out)
{
    CollectWallOutputs(
        [&](ISDKVideoOutput* output) {
            if (!sequence)
                return false;
            for (int i = 0; i < sequence->GetItemCount(); ++i) {
                const SequenceItem* step = sequence->GetItem(i);
                if (step->kind == kSequenceView) {
                    IUserProfile* profile = GetUserProfile();
                    IView* view = profile ? profile->FindView(step->target) : nullptr;
                    if (!view || !view->GetLayout() || !ViewFitsWall(*view->GetLayout(), output))
                        return false;
                } else {
                    const CameraId camera(step->target, static_cast<ULONG>(step->number), CameraId::typeVideo, 0);
                    if (!GetDeviceLayer()->OutputAcceptsCamera(output, camera))
                        return false;
                }
            }
            return true;
        },
        out);
}

bool CSystemSetup::HasRecorderDevice()
{
    for (auto& [key, device] : m_devices)
        if (IsRecorderFamilyType(device->GetTypeCode()))
            return true;
    return false;
}

// Also true when there are no devices at all; combine it with HasRecorderDevice where that
// matters.
bool CSystemSetup::AllRecorderDevices()
{
    for (auto& [key, device] : m_devices)
        if (!IsRecorderFamilyType(device->GetTypeCode()))
            return false;
    return true;
}

bool CSystemSetup::HasPrimaryRecorderDevice()
{
    for (auto& [key, device] : m_devices)
        if (IsPrimaryRecorderType(device->GetTypeCode()))
            return true;
    return false;
}

void CSystemSetup::SetSpotMonitor(int monitor)
{
    // Setting the same monitor again stops here, so this method sends no event without a change.
    if (m_application.GetSpotMonitor() == monitor)
        return;
    m_application.SetSpotMonitor(monitor);
    NotifyObservers(m_observers, &ISystemEvents::OnSpotMonitorChanged, monitor);
}

void CSystemSetup::PopulateDeviceItems(IDevice* device)
{
    if (!device)
        return;
    // The device's items are added without rights when no user carries the URL's user name.
    IUser* user = FindUserByName(device->GetAddressRecord().m_strUser);
    for (int n = 1; n <= device->GetItemCount(kItemVideoInput); ++n) {
        device->SetInputNumber(n, 0);
        if (m_pItems)
            m_pItems->AddVideoInput(device, n, QString(), true, user, -1);
    }
    // Contacts and relays get no items here, just rights for the user, so without a user nothing
    // is left to do.
    if (!user)
        return;
    for (int n = 1; n <= device->GetContactCount(); ++n)
        user->SetRights(kItemContact, CDeviceItem(device->GetKey(), static_cast<ULONG>(n), 0), -1);
    for (int n = 1; n <= device->GetRelayCount(); ++n)
        user->SetRights(kItemRelay, CDeviceItem(device->GetKey(), static_cast<ULONG>(n), 0), -1);
}

// Turns the existing service user into the given account; it does not create one. Name, password
// and flags are set before the user setup is activated. A result of 0 can mean a missing user or a
// missing completion, as otherwise the completion decides it.
int CSystemSetup::SetServiceUser(const QString& name, const QString& password, ISystemCompletion* completion)
{
    IUser* user = GetUser(kServiceUserId);
    if (!user) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, u"CSystemSetup::SetServiceUser", u"no service user %d",
                        kServiceUserId);
        return 0;
    }
    user->SetName(name);
    user->SetPassword(password);
    user->SetFlags(-1);
    GetUserSetup()->Activate();
    return completion ? completion->Complete() : 0;
}

bool CSystemSetup::HasActiveSite()
{
    for (auto& [key, site] : m_sites)
        if (site->IsActive())
            return true;
    return false;
}

// A device outside any site is local; one that belongs to a site is local only while that site is
// active.
bool CSystemSetup::IsLocal(const IDevice& device) const
{
    const ISite* site = device.GetSite();
    return !site || site->IsActive();
}

namespace {
// One shared empty map for kinds without items: the begin and end iterators then come from the
// same container, compare equal, and a loop over them runs zero times. Comparing iterators of two
// different maps would be undefined.
const SystemItemMap& NoItems()
{
    static const SystemItemMap none;
    return none;
}
} // namespace

SystemItemMap::const_iterator& CSystemSetup::GetItemsBegin(SystemItemMap::const_iterator& out, int kind)
{
    const SystemItemMap* items = Items() ? Items()->ItemsOf(kind) : nullptr;
    out = (items ? *items : NoItems()).begin();
    return out;
}

SystemItemMap::const_iterator& CSystemSetup::GetItemsEnd(SystemItemMap::const_iterator& out, int kind)
{
    const SystemItemMap* items = Items() ? Items()->ItemsOf(kind) : nullptr;
    out = (items ? *items : NoItems()).end();
    return out;
}

// Goes from the accepted inputs to their devices, and the set drops repeats: four accepted inputs
// of one device add it once. Inputs of unknown devices or of inactive sites are passed over. A
// manager is added along with its device without a check of its own site.
void CSystemSetup::CollectDevicesOfItems(const std::function<bool(const CVideoInput&)>& accepts, bool withManagers,
                                         std::unordered_set<IDevice*>& out)
{
    CSystemItems* items = Items();
    if (!items || !accepts)
        return;
    items->ForEachItem(kItemVideoInput, [&](CVisibleItem& item) {
        // The cast relies on the video input kind holding CVideoInput objects.
        if (!accepts(static_cast<const CVideoInput&>(item)))
            return;
        IDevice* device = FindDevice(item.DeviceText());
        if (!device || !IsLocal(*device))
            return;
        out.insert(device);
        if (withManagers && device->HasManagingDevice())
            if (IDevice* manager = FindDevice(device->GetManagingDeviceKey()))
                out.insert(manager);
    });
}

void CSystemSetup::CollectLocalRecorders(std::unordered_set<IDevice*>& out)
{
    for (auto& [key, device] : m_devices)
        if (IsLocal(*device) && device->IsRecorderOrWithoutInputs())
            out.insert(device);
}

void CSystemSetup::ApplyPreferredStreams(const std::vector<PreferredStreamEntry>& streams)
{
    for (const PreferredStreamEntry& entry : streams) {
        IDevice* device = FindDevice(entry.device);
        if (!device)
            continue;
        int stream = entry.stream;
        // Stream 3 needs a managing device and stream 4 an HTTP device. An entry asking for 3 on a
        // device without a manager is therefore stored as 0.
        if ((stream == 3 && !device->HasManagingDevice()) || (stream == 4 && !IsHttpDevice(*device)))
            stream = 0;
        device->SetPreferredStream(entry.input, stream);
    }
}

bool CSystemSetup::HasMarkedRecorderDevice()
{
    for (auto& [key, device] : m_devices)
        if ((device->GetTypeCode() == 1540 || device->GetTypeCode() == 1541) && device->GetMarker())
            return true;
    return false;
}

// Adds one reference per call, even though the pointer can arrive both through the parameter and
// as the result, so the caller releases it once.
IUnknown* CSystemSetup::GetHeldInterface(IUnknown** out)
{
    if (m_pHeldInterface)
        m_pHeldInterface->AddRef();
    if (out)
        *out = m_pHeldInterface;
    return m_pHeldInterface;
}

// Falls back to the device text when the store has no name for the input, so the caller gets
// something to show.
void CSystemSetup::GetStoredCameraName(const CDeviceItem& item, QString& name)
{
    if (!CCameraNameLoader(m_pStore, item).Read(name))
        name = item.DeviceText();
}

std::vector<QString> CSystemSetup::FindDevicePathsByMac(const QString& mac)
{
    std::vector<IDevice*> devices;
    FindDevicesByMac(devices, mac);
    std::vector<QString> paths;
    for (IDevice* device : devices)
        paths.push_back(device->GetKey());
    return paths;
}

// For an unknown device both outputs keep what they held.
bool CSystemSetup::GetDeviceAspect(const QString& device, ULONG number, int& typeCode, int& aspect)
{
    IDevice* found = FindDevice(device);
    if (!found)
        return false;
    typeCode = found->GetTypeCode();
    aspect = found->GetInputType(static_cast<int>(number));
    return true;
}

ISDKDeviceProxy* CSystemSetup::GetDeviceConnection(const QString& device)
{
    IDeviceLayer* layer = GetDeviceLayer();
    // The layer is asked only about devices registered here, so a connection it may still hold for
    // a removed key is not handed out.
    return layer && FindDevice(device) ? layer->FindConnectedDevice(device) : nullptr;
}

// True says that there was a profile to ask, not that it had a replacement; the text itself has to
// be looked at for that.
bool CSystemSetup::GetViewReplacementDevice(const ISDKView& view, const QString& device, QString& replacement)
{
    IUserProfile* profile = GetUserProfile();
    if (!profile)
        return false;
    replacement = profile->GetViewItemExtra(&view, device);
    return true;
}

ISystem* GetSystemSetup()
{
    return GetSystemSetupObject();
}

ISystem* GetExistingSystemSetup()
{
    return g_pSystemSetup;
}

// The pointer is set once the constructor has returned. Code run by the constructor must not call
// this method, since it would still see null and start a second system.
CSystemSetup* GetSystemSetupObject()
{
    if (!g_pSystemSetup)
        g_pSystemSetup = new CSystemSetup();
    return g_pSystemSetup;
}

void DestroySystemSetup()
{
    // The profiles refer to the store and the current user to the system's users: the user
    // setup goes first.
    DestroyUserSetup();
    // The pointer is nulled after the delete, so code run by the destructor still reaches the
    // object through it. Deleting null does nothing, so no system needs to exist.
    delete g_pSystemSetup;
    g_pSystemSetup = nullptr;
}
