// Sites: named groups of devices connected and released together, at most one active at a
// time, and the observers that hear of them.
#pragma once

#include <atomic>
#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QString>

#include "model/site.h"

struct IDevice;
struct ISystem;

struct ISiteEvents {
    virtual ~ISiteEvents() = default;
    virtual void OnSiteActivated(ISite* /*site*/) {}
    virtual void OnSiteDeactivated(ISite* /*site*/) {}
    virtual void OnSiteAnnounced(ISite* /*site*/, int /*value*/) {}
    virtual void OnSiteRemoved(ISite* /*site*/) {}
};

// What a site asks of the device manager; without one a site only keeps its records.
struct ISiteDeviceManager {
    virtual ~ISiteDeviceManager() = default;
    // Has the connected recording manager of the path connect to it; false when none is
    // connected.
    virtual bool ConnectRecordingManager(const QString& path) = 0;
    virtual void ConnectSiteDevices(ISite* site) = 0;
    virtual void ReleaseSiteDevices(ISite* site) = 0;
    virtual void DropSiteDevices(ISite* site) = 0;
    // Connects the devices of site whose site is of.
    virtual void ConnectDevices(ISite* site, ISite* of) = 0;
    // The state of the device's connection; 0 or 7 count as settled.
    virtual int ConnectionState(const QString& path) = 0;
    // The connection policy over the listed devices.
    virtual void ConnectChildDevices(const std::vector<IDevice*>& /*devices*/) {}
};

void SetSiteDeviceManager(ISiteDeviceManager* manager);

void AttachSiteObserver(ISiteEvents* observer);
void DetachSiteObserver(ISiteEvents* observer);
ISite* GetActiveSite();

class CSystemSite : public ISite {
public:
    // The system the site's devices are taken out of when it ends (GetSystemSetup when null).
    CSystemSite(const QString& key, bool constructionFlag, ISystem* system = nullptr);
    ~CSystemSite() override;
    CSystemSite(const CSystemSite&) = delete;
    CSystemSite& operator=(const CSystemSite&) = delete;

    const QString& GetName() const override { return m_strName; }
    const QString& GetText2() const { return m_strText2; }
    void SetName(const QString& name) { m_strName = name; }
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    void AddDevice(IDevice* device) override;
    bool HasDevice(const QString& path) const override { return m_index.count(path) != 0; }
    void RemoveDevice(const QString& path) override;
    IDevice* GetFirstDevice() override;
    IDevice* GetNextDevice() override;
    bool GetFlagC() const override { return m_bFlagC.load(std::memory_order_relaxed); }
    void SetFlagC(bool on) override { m_bFlagC.store(on, std::memory_order_relaxed); }
    int GetKpdNumber() const override { return m_nKpdNumber; }
    void SetKpdNumber(int number) override { m_nKpdNumber = number; }
    void Activate() { Activation(false); }
    void ActivateWithMode() { Activation(true); }
    void Deactivate();
    void Release() override;
    void ConnectDevices(ISite* site);
    void ConnectChildDevices(IDevice* device) override;
    bool IsAnnounced() const { return m_bAnnounced; }
    void Announce(int value);
    bool GetConstructionFlag() const { return m_bConstructionFlag; }
    bool IsActive() const override { return GetActiveSite() == this; }
    bool IsActiveAndSettled() const;
    bool HasSpecialDevice() const { return m_bHasSpecialDevice; }
    bool GetActiveMode() const { return m_bActiveMode; }

private:
    void Activation(bool mode);
    void TakeOut(IDevice* device, bool clearSite);
    ISystem* System() const;

    QString m_strName;
    QString m_strText2;
    bool m_bAnnounced = false;
    bool m_bConstructionFlag;
    std::list<IDevice*> m_devices;
    std::unordered_map<QString, std::list<IDevice*>::iterator> m_index;
    std::list<IDevice*>::iterator m_cursor;
    bool m_bHasSpecialDevice = false;
    bool m_bActiveMode = false;
    std::atomic<bool> m_bFlagC{false};
    int m_nKpdNumber = 0;
    ISystem* m_pSystem;
};

// The site of an operator keyboard: it numbers its items of each kind on its own.
class CKpdSystemSite : public CSystemSite {
public:
    using CSystemSite::CSystemSite;
    int GetNextItemNumber(int kind) override
    {
        return kind >= 0 && kind < static_cast<int>(std::size(m_counters)) ? ++m_counters[kind] : 0;
    }

private:
    int m_counters[4] = {0, 0, 0, 0};
};

// The root's default way of making sites.
class CSystemSiteFactory : public ISiteFactory {
public:
    explicit CSystemSiteFactory(ISystem* system = nullptr) : m_pSystem(system) {}
    ISite* CreateSite(const QString& key, bool flag) override { return new CKpdSystemSite(key, flag, m_pSystem); }

private:
    ISystem* m_pSystem;
};
