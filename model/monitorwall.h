// The monitor wall: a grid of monitors, each one output of a decoder device, kept in the
// section "MonitorWall" as "Monitor(n)_..." groups.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "model/systemobject.h"

class CWallMonitor : public CObjectTracker {
public:
    // The device text and the output number on it.
    using Key = std::pair<QString, int>;

    CWallMonitor(Key key, QString name, int row, int column, bool spot)
        : m_strDevice(std::move(key.first)), m_nNumber(key.second), m_strName(std::move(name)), m_nRow(row),
          m_nColumn(column), m_bSpot(spot)
    {
    }
    ~CWallMonitor() override = default;

    Key GetKey() const { return {m_strDevice, m_nNumber}; }

    QString m_strDevice; // the device's object path, or its MAC address in older settings
    int m_nNumber;
    QString m_strName;
    int m_nRow;
    int m_nColumn;
    bool m_bSpot;
};

// What the layout asks of the system's devices while it loads.
struct IWallDeviceLookup {
    virtual ~IWallDeviceLookup() = default;
    // Whether a device with this object path exists.
    virtual bool HasDevice(const QString& path) = 0;
    // The object paths of the devices with this MAC address, in the system's order.
    virtual std::vector<QString> FindDevicePathsByMac(const QString& mac) = 0;
};

struct WallMonitorKeyLess {
    bool operator()(const CWallMonitor::Key& a, const CWallMonitor::Key& b) const
    {
        if (a.first != b.first)
            return OrdinalLess()(a.first, b.first);
        return a.second < b.second;
    }
};

// The monitors by (device, number); the layout owns them.
using WallMonitorMap = std::map<CWallMonitor::Key, CWallMonitor*, WallMonitorKeyLess>;

class CMonitorWallLayout : public CSystemObject, public WallMonitorMap {
public:
    // Empty path and prefix give "MonitorWall" and "Monitor".
    CMonitorWallLayout(IAttributeStore* store, const QString& path = {}, const QString& prefix = {});
    ~CMonitorWallLayout() override;
    CMonitorWallLayout(const CMonitorWallLayout&) = delete;
    CMonitorWallLayout& operator=(const CMonitorWallLayout&) = delete;

    // Rebuilds the monitors from the store: at most the first 20 groups, ending at the first
    // incomplete one. Groups of devices the lookup does not know, and complete groups past the
    // twentieth, are kept as they are and written back by Save.
    void Load(IWallDeviceLookup& devices);

    // The layout holds exactly the given monitors afterwards, then saves. It takes ownership of
    // every monitor in the set (those whose key it already holds otherwise are deleted) and
    // deletes the monitors it drops; the set is emptied.
    void SetMonitors(std::set<CWallMonitor*>& monitors);

    void Save() override;

    unsigned GetRowCount() const { return m_nRowCount; }
    unsigned GetColumnCount() const { return m_nColumnCount; }
    void SetRowCount(unsigned rows) { m_nRowCount = rows; }
    void SetColumnCount(unsigned columns) { m_nColumnCount = columns; }

    static constexpr int kMaxMonitors = 20;

    // Whether the text is a MAC address: six groups of one or two hexadecimal digits joined by
    // ":" or "-".
    static bool IsMacAddress(const QString& text);

private:
    // A group left as it was read: the six values as texts.
    struct KeptGroup {
        CWallMonitor::Key key;
        QString values[6];
    };

    QString Group(int index) const;
    void DeleteAll();

    unsigned m_nRowCount = 0;
    unsigned m_nColumnCount = 0;
    QString m_strPrefix;
    std::vector<KeptGroup> m_kept;
};
