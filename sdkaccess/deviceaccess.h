// The live-device layer as the program installs it at start-up: the system model's device
// layer over the device manager, the sites' device manager, and the device manager itself,
// which observes the user set-up from then on. The facade's end removes the manager again.
#pragma once

#include <vector>

#include "model/systemsite.h"

struct IDevice;

// Installs the device layer and the sites' device manager and makes the device manager;
// idempotent. UninstallDeviceAccess takes the layer and the sites' manager out again.
void InstallDeviceAccess();
void UninstallDeviceAccess();

// What the sites ask of the device manager.
class CSiteDevices : public ISiteDeviceManager {
public:
    bool ConnectRecordingManager(const QString& path) override;
    void ConnectSiteDevices(ISite* site) override;
    void ReleaseSiteDevices(ISite* site) override;
    void DropSiteDevices(ISite* site) override;
    void ConnectDevices(ISite* site, ISite* of) override;
    int ConnectionState(const QString& path) override;
    void ConnectChildDevices(const std::vector<IDevice*>& devices) override;
};
