/*
 * Binds the device manager to the system model in both directions. Downwards, a table of callbacks
 * answers what the manager asks about devices, the user's rights and site mode. Upwards, an object
 * registered with the sites passes their requests on to the manager. The callbacks look up the
 * system and the user at each call and keep nothing, so a change of user takes effect without a
 * new installation. Requests from the sites look up the manager in the same way and come to
 * nothing while there is none.
 */
#include "sdkaccess/deviceaccess.h"

#include <unordered_set>

#include "model/system.h"
#include "model/systemapplication.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"

namespace {

constexpr int kCommentKeyConnectingDevices = 1;
// The account flag that admits parent devices and recording managers.
constexpr int kFlagParentDevices = 0x10;

CDeviceLayer g_layer;
CSiteDevices g_sites;

// Null without a user set-up; the callers here test the result before they use it.
IUser* CurrentUser()
{
    IUserSetup* users = GetExistingUserSetup();
    return users ? users->GetCurrentUser() : nullptr;
}

// A device that belongs to no site counts as being in the current one, so a model without sites is
// not filtered at all.
bool InCurrentSite(const IDevice& device)
{
    const ISite* site = device.GetSite();
    return !site || site->IsCurrentSite();
}

// A system record answers for itself; another kind of model device falls back on the coarser
// question of its type and inputs.
bool NoOwnCameras(IDevice* device)
{
    if (auto* record = dynamic_cast<CSystemDevice*>(device))
        return record->HasNoOwnCameras();
    return device->IsRecorderOrWithoutInputs();
}

// The user's rights name a camera of the device.
bool MayUseDevice(ISystem& system, IUser& user, const QString& path)
{
    IDevice* device = system.FindDevice(path);
    if (!device)
        return false;
    // One viewable camera is enough: with inputs 1, 2 and 3 and a right to 3 alone, the third pass
    // returns true. A device without video inputs never passes, which is why LogOnDevices has a
    // second loop for such devices.
    for (const auto& [number, item] : device->Links().items[kItemVideoInput])
        if (user.CanViewVideoInput(CDeviceItem(path, static_cast<ULONG>(number), 0)))
            return true;
    return false;
}

// Copies the pointers out first: GetNextDevice takes no position, so callers that loop over this
// list do not depend on a walk still in progress.
std::vector<IDevice*> ModelDevices(ISystem& system)
{
    std::vector<IDevice*> devices;
    for (IDevice* device = system.GetFirstDevice(); device; device = system.GetNextDevice())
        devices.push_back(device);
    return devices;
}

// The devices of the current site whose cameras the user may see, with their parent devices
// when the user may use those, and every device of the site that has no cameras of its own.
std::vector<IDevice*> LogOnDevices(ISystem& system, IUser& user)
{
    std::vector<IDevice*> out;
    std::unordered_set<IDevice*> taken;
    // Keeps the order of first mention and drops null and repeated devices. If A and B share the
    // parent P, the first loop yields A, P, B.
    const auto take = [&](IDevice* device) {
        if (device && taken.insert(device).second)
            out.push_back(device);
    };
    const bool parents = (user.GetFlags() & kFlagParentDevices) != 0;
    const std::vector<IDevice*> devices = ModelDevices(system);
    for (IDevice* device : devices) {
        if (!InCurrentSite(*device) || !MayUseDevice(system, user, device->GetKey()))
            continue;
        take(device);
        // The parent comes in on the account flag alone; neither its site nor its own cameras are
        // tested here.
        if (parents)
            take(device->GetParent());
    }
    // These devices are taken whatever the user's camera rights are, since there may be no camera
    // by which a right could name them.
    for (IDevice* device : devices)
        if (InCurrentSite(*device) && NoOwnCameras(device))
            take(device);
    return out;
}

// Keys instead of pointers, because the manager disconnects and logs out by path. A null site
// gives an empty list.
std::vector<QString> SitePaths(ISite* site)
{
    std::vector<QString> paths;
    if (site)
        for (IDevice* device = site->GetFirstDevice(); device; device = site->GetNextDevice())
            paths.push_back(device->GetKey());
    return paths;
}

} // namespace

// The callbacks capture nothing, so the returned table may be copied and kept for as long as the
// manager needs it.
DeviceManagerModel SystemDeviceManagerModel()
{
    DeviceManagerModel model;
    model.devices = [] {
        ISystem* system = GetSystemSetup();
        return system ? ModelDevices(*system) : std::vector<IDevice*>();
    };
    model.hasCurrentUser = [] { return CurrentUser() != nullptr; };
    model.userMayUseDevice = [](const QString& path) {
        ISystem* system = GetSystemSetup();
        IUser* user = CurrentUser();
        return system && user && MayUseDevice(*system, *user, path);
    };
    model.userMayUseParentDevices = [] {
        IUser* user = CurrentUser();
        return user && (user->GetFlags() & kFlagParentDevices) != 0;
    };
    model.logOnDevices = [] {
        ISystem* system = GetSystemSetup();
        IUser* user = CurrentUser();
        // Without a system or a current user the list is empty, so there is nothing to connect at
        // log-on.
        return system && user ? LogOnDevices(*system, *user) : std::vector<IDevice*>();
    };
    // In site mode the sites connect their devices when they are activated.
    model.connectionSuppressed = [] {
        ISystem* system = GetSystemSetup();
        IApplication* application = system ? system->GetApplication() : nullptr;
        // Without a system or an application nothing is held back.
        return application && application->IsStartOption1();
    };
    // The key differs from the one the device connector uses for its own texts. Without a facade
    // or commentator the text is dropped.
    model.comment = [](const QString& text) {
        if (ISDKFacade* facade = FindFacade(); facade && facade->GetCommentator())
            facade->GetCommentator()->AddComment(kCommentKeyConnectingDevices, text, false);
    };
    // The user's streams per device input: a stream a device cannot give falls back to 0.
    model.applyUserDeviceSettings = [](IUserProfile* profile) {
        ISystem* system = GetSystemSetup();
        if (!system || !profile)
            return;
        // The profile's map is flattened and handed over in one call: the key (A, 2) with stream 1
        // becomes the entry {A, 2, 1}.
        std::vector<PreferredStreamEntry> streams;
        for (const auto& [camera, stream] : profile->GetPreferredStreams(false))
            streams.push_back({camera.first, camera.second, stream});
        system->ApplyPreferredStreams(streams);
    };
    model.deactivateCurrentSite = [] {
        // The cast also yields null when no site is active, so that case needs no test of its own.
        if (auto* site = dynamic_cast<CSystemSite*>(GetActiveSite()))
            site->Deactivate();
    };
    return model;
}

// Needs the concrete class, as ConnectSorv is not part of the proxy interface. False covers an
// unknown path, a device of another type and a failed connection alike. The call returns only when
// the synchronous connection attempt is over.
bool CSiteDevices::ConnectRecordingManager(const QString& path)
{
    IDeviceManager* manager = FindDeviceManager();
    auto* device = manager ? dynamic_cast<CDevice*>(manager->FindDevice(path)) : nullptr;
    if (!device || !devicefamily::IsSorv(device->GetType()))
        return false;
    return device->ConnectSorv();
}

void CSiteDevices::ConnectSiteDevices(ISite* site)
{
    std::vector<IDevice*> devices;
    if (site)
        for (IDevice* device = site->GetFirstDevice(); device; device = site->GetNextDevice())
            devices.push_back(device);
    // Called after the walk through the site has ended, so nothing the manager does while
    // connecting runs inside that walk. A null site leads to a call with an empty list.
    if (IDeviceManager* manager = FindDeviceManager())
        manager->ConnectDevices(devices);
}

void CSiteDevices::ReleaseSiteDevices(ISite* site)
{
    if (IDeviceManager* manager = FindDeviceManager())
        manager->DisconnectDevices(SitePaths(site));
}

// Takes the same paths as ReleaseSiteDevices, but logs the devices out instead of disconnecting
// them.
void CSiteDevices::DropSiteDevices(ISite* site)
{
    if (IDeviceManager* manager = FindDeviceManager())
        manager->LogoutDevices(SitePaths(site));
}

void CSiteDevices::ConnectDevices(ISite* site, ISite* of)
{
    std::vector<IDevice*> devices;
    // Walks the devices listed by one site and keeps those whose own site is the other one; a null
    // second site picks the devices that belong to none.
    if (site)
        for (IDevice* device = site->GetFirstDevice(); device; device = site->GetNextDevice())
            if (device->GetSite() == of)
                devices.push_back(device);
    if (IDeviceManager* manager = FindDeviceManager())
        manager->ConnectDevices(devices);
}

int CSiteDevices::ConnectionState(const QString& path)
{
    IDeviceManager* manager = FindDeviceManager();
    ISDKDeviceProxy* device = manager ? manager->FindDevice(path) : nullptr;
    // A missing manager or an unknown path reads as "not wanted", the state a device object also
    // starts with.
    return device ? device->GetConnectionState() : kDeviceNotWanted;
}

void CSiteDevices::ConnectChildDevices(const std::vector<IDevice*>& devices)
{
    if (IDeviceManager* manager = FindDeviceManager())
        manager->ConnectDevices(devices);
}

void InstallDeviceAccess()
{
    // Both pointers are set before the manager is made, so code that runs during its making
    // already finds them.
    SetDeviceLayer(&g_layer);
    SetSiteDeviceManager(&g_sites);
    GetDeviceManager();
}

void UninstallDeviceAccess()
{
    // A layer that someone else has installed since then is left in place; the sites' manager is
    // cleared in any case.
    if (GetDeviceLayer() == &g_layer)
        SetDeviceLayer(nullptr);
    SetSiteDeviceManager(nullptr);
}
