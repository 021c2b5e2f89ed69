/*
 * Keeps a site's devices in order and by key, and connects or releases them together through the
 * device manager, with at most one site active. The active site, the manager and the observers are
 * shared by all sites, so activating one first ends the other. Activation makes the site the
 * active one, connects its recording managers, tells the observers and then connects the rest.
 * When a site ends, it unlists a device before the system removes it, as that removal reaches back
 * into the site. Without a device manager sites still switch and notify but connect nothing.
 */
#include "model/systemsite.h"

#include <unordered_set>

#include "model/device.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/userprofile.h"
#include "model/usersetup.h"

namespace {

ISite* g_pActiveSite = nullptr;
ISiteDeviceManager* g_pSiteDeviceManager = nullptr;

std::unordered_set<ISiteEvents*>& Observers()
{
    // Outlives every site, including those the system deletes during static destruction.
    static auto* observers = new std::unordered_set<ISiteEvents*>();
    return *observers;
}

template <class... Args> void NotifySite(void (ISiteEvents::*event)(Args...), Args... args)
{
    // A copy: an observer may leave while it is told.
    const std::unordered_set<ISiteEvents*> observers = Observers();
    for (ISiteEvents* observer : observers)
        (observer->*event)(args...);
}

constexpr int kTypeSpecial = 784;

} // namespace

void SetSiteDeviceManager(ISiteDeviceManager* manager)
{
    g_pSiteDeviceManager = manager;
}

void AttachSiteObserver(ISiteEvents* observer)
{
    Observers().insert(observer);
}

void DetachSiteObserver(ISiteEvents* observer)
{
    Observers().erase(observer);
}

ISite* GetActiveSite()
{
    return g_pActiveSite;
}

// m_cursor can start at the list's end because m_devices is declared before it. GetNextDevice
// without a GetFirstDevice therefore gives null.
CSystemSite::CSystemSite(const QString& key, bool constructionFlag, ISystem* system)
    : m_strName(key), m_bConstructionFlag(constructionFlag), m_cursor(m_devices.end()), m_pSystem(system)
{
}

// Only an announced site reports its removal. Observers get the pointer while the object is being
// destroyed and must not keep it.
CSystemSite::~CSystemSite()
{
    if (IsActive())
        Release();
    if (m_bAnnounced)
        NotifySite<ISite*>(&ISiteEvents::OnSiteRemoved, this);
}

ISystem* CSystemSite::System() const
{
    return m_pSystem ? m_pSystem : GetSystemSetup();
}

void ISite::AddDevice(IDevice* device)
{
    if (device)
        device->SetSite(this);
}

// The device's site is set even when its key is already listed; the list then keeps its first
// entry. The index can hold list iterators because they stay valid when other elements come or go.
void CSystemSite::AddDevice(IDevice* device)
{
    if (!device)
        return;
    device->SetSite(this);
    const QString path = device->GetKey();
    if (m_index.count(path))
        return;
    m_index.emplace(path, m_devices.insert(m_devices.end(), device));
    if (device->GetTypeCode() == kTypeSpecial)
        m_bHasSpecialDevice = true;
}

void CSystemSite::RemoveDevice(const QString& path)
{
    const auto it = m_index.find(path);
    if (it == m_index.end())
        return;
    // Erasing the element under the cursor would leave the cursor invalid, so it moves on first.
    if (m_cursor == it->second)
        ++m_cursor;
    m_devices.erase(it->second);
    m_index.erase(it);
    // A removal can only clear the flag, so the list is searched just when it was set.
    if (m_bHasSpecialDevice) {
        m_bHasSpecialDevice = false;
        for (IDevice* device : m_devices)
            m_bHasSpecialDevice = m_bHasSpecialDevice || device->GetTypeCode() == kTypeSpecial;
    }
}

IDevice* CSystemSite::GetFirstDevice()
{
    m_cursor = m_devices.begin();
    return m_cursor == m_devices.end() ? nullptr : *m_cursor;
}

IDevice* CSystemSite::GetNextDevice()
{
    if (m_cursor != m_devices.end())
        ++m_cursor;
    return m_cursor == m_devices.end() ? nullptr : *m_cursor;
}

void CSystemSite::Activation(bool mode)
{
    if (g_pActiveSite && g_pActiveSite != this) {
        if (auto* other = dynamic_cast<CSystemSite*>(g_pActiveSite))
            other->Deactivate();
        else
            g_pActiveSite->Release();
    }
    // Set before the calls below, so that observers asking for the active site already get this
    // one.
    g_pActiveSite = this;
    m_bActiveMode = mode;
    if (g_pSiteDeviceManager)
        for (IDevice* device : m_devices)
            if (IsRecordingManagerType(device->GetTypeCode()))
                g_pSiteDeviceManager->ConnectRecordingManager(device->GetKey());
    NotifySite<ISite*>(&ISiteEvents::OnSiteActivated, this);
    if (g_pSiteDeviceManager)
        g_pSiteDeviceManager->ConnectSiteDevices(this);
    if (IUserSetup* setup = GetExistingUserSetup())
        if (IUserProfile* profile = setup->GetCurrentProfile()) {
            std::vector<PreferredStreamEntry> streams;
            for (const auto& [camera, stream] : profile->GetPreferredStreams(false))
                streams.push_back({camera.first, camera.second, stream});
            System()->ApplyPreferredStreams(streams);
        }
}

// Releases the connections in any case, but takes devices out of the system only under start
// option 1. Devices without a site stay in the system and just leave the group trees.
void CSystemSite::Deactivate()
{
    m_bActiveMode = false;
    if (g_pActiveSite == this)
        g_pActiveSite = nullptr;
    NotifySite<ISite*>(&ISiteEvents::OnSiteDeactivated, this);
    if (g_pSiteDeviceManager)
        g_pSiteDeviceManager->ReleaseSiteDevices(this);
    ISystem* system = System();
    if (!system->GetApplication()->IsStartOption1())
        return;
    // A copy: removing a device from the system takes it out of this site as well.
    const std::list<IDevice*> devices = m_devices;
    for (IDevice* device : devices) {
        if (device->HasSite()) {
            // Copied, because the key is still needed once the device has been removed.
            const QString path = device->GetKey();
            RemoveDevice(path);
            system->RemoveDevice(path, 1, false);
        } else {
            system->RemoveDeviceFromGroupTrees(device);
        }
    }
}

// Unlike Deactivate, this saves the devices, ignores the start option and does not tell the
// observers.
void CSystemSite::Release()
{
    if (g_pActiveSite == this)
        g_pActiveSite = nullptr;
    m_bActiveMode = false;
    if (g_pSiteDeviceManager)
        g_pSiteDeviceManager->DropSiteDevices(this);
    const std::list<IDevice*> devices = m_devices;
    ISystem* system = System();
    for (IDevice* device : devices) {
        device->Save();
        if (device->HasSite()) {
            const QString path = device->GetKey();
            RemoveDevice(path);
            device->ClearSite();
            system->RemoveDevice(path, 0, false);
        }
    }
}

void CSystemSite::ConnectDevices(ISite* site)
{
    if (g_pSiteDeviceManager)
        g_pSiteDeviceManager->ConnectDevices(this, site);
}

void CSystemSite::ConnectChildDevices(IDevice* device)
{
    if (!device || !g_pSiteDeviceManager)
        return;
    // A recording manager's devices name it as their managing device; a transcoder's streams
    // have it as their parent.
    std::vector<IDevice*> children;
    // Without the check for an empty key, a device lacking one would claim the devices whose
    // managing key is empty.
    for (IDevice* child : m_devices)
        if (child != device && (child->GetParent() == device ||
                                (!device->GetKey().isEmpty() && child->GetManagingDeviceKey() == device->GetKey())))
            children.push_back(child);
    g_pSiteDeviceManager->ConnectChildDevices(children);
}

void CSystemSite::Announce(int value)
{
    m_bAnnounced = true;
    NotifySite<ISite*, int>(&ISiteEvents::OnSiteAnnounced, this, value);
}

// Without a device manager, or without devices, being active is enough.
bool CSystemSite::IsActiveAndSettled() const
{
    if (!IsActive())
        return false;
    if (!g_pSiteDeviceManager)
        return true;
    for (IDevice* device : m_devices) {
        const int state = g_pSiteDeviceManager->ConnectionState(device->GetKey());
        if (state != 0 && state != 7)
            return false;
    }
    return true;
}
