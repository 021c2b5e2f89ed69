/*
 * Keeps which cameras, contacts and relays a user may view, control or position, and answers the
 * account flags that depend on the system. Each right is a map from a "device/number" text to a
 * bool: SetRights writes it, MoveRights renames its entries, SyncRights fills it up and Lookup
 * reads it. SyncRights builds its entries from device keys and Lookup from an item's device text,
 * so the two texts must be equal for an entry to be found.
 */
#include "model/user.h"

#include "model/device.h"
#include "model/system.h"
#include "platform/text/format.h"

CSystemUser::CSystemUser(int id, const QString& name, const QString& password, int flags, ISystem* system)
    : CSystemObject(nullptr, QString(), name), m_nId(id), m_strPassword(password),
      m_nFlags(static_cast<std::uint32_t>(flags)), m_pSystem(system)
{
}

QString CSystemUser::RightKey(const QString& device, int number)
{
    return vt::FormatW(u"%s/%d", device, number);
}

bool CSystemUser::Lookup(const RightsMap& map, const CDeviceItem& item)
{
    // No entry means no right: the answer is false until SetRights or SyncRights has made one.
    const auto it = map.find(RightKey(item.DeviceText(), static_cast<int>(item.GetNumber())));
    return it != map.end() && it->second;
}

ISystem* CSystemUser::System() const
{
    return m_pSystem ? m_pSystem : GetSystemSetup();
}

bool CSystemUser::RestrictionFlag() const
{
    ISystem* system = System();
    return system && system->GetRestrictionFlag(false);
}

bool CSystemUser::HasFlag0() const
{
    // With bit 2 set the system is not asked: flags of 5 give true even under the restriction,
    // flags of 1 only without it.
    if (Bit(2))
        return Bit(0);
    return !RestrictionFlag() && Bit(0);
}

bool CSystemUser::HasFlag1() const
{
    return !RestrictionFlag() && Bit(1);
}

void CSystemUser::SetRights(int kind, const CDeviceItem& item, int rights)
{
    // A refused right is stored as false, not left out, so that SyncRights keeps it instead of
    // granting its default. For a video input, rights of 5 allow view and position and refuse
    // control.
    const QString key = RightKey(item.DeviceText(), static_cast<int>(item.GetNumber()));
    switch (kind) {
    case kItemContact:
        m_contactView[key] = (rights & kRightView) != 0;
        m_contactControl[key] = (rights & kRightControl) != 0;
        break;
    case kItemRelay:
        m_relayView[key] = (rights & kRightView) != 0;
        m_relayControl[key] = (rights & kRightControl) != 0;
        break;
    case kItemVideoInput:
        m_cameraView[key] = (rights & kRightView) != 0;
        m_cameraControl[key] = (rights & kRightControl) != 0;
        m_cameraPosition[key] = (rights & kRightPosition) != 0;
        break;
    default:
        break;
    }
}

void CSystemUser::MoveRights(int kind, const QString& oldDevice, const QString& newDevice, int number)
{
    RightsMap* maps[3] = {nullptr, nullptr, nullptr};
    switch (kind) {
    case kItemContact:
        maps[0] = &m_contactView;
        maps[1] = &m_contactControl;
        break;
    case kItemRelay:
        maps[0] = &m_relayView;
        maps[1] = &m_relayControl;
        break;
    case kItemVideoInput:
        maps[0] = &m_cameraView;
        maps[1] = &m_cameraControl;
        maps[2] = &m_cameraPosition;
        break;
    default:
        return;
    }
    const QString from = RightKey(oldDevice, number);
    const QString to = RightKey(newDevice, number);
    for (RightsMap* map : maps) {
        if (!map)
            continue;
        const auto it = map->find(from);
        if (it == map->end())
            continue;
        const bool value = it->second;
        // Erasing before writing lets an entry survive when both keys are equal. An entry already
        // stored under the new key is overwritten.
        map->erase(it);
        (*map)[to] = value;
    }
}

void CSystemUser::SyncRights()
{
    ISystem* system = System();
    if (!system)
        return;
    // Each item kind is walked once for all its maps: every item gets the right, and a stored
    // value stays while its device exists.
    auto itemsOf = [system](int kind) {
        RightsMap fresh;
        for (IDevice* device = system->GetFirstDevice(); device; device = system->GetNextDevice()) {
            int count = 0;
            if (kind == kItemVideoInput) {
                count = device->GetItemCount(kItemVideoInput);
            } else {
                count = kind == kItemContact ? device->GetContactCount() : device->GetRelayCount();
                // Contacts and relays of a device that reports none are counted by the system
                // instead.
                if (count == 0)
                    count = system->CountItemsOfDevice(kind, device->GetKey());
            }
            for (int n = 1; n <= count; ++n)
                fresh[RightKey(device->GetKey(), n)] = true;
        }
        return fresh;
    };
    auto merge = [system](RightsMap& map, RightsMap fresh) {
        for (const auto& [key, value] : map) {
            // The last slash parts the device from the number, since the device text may hold
            // slashes itself. Only the device is checked, so an entry numbered above the present
            // count stays too.
            const qsizetype slash = key.lastIndexOf(u'/');
            if (slash >= 0 && system->FindDevice(key.left(slash)))
                fresh[key] = value;
        }
        map.swap(fresh);
    };
    const RightsMap cameras = itemsOf(kItemVideoInput);
    merge(m_cameraView, cameras);
    merge(m_cameraControl, cameras);
    merge(m_cameraPosition, cameras);
    const RightsMap contacts = itemsOf(kItemContact);
    merge(m_contactView, contacts);
    merge(m_contactControl, contacts);
    const RightsMap relays = itemsOf(kItemRelay);
    merge(m_relayView, relays);
    merge(m_relayControl, relays);
}
