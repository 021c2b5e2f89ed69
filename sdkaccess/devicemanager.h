// One connected device for every device of the system model, keyed by object path, and the
// decisions when they connect: at log-on, when the resolver reports a device, when callers ask.
// Logs devices out at log-off and relays connection changes and new video outputs to its
// observers. User-interface thread only.
//
// What the manager needs of the system model and the current user comes through
// DeviceManagerModel, which the program wires to its system root (and tests to fakes).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "model/device.h"
#include "model/usersetup.h"
#include "sdkaccess/deviceresolver.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"

class CDevice;

struct IDeviceConnectionEvents {
    virtual ~IDeviceConnectionEvents() = default;
    virtual void OnDeviceConnectionChanged(ISDKDeviceProxy*) {}
    virtual void OnVideoOutputsChanged(const std::map<QString, std::vector<ISDKVideoOutput*>>&) {}
};

struct IDeviceManager {
    virtual ~IDeviceManager() = default;
    virtual void AttachObserver(IDeviceConnectionEvents* observer) = 0;
    virtual void DetachObserver(IDeviceConnectionEvents* observer) = 0;
    virtual ISDKDeviceProxy* FindDevice(const QString& path) = 0;
    virtual void GetInitialisedDevices(std::set<ISDKDeviceProxy*>& out) = 0;
    virtual ISDKDeviceProxy* AddDevice(IDevice* device, bool connect) = 0;
    virtual void RemoveDevice(const QString& path) = 0;
    // The connection policy over model devices (in their order).
    virtual void ConnectDevices(const std::vector<IDevice*>& devices) = 0;
    // The model's devices reached through a parent device.
    virtual void ConnectParentedDevices() = 0;
    virtual void ConnectDeviceMap(const std::map<QString, IDevice*>& devices) = 0;
    virtual void FireConnectionChanged(ISDKDeviceProxy* device) = 0;
    virtual void LogoutDevices(const std::vector<QString>& paths) = 0;
    virtual void LogoutDeviceList(const std::vector<ISDKDeviceProxy*>& devices) = 0;
    virtual void DisconnectDevices(const std::vector<QString>& paths) = 0;
    virtual void CreateDevices() = 0;
    virtual void RemoveAllDevices() = 0;
    virtual void DetachMediaDatabaseObserver(ISDKMediaDatabaseEvents* observer) = 0;
    virtual void GetVideoOutputs(std::map<QString, std::vector<ISDKVideoOutput*>>& out) = 0;
};

// The system model and the current user as the manager sees them. Unset entries read as "no".
struct DeviceManagerModel {
    // The model's devices in its order.
    std::function<std::vector<IDevice*>()> devices;
    std::function<bool()> hasCurrentUser;
    // The current user may use the device of the path.
    std::function<bool(const QString& path)> userMayUseDevice;
    // The current user may use recording managers and the devices they reach through.
    std::function<bool()> userMayUseParentDevices;
    // The devices of the current site whose cameras the user may see, with the devices that
    // have no cameras of their own.
    std::function<std::vector<IDevice*>()> logOnDevices;
    std::function<bool()> connectionSuppressed;
    std::function<void(const QString&)> comment;
    // Ends the current site, which disconnects its devices; nothing when none is current.
    std::function<void()> deactivateCurrentSite;
    // Hands the logged-on user's per-device settings to the model's devices.
    std::function<void(IUserProfile*)> applyUserDeviceSettings;
};

// The program's wiring of the manager to the system root, the user set-up and the sites.
DeviceManagerModel SystemDeviceManagerModel();

class CDeviceManager : public CObjectTracker,
                       public IDeviceManager,
                       public IUserEvents,
                       public ISDKDeviceProxyEvents,
                       public IDeviceResolverEvents {
public:
    explicit CDeviceManager(DeviceManagerModel model, std::unique_ptr<IDeviceResolver> resolver = nullptr);
    ~CDeviceManager() override;

    void AttachObserver(IDeviceConnectionEvents* observer) override;
    void DetachObserver(IDeviceConnectionEvents* observer) override;
    ISDKDeviceProxy* FindDevice(const QString& path) override;
    void GetInitialisedDevices(std::set<ISDKDeviceProxy*>& out) override;
    ISDKDeviceProxy* AddDevice(IDevice* device, bool connect) override;
    void RemoveDevice(const QString& path) override;
    void ConnectDevices(const std::vector<IDevice*>& devices) override;
    void ConnectParentedDevices() override;
    void ConnectDeviceMap(const std::map<QString, IDevice*>& devices) override;
    void FireConnectionChanged(ISDKDeviceProxy* device) override;
    void LogoutDevices(const std::vector<QString>& paths) override;
    void LogoutDeviceList(const std::vector<ISDKDeviceProxy*>& devices) override;
    void DisconnectDevices(const std::vector<QString>& paths) override;
    void CreateDevices() override;
    void RemoveAllDevices() override;
    void DetachMediaDatabaseObserver(ISDKMediaDatabaseEvents* observer) override;
    void GetVideoOutputs(std::map<QString, std::vector<ISDKVideoOutput*>>& out) override;

    // The user's log-on and log-off.
    void OnLoggedOn();
    void OnLoggedOff();
    // The device whose model has the MAC address (any case); null when none.
    CDevice* FindDeviceByMac(const QString& mac) const;
    // Observes the user set-up (the one there is when the manager ends is left).
    void ObserveUsers(IUserSetup* users);

    // ---- IUserEvents
    void OnUserLoggedOn(IUserProfile* profile) override;
    void OnUserLoggedOff(IUserProfile* profile) override;

    // ---- ISDKDeviceProxyEvents
    void OnVideoOutputsCreated(const QString& path, const std::vector<ISDKVideoOutput*>& outputs) override;
    // ---- IDeviceResolverEvents
    void OnDeviceChanged(IDevice* device) override;

private:
    CDevice* Find(const QString& path) const;
    template <class F> void ForEachObserver(F&& call);

    DeviceManagerModel m_model;
    std::unique_ptr<IDeviceResolver> m_resolver;
    std::map<QString, std::unique_ptr<CDevice>> m_devices;
    std::vector<IDeviceConnectionEvents*> m_observers;
    bool m_bObservesUsers = false;
};

// The singleton the program installs (the facade deletes it at exit); null until then.
IDeviceManager* FindDeviceManager();
void SetDeviceManager(CDeviceManager* manager);
// The program's singleton: made on first use over the system root, observing the user set-up,
// with the system's device resolver. DeleteDeviceManager ends it and the device connector.
IDeviceManager* GetDeviceManager();
void DeleteDeviceManager();

// The device layer of the system model over this manager: the model's records become
// CSystemDevice, and its look-ups of connected devices go to the manager.
class CDeviceLayer : public IDeviceLayer {
public:
    IDevice* CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                          const QString& mac, int typeCode, bool upgrade) override;
    int TypeCodeOfName(const QString& name) override;
    void ForgetDevice(const QString& key) override;
    ISDKDeviceProxy* FindConnectedDevice(const QString& key) override;
    void CloseFinishedConnection(const QString& key) override;
    void AnnounceDevice(IDevice* device) override;
    ISDKVideoOutput* FindWallOutput(const QString& mac, int number) override;
    bool OutputAcceptsCamera(ISDKVideoOutput* output, const CameraId& camera) override;
    bool OutputAcceptsLayout(ISDKVideoOutput* output, int layout) override;
};
