// The root of the persistent system model: users, devices with their indexes, sites, the
// application settings and the monitor-wall layout, over the shared attribute store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include <QHash>
#include <QString>

#include "common/objecttracker.h"
#include "model/monitorwall.h"
#include "model/sorvconfig.h"
#include "model/sorvsync.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/systemitems.h"
#include "model/systemsite.h"
#include "model/treefilter.h"
#include "view/sdkview.h"

// Holds the whole model in memory and answers for it through several interfaces: the application
// sees ISystem, while the wall layout, views, item store and filter each see a narrow one on the
// same object. Devices live in one map by key, with four side indexes that must change together
// with it. Calls about items and tree filtering rely on two replaceable parts, m_pItems and
// m_pFilter, which reach users, observers, sites and devices back through the host interfaces.
// Walks over users, devices and sites use one stored cursor each, so a walk is state of the object
// and not of its caller.
class CSystemSetup : public CObjectTracker,
                     public ISystem,
                     public IWallDeviceLookup,
                     public IViewDeviceSource,
                     public IItemsHost,
                     public IFilterHost {
public:
    // Over the shared store (made here when it does not exist yet), which it owns.
    CSystemSetup();
    ~CSystemSetup() override;
    // A copy would carry m_pSiteFactory and the three cursors over as they are, still pointing
    // into the source object, and two roots would hold the same store pointer. Declaring these
    // also suppresses the implicit move operations.
    CSystemSetup(const CSystemSetup&) = delete;
    CSystemSetup& operator=(const CSystemSetup&) = delete;

    // The parts built on top of the root, each with a default of the model's own. The factory
    // is not owned; items and filter are.
    void SetSiteFactory(ISiteFactory* factory) { m_pSiteFactory = factory; }
    // The options are copied, so changing the caller's object afterwards has no effect until this
    // is called again.
    void SetSorvFetchOptions(const Sorv::FetchOptions& options) { m_sorvOptions = options; }
    // The model's items and filter; null while a test replaced them.
    CSystemItems* Items() { return dynamic_cast<CSystemItems*>(m_pItems.get()); }
    CTreeFilter* Filter() { return dynamic_cast<CTreeFilter*>(m_pFilter.get()); }
    // Applies device records of a recording manager (the list is emptied).
    void ApplySorvDevices(IDevice* requester, Sorv::DeviceList& records, bool siteMode, bool quiet);
    // The previous items object is destroyed here, so pointers obtained from Items() before the
    // call must not be used after it. Passing null leaves the model without items, which
    // GetItemCount answers with 0.
    void SetItems(std::unique_ptr<ISystemItems> items) { m_pItems = std::move(items); }
    // Destroys the previous filter, so pointers from Filter(), GetTreeFilterUI or ActiveFilter
    // must not be kept across this call. With null, IsFilterActive is false.
    void SetFilter(std::unique_ptr<ISystemFilter> filter) { m_pFilter = std::move(filter); }

    // Only the pointer is stored, in a set: attaching the same observer twice leaves one entry,
    // and a single detach removes it. An observer has to detach before it is destroyed. The set is
    // unordered, so observers cannot count on being visited in the order they attached.
    void AttachObserver(ISystemEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(ISystemEvents* observer) override { m_observers.erase(observer); }
    void Save(int unused = 0) override;
    IUser* AddUser(int id, const QString& name, const QString& password, int flags) override;
    IUser* GetUser(int id) override;
    IUser* FindUserByName(const QString& name) override;
    bool LogOn(const QString& name, const QString& password) override;
    // Only the user and password parts of the URL matter; its host and the rest are ignored.
    bool LogOnWithUri(const CUri& url) override { return LogOn(url.m_strUser, url.m_strPassword); }
    void RemoveUser(int id) override;
    IUser* GetFirstUser() override;
    IUser* GetNextUser() override;
    IDevice* FindDevice(const QString& key) override;
    IDevice* FindDeviceByAuthority(const QString& authority) override;
    IDevice* FindDeviceByHost(const QString& host) override;
    IDevice* GetFirstDevice() override;
    IDevice* GetNextDevice() override;
    std::vector<IDevice*>& FindDevicesByMac(std::vector<IDevice*>& out, const QString& mac) override;
    std::vector<IDevice*>& FindDevicesByAddress(std::vector<IDevice*>& out, const QString& address) override;
    QString GetDeviceKeyByIdentifier(const QString& identifier) override;
    IDevice* AddManagedDevice(const CUri& url, const QString& identifier, const QString& name, const QString& mac,
                              int typeCode, IDevice* manager) override;
    IDevice* AddDevice(CUri url, const QString& identifier, const QString& name, const QString& mac,
                       int typeCode) override;
    IDevice* AddDeviceByTypeName(const CUri& url, const QString& identifier, const QString& name, const QString& mac,
                                 const QString& typeName) override;
    IDevice* RemoveDevice(const QString& key, int groupPathMode, bool quiet) override;
    int GetDeviceCount() override { return static_cast<int>(m_devices.size()); }
    void FindDevicesOfManager(const QString& managerKey, std::list<IDevice*>& out) override;
    IDevice* FindManagedDevice(const QString& key, const QString& managerKey) override;
    IApplication* GetApplication() override { return &m_application; }
    int GetItemCount(int kind) override { return m_pItems ? m_pItems->GetItemCount(kind) : 0; }
    bool HasItems(int kind) override;
    // Has no effect on the model.
    int ComputeDevicePaths(int, int) override { return 0; }
    int CountItemsOfDevice(int kind, const QString& device) override;
    void MoveRightsForAllUsers(int kind, const QString& oldDevice, const QString& newDevice, int number) override;
    ISite* FindSiteOfDevice(const IDevice* device) override;
    ISite* GetSite(const QString& key) override;
    ISite* GetFirstSite() override;
    ISite* GetNextSite() override;
    ISite* GetOrCreateSite(const QString& key, bool flag) override;
    void RemoveSite(const QString& key) override;
    int GetSiteCount() override { return static_cast<int>(m_sites.size()); }
    // A missing store counts as read-only. The null test has to come first because it keeps the
    // second half from calling through a null pointer.
    bool IsReadOnly() override { return !m_pStore || m_pStore->IsReadOnly(); }
    int LogOff(int unused = 0) override;
    void SetDevicePassword(const QString& password) override { m_strDevicePassword = password; }
    // The reference is to the member itself, so a caller that holds on to it sees the text change
    // at the next SetDevicePassword; copy it to keep the old value.
    const QString& GetDevicePassword() override { return m_strDevicePassword; }
    // Overwrites the value of an existing key. An empty value does not remove the key, which goes
    // on counting in GetPropertyCount.
    void SetProperty(const QString& key, const QString& value) override { m_properties[key] = value; }
    int GetPropertyCount() override { return static_cast<int>(m_properties.size()); }
    QString GetProperty(const QString& key) override;
    // Hands out the live layout and not a copy: what a caller changes through the pointer is at
    // once what IsWallAvailable looks at.
    WallMonitorMap* GetWallLayout() override { return &m_wallLayout; }
    void SetWallMonitors(std::set<CWallMonitor*>& monitors) override;
    void SetWallDimensions(int rows, int columns) override;
    // The layout is given this root and can look up devices through it while loading. Those
    // lookups see just the devices present at that moment, so the devices belong in the model
    // before the layout is loaded.
    void LoadWallLayout() override { m_wallLayout.Load(*this); }
    void GetWallOutputsForCamera(const CameraId& camera, WallOutputList& out) override;
    void GetWallOutputsForView(const ISDKView* view, WallOutputList& out) override;
    void GetWallOutputsForSequence(const ISequence* sequence, WallOutputList& out) override;
    // Full mode needs both bits of the mask 6 (values 2 and 4) to be clear; other bits do not
    // matter. Options 9 give 9 & 6 = 0, full mode; options 5 give 5 & 6 = 4, not full mode.
    bool IsFullMode() override { return (m_application.GetStartOptions() & 6u) == 0; }
    // A filled layout is not enough: outside full mode the wall is reported as unavailable even
    // when monitors are present.
    bool IsWallAvailable() override { return IsFullMode() && !m_wallLayout.empty(); }
    bool HasRecorderDevice() override;
    bool AllRecorderDevices() override;
    bool HasPrimaryRecorderDevice() override;
    void SetSpotMonitor(int monitor) override;
    int GetSpotMonitor() override { return m_application.GetSpotMonitor(); }
    // Writes the application setting but leaves m_bCachedKioskMode alone. After
    // SetRestrictionFlag(true), GetRestrictionFlag(false) goes on returning the old value until
    // RefreshRestrictionFlag is called.
    void SetRestrictionFlag(bool on) override { m_application.SetKioskMode(on); }
    // With fresh set, the answer comes from the application settings now; otherwise it is the
    // value taken at the last refresh. Reading fresh does not update the cached value.
    bool GetRestrictionFlag(bool fresh) override { return fresh ? m_application.GetKioskMode() : m_bCachedKioskMode; }
    // The single equals sign is intended: the current setting is stored in the cache and the
    // stored value is returned.
    bool RefreshRestrictionFlag() override { return m_bCachedKioskMode = m_application.GetKioskMode(); }
    void SetRememberPreset(bool on) override { m_application.SetRememberPreset(on); }
    bool GetRememberPreset() override { return m_application.GetRememberPreset(); }
    void SetDisclaimer(bool on) override { m_application.SetDisclaimer(on); }
    bool GetDisclaimer() override { return m_application.GetDisclaimer(); }
    const QString& GetSecondaryText() override { return m_strSecondaryText; }
    void SetSecondaryText(const QString& text) override { m_strSecondaryText = text; }
    void PopulateDeviceItems(IDevice* device) override;
    int SetServiceUser(const QString& name, const QString& password, ISystemCompletion* completion) override;
    bool HasActiveSite() override;
    void CollectLocalRecorders(std::unordered_set<IDevice*>& out) override;
    void ApplyPreferredStreams(const std::vector<PreferredStreamEntry>& streams) override;
    bool HasMarkedRecorderDevice() override;
    IUnknown* GetHeldInterface(IUnknown** out) override;
    bool IsUpgrade() override { return m_bUpgrade; }
    ISystemDispatcher* GetDispatcher() override { return m_pDispatcher; }
    void SetDispatcher(ISystemDispatcher* dispatcher) override { m_pDispatcher = dispatcher; }
    void SetSpareValue(int value) override { m_nSpareValue = value; }
    // Takes no value, so this call can only turn the flag on.
    void SetSpareFlag() override { m_bSpareFlag = true; }
    bool GetSpareFlag() override { return m_bSpareFlag; }
    void SetFlagA(bool on) override { m_bFlagA = on; }
    bool GetFlagA() override { return m_bFlagA; }
    void SetFlagB(bool on) override { m_bFlagB = on; }
    bool GetFlagB() override { return m_bFlagB; }
    void GetStoredCameraName(const CDeviceItem& item, QString& name) override;
    int NextUserId() override;
    CVideoInput* CreateVideoInput(IDevice* device, int number, const QString& name, int sortIndex,
                                  bool enabled) override;
    CVideoInput* AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                               int rights) override;
    void SyncVideoInputs(IDevice* device, const std::map<int, VideoInputRecord>& inputs) override;
    CVisibleItem* AddItem(int kind, IDevice* device, int number, const QString& name) override;
    CVisibleItem* FindItem(int kind, const QString& device, int number) override;
    CVisibleItem* FindItemById(int kind, const CameraId& id) override;
    void RemoveItemFromGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode) override;
    bool AddItemToGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode) override;
    bool ReplaceItem(int kind, CVisibleItem* oldItem, CVisibleItem* newItem) override;
    bool HasVideoInputOf(const QString& device, const std::function<bool(const CVideoInput&)>& accepts) override;
    CGroupsTree* GetGroupTree(int kind) override;
    void AddDeviceToGroupTrees(IDevice* device, IUser* user, bool siteMode) override;
    void RemoveDeviceFromGroupTrees(IDevice* device) override;
    CameraId& ResolveCameraId(CameraId& out, const CameraId& id) override;
    void Renumber() override;
    bool SetFilterSource(ITreeFilterUI* source) override;
    bool IsFilterActive() override { return m_pFilter && m_pFilter->IsFilterActive(); }
    // Goes through the cast in Filter(), so the result is null for a replacement filter that is
    // not a CTreeFilter, even while IsFilterActive returns true for it. Callers must test the
    // pointer and not rely on the active state.
    ITreeFilterUI* GetTreeFilterUI() override { return Filter(); }
    bool SyncSorv(IDevice* requester, bool quiet) override;
    bool SyncDVR(IConnectedDevice& device) override;
    bool IsRecorderSyncEnabled() override { return m_bRecorderSync; }
    void EnableRecorderSync(bool on) override { m_bRecorderSync = on; }
    // The iterator is written to out, which is also returned. Pair it with GetItemsEnd for the
    // same kind, since comparing iterators of different maps is undefined.
    SystemItemMap::const_iterator& GetItemsBegin(SystemItemMap::const_iterator& out, int kind) override;
    SystemItemMap::const_iterator& GetItemsEnd(SystemItemMap::const_iterator& out, int kind) override;
    void CollectDevicesOfItems(const std::function<bool(const CVideoInput&)>& accepts, bool withManagers,
                               std::unordered_set<IDevice*>& out) override;
    IDevice* AddChildDevice(const CUri& url, const QString& name, IDevice* parent) override;
    void AdoptDiscoveredDevice(IDevice* device, const std::map<int, VideoInputRecord>& cameras) override;
    // Returns the same field as IsUpgrade, so the two cannot differ; a change to m_bUpgrade
    // affects the callers of both.
    bool GetRetargetFlag() override { return m_bUpgrade; }

    // IItemsHost
    void ForEachUser(const std::function<void(IUser*)>& visit) override;
    void ForEachObserver(const std::function<void(ISystemEvents*)>& visit) override;
    bool SiteMode() override { return m_application.IsStartOption1(); }
    bool HasKeyboardDevice() override { return m_application.HasKeyloDevice(); }
    // Folds "no filter" and "filter present but inactive" into null, so the items part needs a
    // single test before it applies a filter.
    const ISystemFilter* ActiveFilter() override { return IsFilterActive() ? m_pFilter.get() : nullptr; }
    void ForEachSite(const std::function<void(ISite*)>& visit) override;

    // IFilterHost
    std::vector<IDevice*> FilterDevices() override;
    void ForEachFilterSite(const std::function<void(ISite*)>& visit) override { ForEachSite(visit); }
    CGroupsTree* FilterTree(int kind) override { return GetGroupTree(kind); }
    // Passes on whatever SetDispatcher stored last, which is null until it has been called; the
    // filter has to allow for that.
    ISystemDispatcher* FilterDispatcher() override { return m_pDispatcher; }

    // IWallDeviceLookup
    bool HasDevice(const QString& path) override { return FindDevice(path) != nullptr; }
    std::vector<QString> FindDevicePathsByMac(const QString& mac) override;

    // IViewDeviceSource
    bool GetDeviceAspect(const QString& device, ULONG number, int& typeCode, int& aspect) override;
    ISDKDeviceProxy* GetDeviceConnection(const QString& device) override;
    bool GetViewReplacementDevice(const ISDKView& view, const QString& device, QString& replacement) override;

private:
    // Devices entered under one index text, in the order they were added.
    using IndexEntries = std::map<std::uint64_t, IDevice*>;
    using Index = QHash<QString, IndexEntries>;
    // The texts a device was indexed under when it was added.
    struct IndexKeys {
        // Key of the device's entry within each IndexEntries map. Growing numbers keep devices
        // with the same text in the order they were added, and removal can go straight to the
        // right entry. The counter starts at 1, so the default 0 is not a number it hands out.
        std::uint64_t serial = 0;
        QString identifier;
        QString mac;
        QString authority;
        QString host;
    };

    // Several devices may share a text. If devices A and B with serials 1 and 2 have the same MAC,
    // its entry holds {1: A, 2: B}; removing A leaves {2: B}, and B is still found.
    void AddToIndexes(IDevice* device, const CUri& url);
    // Needs the texts kept in m_indexKeys, because the device may report different ones by now and
    // its old entries would then stay behind. It has to run while the device still exists: a
    // leftover entry would hold a dangling pointer, and a new device at the same address would
    // match the old record.
    void RemoveFromIndexes(IDevice* device);
    void LinkRecordersToManagers();
    bool IsVideoSource(const IDevice& device) const;
    bool IsLocal(const IDevice& device) const;
    // The test is passed in as a callable, so one walk over the wall can serve cameras, views and
    // sequences.
    void CollectWallOutputs(const std::function<bool(ISDKVideoOutput*)>& accepts, WallOutputList& out);
    bool ViewFitsWall(const ISDKView& view, ISDKVideoOutput* output);
    void Clear();
    void ApplySorvDevice(IDevice* requester, Sorv::tagDeviceData& record, bool siteMode, bool quiet);
    void AttachToSite(IDevice* device, IDevice* requester, bool siteMode);

    std::unordered_set<ISystemEvents*> m_observers;
    // A plain pointer, so nothing releases it by itself. It may be null, which IsReadOnly allows
    // for.
    IAttributeStore* m_pStore;
    // Being a multimap, it accepts two users under one number. Erasing by number would remove all
    // of them, so removing a single user calls for an iterator.
    std::multimap<int, IUser*> m_users;
    // Holds plain pointers: erasing an entry does not destroy the device. The same pointers sit in
    // m_indexKeys and the four indexes, so a device must leave all of them before it is deleted.
    std::map<QString, IDevice*, OrdinalLess> m_devices;
    std::unordered_map<const IDevice*, IndexKeys> m_indexKeys;
    Index m_byIdentifier;
    Index m_byMac;
    Index m_byAuthority;
    Index m_byHost;
    std::uint64_t m_nNextSerial = 1;
    // The map owns the sites. Erasing an entry destroys the site, and pointers handed out for it
    // earlier become invalid.
    std::map<QString, std::unique_ptr<ISite>, OrdinalLess> m_sites;
    std::map<QString, QString, OrdinalLess> m_properties;
    // One cursor serves all callers, so a second walk started inside a first one moves the first
    // one's position. Adding users leaves it valid, but erasing the user it points at does not, so
    // it must be moved on before such a removal.
    std::multimap<int, IUser*>::iterator m_userCursor;
    // The same rules hold as for m_userCursor: loops over devices must not be nested, and the
    // entry it points at must not be erased without moving it first.
    std::map<QString, IDevice*, OrdinalLess>::iterator m_deviceCursor;
    std::map<QString, std::unique_ptr<ISite>, OrdinalLess>::iterator m_siteCursor;
    CSystemApplication m_application;
    QString m_strDevicePassword;
    CMonitorWallLayout m_wallLayout;
    QString m_strSecondaryText;
    bool m_bCachedKioskMode = false;
    // Has no initial value here, unlike the flags around it, so the constructor has to supply one
    // before IsUpgrade or GetRetargetFlag is called.
    bool m_bUpgrade;
    IUnknown* m_pHeldInterface = nullptr;
    ISystemDispatcher* m_pDispatcher = nullptr;
    // Receives this while the root is still being built, with the members declared below not yet
    // constructed. The factory's constructor may keep the pointer but must not call the root
    // through it.
    CSystemSiteFactory m_defaultSiteFactory{this};
    // Points at the built-in factory until SetSiteFactory replaces it. Passing null there does not
    // bring the default back. A replacement is not owned and must outlive its use here.
    ISiteFactory* m_pSiteFactory = &m_defaultSiteFactory;
    Sorv::FetchOptions m_sorvOptions;
    // Device records of the last configuration read and not applied yet.
    std::unique_ptr<Sorv::DeviceList> m_pSorvDevices;
    // Members are destroyed in reverse order of declaration, so the filter goes first, then the
    // items, while the sites, device map and application settings above still exist. Moving these
    // two up would let their destructors run after parts of the model they may reach through the
    // host interfaces.
    std::unique_ptr<ISystemItems> m_pItems;
    std::unique_ptr<ISystemFilter> m_pFilter;
    int m_nSpareValue = 0;
    bool m_bSpareFlag = false;
    bool m_bRecorderSync = false;
    bool m_bFlagA = false;
    bool m_bFlagB = false;
};

// The system root itself (GetSystemSetup as its class), for the parts that link into it.
CSystemSetup* GetSystemSetupObject();
