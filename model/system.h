// The root of the persistent system model as the rest of the program sees it, its observer
// interface, and the parts built on top of the root that it reaches through interfaces: the
// model items with their group trees, the tree filter and the UI-thread dispatcher.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "model/device.h"
#include "model/monitorwall.h"
#include "model/site.h"
#include "model/uri.h"

struct IApplication;
struct IUser;
struct ISequence;
struct ISDKView;
struct IUnknown;
struct CDeviceGroup;
class CVisibleItem;
class CVideoInput;
class CGroupsTree;
struct ITreeFilterUI;
struct IConnectedDevice;

struct ISystemEvents {
    virtual ~ISystemEvents() = default;
    virtual void OnWallLayoutChanged(const WallMonitorMap& /*monitors*/) {}
    virtual void OnSpotMonitorChanged(int /*monitor*/) {}
    virtual void OnUserRightsChanged() {}
    // Items entering a group tree (group null: the item is in no group), leaving the model, and
    // replaced by another item.
    virtual void OnVideoInputAdded(CDeviceGroup* /*group*/, IDevice* /*device*/, CVisibleItem* /*item*/) {}
    virtual void OnContactAdded(CDeviceGroup* /*group*/, IDevice* /*device*/, CVisibleItem* /*item*/) {}
    virtual void OnRelayAdded(CDeviceGroup* /*group*/, IDevice* /*device*/, CVisibleItem* /*item*/) {}
    virtual void OnItemRemoved(int /*kind*/, CVisibleItem* /*item*/) {}
    virtual void OnVideoInputReplaced(CVisibleItem* /*old*/, CVisibleItem* /*now*/) {}
    virtual void OnContactReplaced(CVisibleItem* /*old*/, CVisibleItem* /*now*/) {}
    virtual void OnRelayReplaced(CVisibleItem* /*old*/, CVisibleItem* /*now*/) {}
};

// The model items (video inputs, contacts, relays) and their device-group trees.
struct ISystemItems {
    virtual ~ISystemItems() = default;
    virtual int GetItemCount(int kind) = 0;
    virtual int CountItemsOfDevice(int kind, const QString& device) = 0;
    // user may be null: the item is added without rights.
    virtual void AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                               int rights) = 0;
    // Takes the device's items out of the item sets and group trees; quiet suppresses the
    // removal events.
    virtual void RemoveDeviceItems(IDevice* device, int groupPathMode, bool quiet) = 0;
    // Deletes every item and every group.
    virtual void Clear() = 0;
};

// The tree filter's worker, which reads the devices and sites while the UI thread runs.
struct ISystemFilter {
    virtual ~ISystemFilter() = default;
    // Cancels a running evaluation and waits until the worker no longer reads the model; true
    // when one was running.
    virtual bool Cancel() = 0;
    // Evaluates the current filter text again.
    virtual void Restart() = 0;
    // Stops the worker; no evaluation runs afterwards.
    virtual void Stop() = 0;
    // A filter text is set, and whether a name matches it.
    virtual bool IsFilterActive() const { return false; }
    virtual bool ContainsNoCase(QStringView /*text*/) const { return false; }
};

// Runs a task on the user-interface thread.
struct ISystemDispatcher {
    virtual ~ISystemDispatcher() = default;
    virtual void RunOnUiThread(std::function<void()> task) = 0;
};

// The completion step of SetServiceUser.
struct ISystemCompletion {
    virtual ~ISystemCompletion() = default;
    virtual int Complete() = 0;
};

// One monitor of the wall with the decoder output that can show the content, or null.
using WallOutputList = std::vector<std::pair<ISDKVideoOutput*, QString>>;

// A video input the device layer reports: the name, the name to prefer when not empty, and
// the per-input value.
struct VideoInputRecord {
    QString name;
    QString alternativeName;
    int value = 0;
};

// The model's items of one kind, keyed by device text and number.
using SystemItemMap = std::unordered_map<QString, std::unique_ptr<CVisibleItem>>;

struct PreferredStreamEntry {
    QString device;
    int input = 0;
    int stream = 0;
};

struct ISystem {
    virtual ~ISystem() = default;
    virtual void AttachObserver(ISystemEvents* observer) = 0;
    virtual void DetachObserver(ISystemEvents* observer) = 0;
    virtual void Save(int unused = 0) = 0;
    virtual IUser* AddUser(int id, const QString& name, const QString& password, int flags) = 0;
    virtual IUser* GetUser(int id) = 0;
    virtual IUser* FindUserByName(const QString& name) = 0;
    // Fails for an empty password, whatever the account holds.
    virtual bool LogOn(const QString& name, const QString& password) = 0;
    virtual bool LogOnWithUri(const CUri& url) = 0;
    virtual void RemoveUser(int id) = 0;
    virtual IUser* GetFirstUser() = 0;
    virtual IUser* GetNextUser() = 0;
    virtual IDevice* FindDevice(const QString& key) = 0;
    virtual IDevice* FindDeviceByAuthority(const QString& authority) = 0;
    virtual IDevice* FindDeviceByHost(const QString& host) = 0;
    virtual IDevice* GetFirstDevice() = 0;
    virtual IDevice* GetNextDevice() = 0;
    // In the order the devices were added.
    virtual std::vector<IDevice*>& FindDevicesByMac(std::vector<IDevice*>& out, const QString& mac) = 0;
    virtual std::vector<IDevice*>& FindDevicesByAddress(std::vector<IDevice*>& out, const QString& address) = 0;
    virtual QString GetDeviceKeyByIdentifier(const QString& identifier) = 0;
    virtual IDevice* AddManagedDevice(const CUri& url, const QString& identifier, const QString& name,
                                      const QString& mac, int typeCode, IDevice* manager) = 0;
    virtual IDevice* AddDevice(CUri url, const QString& identifier, const QString& name, const QString& mac,
                               int typeCode) = 0;
    virtual IDevice* AddDeviceByTypeName(const CUri& url, const QString& identifier, const QString& name,
                                         const QString& mac, const QString& typeName) = 0;
    // The device at the device cursor afterwards.
    virtual IDevice* RemoveDevice(const QString& key, int groupPathMode, bool quiet) = 0;
    virtual int GetDeviceCount() = 0;
    virtual void FindDevicesOfManager(const QString& managerKey, std::list<IDevice*>& out) = 0;
    virtual IDevice* FindManagedDevice(const QString& key, const QString& managerKey) = 0;
    virtual IApplication* GetApplication() = 0;
    virtual int GetItemCount(int kind) = 0;
    virtual bool HasItems(int kind) = 0;
    virtual int ComputeDevicePaths(int, int) = 0;
    virtual int CountItemsOfDevice(int kind, const QString& device) = 0;
    virtual void MoveRightsForAllUsers(int kind, const QString& oldDevice, const QString& newDevice, int number) = 0;
    virtual ISite* FindSiteOfDevice(const IDevice* device) = 0;
    virtual ISite* GetSite(const QString& key) = 0;
    virtual ISite* GetFirstSite() = 0;
    virtual ISite* GetNextSite() = 0;
    virtual ISite* GetOrCreateSite(const QString& key, bool flag) = 0;
    virtual void RemoveSite(const QString& key) = 0;
    virtual int GetSiteCount() = 0;
    virtual bool IsReadOnly() = 0;
    virtual int LogOff(int unused = 0) = 0;
    virtual void SetDevicePassword(const QString& password) = 0;
    virtual const QString& GetDevicePassword() = 0;
    virtual void SetProperty(const QString& key, const QString& value) = 0;
    virtual int GetPropertyCount() = 0;
    virtual QString GetProperty(const QString& key) = 0;
    virtual WallMonitorMap* GetWallLayout() = 0;
    // Takes ownership of the set's monitors (see CMonitorWallLayout::SetMonitors).
    virtual void SetWallMonitors(std::set<CWallMonitor*>& monitors) = 0;
    virtual void SetWallDimensions(int rows, int columns) = 0;
    virtual void LoadWallLayout() = 0;
    virtual void GetWallOutputsForCamera(const CameraId& camera, WallOutputList& out) = 0;
    virtual void GetWallOutputsForView(const ISDKView* view, WallOutputList& out) = 0;
    virtual void GetWallOutputsForSequence(const ISequence* sequence, WallOutputList& out) = 0;
    virtual bool IsFullMode() = 0;
    virtual bool IsWallAvailable() = 0;
    virtual bool HasRecorderDevice() = 0;
    virtual bool AllRecorderDevices() = 0;
    virtual bool HasPrimaryRecorderDevice() = 0;
    virtual void SetSpotMonitor(int monitor) = 0;
    virtual int GetSpotMonitor() = 0;
    virtual void SetRestrictionFlag(bool on) = 0;
    virtual bool GetRestrictionFlag(bool fresh) = 0;
    virtual bool RefreshRestrictionFlag() = 0;
    virtual void SetRememberPreset(bool on) = 0;
    virtual bool GetRememberPreset() = 0;
    virtual void SetDisclaimer(bool on) = 0;
    virtual bool GetDisclaimer() = 0;
    virtual const QString& GetSecondaryText() = 0;
    virtual void SetSecondaryText(const QString& text) = 0;
    virtual void PopulateDeviceItems(IDevice* device) = 0;
    // 0, and nothing changes, when the service user (id 16) does not exist.
    virtual int SetServiceUser(const QString& name, const QString& password, ISystemCompletion* completion) = 0;
    virtual bool HasActiveSite() = 0;
    virtual void CollectLocalRecorders(std::unordered_set<IDevice*>& out) = 0;
    virtual void ApplyPreferredStreams(const std::vector<PreferredStreamEntry>& streams) = 0;
    virtual bool HasMarkedRecorderDevice() = 0;
    virtual IUnknown* GetHeldInterface(IUnknown** out) = 0;
    virtual bool IsUpgrade() = 0;
    virtual ISystemDispatcher* GetDispatcher() = 0;
    virtual void SetDispatcher(ISystemDispatcher* dispatcher) = 0;
    virtual void SetSpareValue(int value) = 0;
    virtual void SetSpareFlag() = 0;
    virtual bool GetSpareFlag() = 0;
    virtual void SetFlagA(bool on) = 0;
    virtual bool GetFlagA() = 0;
    virtual void SetFlagB(bool on) = 0;
    virtual bool GetFlagB() = 0;
    // The stored "VideoInput(n).Name" of the item's device; the device text when none.
    virtual void GetStoredCameraName(const CDeviceItem& item, QString& name) = 0;

    // An id no user has; ids from 1000 on are given to users made by synchronisation.
    virtual int NextUserId() = 0;

    // Items and group trees (kinds of ItemKind). Items belong to the model.
    virtual CVideoInput* CreateVideoInput(IDevice* device, int number, const QString& name, int sortIndex,
                                          bool enabled) = 0;
    virtual CVideoInput* AddVideoInput(IDevice* device, int number, const QString& name, bool checkFilter, IUser* user,
                                       int rights) = 0;
    virtual void SyncVideoInputs(IDevice* device, const std::map<int, VideoInputRecord>& inputs) = 0;
    virtual CVisibleItem* AddItem(int kind, IDevice* device, int number, const QString& name) = 0;
    virtual CVisibleItem* FindItem(int kind, const QString& device, int number) = 0;
    // The first item of the kind and the position after the last one; for a kind the model
    // does not have, both are the same position.
    virtual SystemItemMap::const_iterator& GetItemsBegin(SystemItemMap::const_iterator& out, int kind) = 0;
    virtual SystemItemMap::const_iterator& GetItemsEnd(SystemItemMap::const_iterator& out, int kind) = 0;
    // The local devices (no site, or in the active site) of the video inputs accepts takes,
    // with their managing devices when withManagers is set.
    virtual void CollectDevicesOfItems(const std::function<bool(const CVideoInput&)>& accepts, bool withManagers,
                                       std::unordered_set<IDevice*>& out) = 0;
    virtual CVisibleItem* FindItemById(int kind, const CameraId& id) = 0;
    virtual void RemoveItemFromGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode) = 0;
    virtual bool AddItemToGroup(int kind, IDevice* device, CVisibleItem* item, bool siteMode) = 0;
    virtual bool ReplaceItem(int kind, CVisibleItem* oldItem, CVisibleItem* newItem) = 0;
    virtual bool HasVideoInputOf(const QString& device, const std::function<bool(const CVideoInput&)>& accepts) = 0;
    virtual CGroupsTree* GetGroupTree(int kind) = 0;
    virtual void AddDeviceToGroupTrees(IDevice* device, IUser* user, bool siteMode) = 0;
    virtual void RemoveDeviceFromGroupTrees(IDevice* device) = 0;
    virtual CameraId& ResolveCameraId(CameraId& out, const CameraId& id) = 0;
    virtual void Renumber() = 0;

    // The tree filter: the source is the filter field; the trees observe the system.
    virtual bool SetFilterSource(ITreeFilterUI* source) = 0;
    virtual bool IsFilterActive() = 0;
    virtual ITreeFilterUI* GetTreeFilterUI() = 0;

    // Brings the model in line with a recording manager's configuration; false when it could
    // not be fetched.
    virtual bool SyncSorv(IDevice* requester, bool quiet) = 0;
    // Brings the connection's user, its rights and the device's inputs in line with a connected
    // device; false when the recorder's rights could not be read and the call should be
    // repeated.
    virtual bool SyncDVR(IConnectedDevice& device) = 0;
    // Whether a connected recorder's users and rights are brought into the model (SyncDVR);
    // off until enabled.
    virtual bool IsRecorderSyncEnabled() { return false; }
    virtual void EnableRecorderSync(bool /*on*/) {}

    // Streams a transcoder's track search revealed. A new device for the URL, as AddDevice adds
    // one (type not yet known), reached through parent; the known device, unchanged, when the
    // URL's base is known; null on failure.
    virtual IDevice* AddChildDevice(const CUri& /*url*/, const QString& /*name*/, IDevice* /*parent*/)
    {
        return nullptr;
    }
    // The cameras the track search found behind a discovered device, by number, become its
    // video inputs.
    virtual void AdoptDiscoveredDevice(IDevice* /*device*/, const std::map<int, VideoInputRecord>& /*cameras*/) {}
    // Set while the stored settings come from an older version: what was kept under the older
    // keys follows newly discovered devices to their paths.
    virtual bool GetRetargetFlag() { return false; }
};

// The system, created on the first call; null when it cannot be made (a later call tries
// again). Callers never delete it.
ISystem* GetSystemSetup();
// The system when it has been made; never makes it.
ISystem* GetExistingSystemSetup();
// The application's exit: deletes the user setup, then the system (and with it the shared
// store).
void DestroySystemSetup();
