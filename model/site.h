// A site: a named group of devices connected and released together, at most one active at a
// time. The system root keeps the sites by key; what it needs of them is here.
#pragma once

#include <QString>

struct IDevice;

struct ISite {
    // A site that is still active releases itself first (Release).
    virtual ~ISite() = default;
    virtual const QString& GetName() const = 0;
    virtual bool HasDevice(const QString& path) const = 0;
    virtual void RemoveDevice(const QString& path) = 0;
    virtual IDevice* GetFirstDevice() = 0;
    virtual IDevice* GetNextDevice() = 0;
    virtual bool IsActive() const = 0;
    // The system's current site is its active one.
    virtual bool IsCurrentSite() const { return IsActive(); }
    // Sets the device's site to this one and lists the device with the site's devices.
    virtual void AddDevice(IDevice* device);
    // Has the device manager connect the site's devices reached through the device (a
    // recording manager's or an intermediate device's) once that device is initialised.
    virtual void ConnectChildDevices(IDevice* /*device*/) {}
    // Ends the active state: drops the site's connections, saves its devices and takes those
    // that belong to it out of the site and out of the system. Afterwards the site refers to
    // none of them.
    virtual void Release() = 0;
    // The tree filter's match flag.
    virtual bool GetFlagC() const = 0;
    virtual void SetFlagC(bool on) = 0;
    // The number an operator keyboard calls the site up by.
    virtual int GetKpdNumber() const { return 0; }
    virtual void SetKpdNumber(int /*number*/) {}
    // The next keyboard number of the site's items of a kind (0 to 3), counting from 1; 0 for
    // a site that numbers none.
    virtual int GetNextItemNumber(int /*kind*/) { return 0; }
};

// Makes the system root's sites.
struct ISiteFactory {
    virtual ~ISiteFactory() = default;
    // A new site for the key, or null when none can be made.
    virtual ISite* CreateSite(const QString& key, bool flag) = 0;
};
