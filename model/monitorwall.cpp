/*
 * Loads a monitor wall from numbered groups of six keys, owns the resulting monitors and writes
 * them back. Load turns a MAC address into a device path where the lookup finds one, makes
 * monitors for known devices and sets other complete groups aside in m_kept. Save numbers the
 * monitors first and the kept groups after them, then removes what is left of a longer list.
 * SetMonitors ends in Save, so Load has to come first: without it m_kept is empty and the stored
 * groups are overwritten or deleted.
 */
#include "model/monitorwall.h"

#include <algorithm>

#include "model/devicetexts.h"
#include "model/numberedkeys.h"
#include "platform/text/format.h"

namespace {

// The group's keys, in the order they are read and written.
constexpr const char16_t* kFields[6] = {u"%s_MacAddr", u"%s_Numb", u"%s_Name", u"%s_Row", u"%s_Col", u"%s_isSpot"};
// Indexes both kFields and KeptGroup::values, so the order must match kFields; the loops from Numb
// to IsSpot need MacAddr first and IsSpot last.
enum Field { MacAddr, Numb, Name, Row, Col, IsSpot };

QString FieldKey(const QString& group, int field)
{
    return vt::FormatW(kFields[field], group);
}

} // namespace

CMonitorWallLayout::CMonitorWallLayout(IAttributeStore* store, const QString& path, const QString& prefix)
    : CSystemObject(store, path.isEmpty() ? QStringLiteral("MonitorWall") : path, QStringLiteral("MonitorWallLayout")),
      m_strPrefix(prefix.isEmpty() ? QStringLiteral("Monitor") : prefix)
{
}

CMonitorWallLayout::~CMonitorWallLayout()
{
    DeleteAll();
}

void CMonitorWallLayout::DeleteAll()
{
    for (auto& [key, monitor] : static_cast<WallMonitorMap&>(*this))
        delete monitor;
    clear();
}

QString CMonitorWallLayout::Group(int index) const
{
    return NumberedKey(m_strPrefix, index);
}

bool CMonitorWallLayout::IsMacAddress(const QString& text)
{
    return IsMacDeviceText(text, false);
}

void CMonitorWallLayout::Load(IWallDeviceLookup& devices)
{
    DeleteAll();
    m_kept.clear();
    // Seeded with the present counts, which stay when a key is missing.
    int rows = static_cast<int>(m_nRowCount);
    int columns = static_cast<int>(m_nColumnCount);
    GetValue(u"RowCount", rows);
    GetValue(u"ColCount", columns);
    m_nRowCount = static_cast<unsigned>(rows);
    m_nColumnCount = static_cast<unsigned>(columns);

    for (int index = 0;; ++index) {
        const QString group = Group(index);
        KeptGroup read;
        if (!GetValue(FieldKey(group, MacAddr), read.values[MacAddr]))
            return;
        QString device = read.values[MacAddr];
        const bool shown = index < kMaxMonitors;
        if (shown && IsMacAddress(device)) {
            const std::vector<QString> found = devices.FindDevicePathsByMac(device);
            if (!found.empty())
                device = found.front();
        }
        for (int field = Numb; field <= IsSpot; ++field)
            if (!GetValue(FieldKey(group, field), read.values[field]))
                return;
        const int number = ParseSettingsInt(read.values[Numb]);
        read.key = {device, number};
        if (shown && devices.HasDevice(device)) {
            auto* monitor =
                new CWallMonitor(read.key, read.values[Name], ParseSettingsInt(read.values[Row]),
                                 ParseSettingsInt(read.values[Col]), ParseSettingsInt(read.values[IsSpot]) != 0);
            // Two groups can meet on one key, for example when one names the device by path and
            // the other by its MAC address; the first one read stays.
            if (!emplace(monitor->GetKey(), monitor).second)
                delete monitor;
        } else {
            // Not known yet, or past what the wall shows: kept for a later run.
            read.key.first = read.values[MacAddr];
            // The key holds the device text as read, not a resolved path, so it agrees with the
            // values written back.
            m_kept.push_back(std::move(read));
        }
    }
}

void CMonitorWallLayout::Save()
{
    CAttributeStoreUpdate update(m_pStore);
    SetValue(u"RowCount", m_nRowCount);
    SetValue(u"ColCount", m_nColumnCount);
    // Runs on through all three loops, so the numbers have no gap; Load would stop at one.
    int index = 0;
    for (const auto& [key, monitor] : static_cast<const WallMonitorMap&>(*this)) {
        const QString group = Group(index++);
        SetValue(FieldKey(group, MacAddr), monitor->m_strDevice);
        SetValue(FieldKey(group, Numb), monitor->m_nNumber);
        SetValue(FieldKey(group, Name), monitor->m_strName);
        SetValue(FieldKey(group, Row), monitor->m_nRow);
        SetValue(FieldKey(group, Col), monitor->m_nColumn);
        SetValue(FieldKey(group, IsSpot), monitor->m_bSpot ? 1 : 0);
    }
    for (const KeptGroup& kept : m_kept) {
        // A monitor on the wall with the same key takes the place of the kept group.
        if (count(kept.key))
            continue;
        const QString group = Group(index++);
        for (int field = MacAddr; field <= IsSpot; ++field)
            SetValue(FieldKey(group, field), kept.values[field]);
    }
    // Groups left over from a larger wall.
    for (;; ++index) {
        // With three groups written where five stood, groups 3 and 4 are deleted and the search
        // ends at 5.
        const QString group = Group(index);
        QString value;
        if (!GetValue(FieldKey(group, MacAddr), value))
            break;
        DeleteValue(FieldKey(group, MacAddr));
        for (int field = Numb; field <= IsSpot; ++field)
            if (GetValue(FieldKey(group, field), value))
                DeleteValue(FieldKey(group, field));
    }
}

void CMonitorWallLayout::SetMonitors(std::set<CWallMonitor*>& monitors)
{
    for (auto it = begin(); it != end();) {
        // Matches by pointer, not by key. Monitors already held leave the set, so those remaining
        // after the loop are the new ones.
        if (monitors.erase(it->second)) {
            ++it;
        } else {
            // Dropped monitors go before new ones are added, so a new monitor can take the key of
            // a dropped one.
            delete it->second;
            it = erase(it);
        }
    }
    for (CWallMonitor* monitor : monitors)
        if (!emplace(monitor->GetKey(), monitor).second)
            delete monitor;
    monitors.clear();
    Save();
}
