/*
 * Keeps one SDK device for each model device, keyed by the model path, and decides when devices
 * are connected, logged out or dropped. The manager's map owns the devices; callers and the
 * connector get raw pointers, which is why the connector's waiting list is emptied before the
 * whole map is. User log-on and changed devices lead to connections after checks on the user and
 * on the device's state. The model's hooks supply the device list and the rights. The layer
 * functions at the end reach a manager that already exists and never create one.
 */
#include "sdkaccess/devicemanager.h"

#include <algorithm>

#include "model/site.h"
#include "model/system.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/deviceresolver.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/enums.h"

namespace {
CDeviceManager* g_pDeviceManager = nullptr;
// The manager GetDeviceManager made; one a caller installed stays the caller's.
CDeviceManager* g_pMadeManager = nullptr;

// An unset hook counts as false: without hasCurrentUser nothing gets connected by ConnectDevices,
// while without connectionSuppressed log-on goes ahead.
bool Call(const std::function<bool()>& f)
{
    return f && f();
}

// ConnectDevices lets such devices through without asking userMayUseDevice. A model device of
// another class than CSystemDevice is judged by its general recorder test instead.
bool HasNoOwnCameras(IDevice* device)
{
    if (auto* record = dynamic_cast<CSystemDevice*>(device))
        return record->HasNoOwnCameras();
    return device->IsRecorderOrWithoutInputs();
}
} // namespace

IDeviceManager* FindDeviceManager()
{
    return g_pDeviceManager;
}

// Takes no ownership and deletes nothing. A manager made by GetDeviceManager stays in
// g_pMadeManager when another replaces it here, so DeleteDeviceManager still ends it.
void SetDeviceManager(CDeviceManager* manager)
{
    g_pDeviceManager = manager;
}

IDeviceManager* GetDeviceManager()
{
    if (!g_pDeviceManager) {
        auto resolver = std::make_unique<CDeviceResolver>([](const QString& mac) {
            std::vector<IDevice*> devices;
            // The system is looked up at each call instead of being captured, so the resolver
            // holds no pointer to it; without a system the list is empty.
            if (ISystem* system = GetSystemSetup())
                system->FindDevicesByMac(devices, mac);
            return devices;
        });
        auto* manager = new CDeviceManager(SystemDeviceManagerModel(), std::move(resolver));
        // Both pointers are set before CreateDevices, so code it sets off that asks for the
        // manager finds this one and does not make a second.
        g_pDeviceManager = manager;
        g_pMadeManager = manager;
        manager->CreateDevices();
    }
    // Also when the user set-up was made anew since the manager was.
    if (g_pMadeManager && g_pMadeManager == g_pDeviceManager)
        g_pMadeManager->ObserveUsers(GetUserSetup());
    return g_pDeviceManager;
}

void DeleteDeviceManager()
{
    // The pointer stays while the manager ends: the current site's end takes devices out of
    // the model, which has the manager forget them (the destructor clears it).
    CDeviceManager* manager = g_pMadeManager;
    // With this cleared first, a GetDeviceManager call during the destructor still finds the
    // ending manager but no longer attaches it to the user set-up.
    g_pMadeManager = nullptr;
    delete manager;
    // The connector goes last because the manager's destructor still clears its pending
    // connections through RemoveAllDevices.
    DeleteDeviceConnector();
}

CDeviceManager::CDeviceManager(DeviceManagerModel model, std::unique_ptr<IDeviceResolver> resolver)
    : m_model(std::move(model)), m_resolver(std::move(resolver))
{
    if (m_resolver)
        m_resolver->AttachObserver(this);
}

CDeviceManager::~CDeviceManager()
{
    // The user set-up the manager observed may have ended and another begun: the one there is.
    if (IUserSetup* users = m_bObservesUsers ? GetExistingUserSetup() : nullptr)
        users->DetachObserver(this);
    // Runs while the resolver still exists, since it stops it, and while the global pointer is
    // set, so that ForgetDevice calls from the model still arrive here.
    RemoveAllDevices();
    if (m_resolver)
        m_resolver->DetachObserver(this);
    m_resolver.reset();
    if (g_pDeviceManager == this)
        g_pDeviceManager = nullptr;
    if (g_pMadeManager == this)
        g_pMadeManager = nullptr;
}

// Walks a copy of the list, so observers may attach or detach during a call. The second look skips
// those detached meanwhile: with A, B and C, if A detaches B, then A and C are called. One
// attached during the round waits for the next.
template <class F> void CDeviceManager::ForEachObserver(F&& call)
{
    const std::vector<IDeviceConnectionEvents*> observers = m_observers;
    for (IDeviceConnectionEvents* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            call(observer);
}

void CDeviceManager::AttachObserver(IDeviceConnectionEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CDeviceManager::DetachObserver(IDeviceConnectionEvents* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

CDevice* CDeviceManager::FindDeviceByMac(const QString& mac) const
{
    // Without this an empty MAC would match the first device whose model has none.
    if (mac.isEmpty())
        return nullptr;
    for (const auto& [path, device] : m_devices)
        if (IDevice* model = device->GetDevice();
            model && model->GetMacAddress().compare(mac, Qt::CaseInsensitive) == 0)
            return device.get();
    return nullptr;
}

CDevice* CDeviceManager::Find(const QString& path) const
{
    const auto it = m_devices.find(path);
    return it == m_devices.end() ? nullptr : it->second.get();
}

ISDKDeviceProxy* CDeviceManager::FindDevice(const QString& path)
{
    return Find(path);
}

void CDeviceManager::GetInitialisedDevices(std::set<ISDKDeviceProxy*>& out)
{
    for (const auto& [path, device] : m_devices)
        if (device->GetConnectionState() == TNX::creInitialized)
            out.insert(device.get());
}

ISDKDeviceProxy* CDeviceManager::AddDevice(IDevice* model, bool connect)
{
    if (!model)
        return nullptr;
    // A new path gets an empty slot that is filled at once. A known path keeps its device object,
    // so pointers handed out earlier stay valid.
    auto& slot = m_devices[model->GetPath()];
    if (!slot)
        slot = std::make_unique<CDevice>(*model);
    slot->AttachObserver(this);
    // Connects without the user and state checks that ConnectDevices makes.
    if (connect)
        if (IDeviceConnector* connector = GetDeviceConnector())
            connector->Connect(slot.get());
    return slot.get();
}

void CDeviceManager::RemoveDevice(const QString& path)
{
    const auto it = m_devices.find(path);
    if (it == m_devices.end())
        return;
    // The device leaves the map before it is destroyed, so a lookup during its end no longer finds
    // it. RemoveAllDevices passes a reference to the entry's own key, so path must not be read
    // after the erase.
    std::unique_ptr<CDevice> device = std::move(it->second);
    m_devices.erase(it);
    device->DetachObserver(this);
}

// Narrows the list to devices that the user may use, that the manager holds and that are
// disconnected, then hands them over in one request. Without a current user nothing happens.
void CDeviceManager::ConnectDevices(const std::vector<IDevice*>& devices)
{
    if (!Call(m_model.hasCurrentUser))
        return;
    std::vector<ISDKDeviceProxy*> taken;
    for (IDevice* model : devices) {
        if (!model)
            continue;
        const bool allowed =
            HasNoOwnCameras(model) || (m_model.userMayUseDevice && m_model.userMayUseDevice(model->GetPath()));
        CDevice* device = allowed ? Find(model->GetPath()) : nullptr;
        if (device && device->IsDisconnected())
            taken.push_back(device);
    }
    // Returning here also avoids creating the connector for an empty request.
    if (taken.empty())
        return;
    if (IDeviceConnector* connector = GetDeviceConnector())
        connector->ConnectDevices(taken);
}

void CDeviceManager::ConnectParentedDevices()
{
    std::vector<IDevice*> parented;
    if (m_model.devices)
        for (IDevice* model : m_model.devices())
            if (model && model->GetParent())
                parented.push_back(model);
    ConnectDevices(parented);
}

void CDeviceManager::ConnectDeviceMap(const std::map<QString, IDevice*>& devices)
{
    std::vector<IDevice*> list;
    list.reserve(devices.size());
    for (const auto& [path, model] : devices)
        list.push_back(model);
    ConnectDevices(list);
}

void CDeviceManager::LogoutDeviceList(const std::vector<ISDKDeviceProxy*>& devices)
{
    for (ISDKDeviceProxy* device : devices)
        if (device)
            device->Logout();
}

void CDeviceManager::FireConnectionChanged(ISDKDeviceProxy* device)
{
    ForEachObserver([&](IDeviceConnectionEvents* o) { o->OnDeviceConnectionChanged(device); });
}

void CDeviceManager::LogoutDevices(const std::vector<QString>& paths)
{
    for (const QString& path : paths)
        if (CDevice* device = Find(path))
            device->Logout();
}

void CDeviceManager::DisconnectDevices(const std::vector<QString>& paths)
{
    for (const QString& path : paths)
        if (CDevice* device = Find(path))
            device->DisconnectProxy();
}

// Starts afresh, which through RemoveAllDevices also deactivates the current site. Nothing is
// connected here; that is left to log-on or a later request.
void CDeviceManager::CreateDevices()
{
    RemoveAllDevices();
    if (!m_model.devices)
        return;
    bool any = false;
    for (IDevice* model : m_model.devices()) {
        // Of several models with the same path the first one gets the device.
        if (!model || Find(model->GetPath()))
            continue;
        auto device = std::make_unique<CDevice>(*model);
        device->AttachObserver(this);
        m_devices.emplace(model->GetPath(), std::move(device));
        any = true;
    }
    // RemoveAllDevices stopped the resolver, so it is started again, but not when there is no
    // device to resolve.
    if (any && m_resolver)
        m_resolver->Start();
}

// The order matters: the connector forgets its raw device pointers, the resolver stops, and the
// site is deactivated, all before a device is destroyed here.
void CDeviceManager::RemoveAllDevices()
{
    if (CDeviceConnector* connector = FindDeviceConnector())
        connector->ClearPendingConnections();
    if (m_resolver)
        m_resolver->Stop();
    if (m_model.deactivateCurrentSite)
        m_model.deactivateCurrentSite();
    // Starts from the beginning each time, because a removal invalidates its iterator and the end
    // of one device may take others out.
    while (!m_devices.empty())
        RemoveDevice(m_devices.begin()->first);
}

void CDeviceManager::DetachMediaDatabaseObserver(ISDKMediaDatabaseEvents* observer)
{
    for (const auto& [path, device] : m_devices)
        if (ISDKMediaDatabase* database = device->GetMediaDatabase())
            database->DetachObserver(observer);
}

// Adds entries for devices that have outputs and leaves what the caller's map already holds under
// other paths.
void CDeviceManager::GetVideoOutputs(std::map<QString, std::vector<ISDKVideoOutput*>>& out)
{
    for (const auto& [path, device] : m_devices)
        if (device->GetVideoOutputCount() > 0)
            out[path] = device->GetVideoOutputs();
}

void CDeviceManager::OnLoggedOn()
{
    if (Call(m_model.connectionSuppressed))
        return;
    if (m_model.comment)
        m_model.comment(QStringLiteral("Connecting devices"));
    if (!Call(m_model.hasCurrentUser) || !m_model.logOnDevices)
        return;
    ConnectDevices(m_model.logOnDevices());
}

void CDeviceManager::OnLoggedOff()
{
    std::vector<CDevice*> initialised;
    // Collected first, so that Logout does not run while the map is being walked.
    for (const auto& [path, device] : m_devices)
        if (device->GetConnectionState() == TNX::creInitialized)
            initialised.push_back(device.get());
    for (CDevice* device : initialised)
        device->Logout();
}

// The flag tells the destructor to detach from whichever user set-up exists by then.
void CDeviceManager::ObserveUsers(IUserSetup* users)
{
    if (!users)
        return;
    users->AttachObserver(this);
    m_bObservesUsers = true;
}

void CDeviceManager::OnUserLoggedOn(IUserProfile* profile)
{
    // The user's device settings are applied before the connections that OnLoggedOn starts.
    if (m_model.applyUserDeviceSettings)
        m_model.applyUserDeviceSettings(profile);
    OnLoggedOn();
}

void CDeviceManager::OnUserLoggedOff(IUserProfile*)
{
    OnLoggedOff();
}

void CDeviceManager::OnVideoOutputsCreated(const QString& path, const std::vector<ISDKVideoOutput*>& outputs)
{
    // One device's outputs are wrapped in the same map form that GetVideoOutputs fills; an empty
    // list is announced too.
    const std::map<QString, std::vector<ISDKVideoOutput*>> changed{{path, outputs}};
    ForEachObserver([&](IDeviceConnectionEvents* o) { o->OnVideoOutputsChanged(changed); });
}

// Connects a changed device that is disconnected; one in another state is left as it is. A device
// of an inactive site is ignored, while one without a site passes. Types in the IsSorv family also
// need userMayUseParentDevices, and an unset hook refuses them.
void CDeviceManager::OnDeviceChanged(IDevice* model)
{
    if (!model)
        return;
    if (ISite* site = model->GetSite(); site && !site->IsActive())
        return;
    CDevice* device = Find(model->GetPath());
    if (!device || !Call(m_model.hasCurrentUser))
        return;
    if (devicefamily::IsSorv(model->GetTypeCode()) && !Call(m_model.userMayUseParentDevices))
        return;
    if (device->IsDisconnected())
        if (IDeviceConnector* connector = GetDeviceConnector())
            connector->Connect(device);
}

IDevice* CDeviceLayer::CreateDevice(IAttributeStore* store, const CUri& url, const QString& identifier,
                                    const QString& name, const QString& mac, int typeCode, bool upgrade)
{
    return new CSystemDevice(store, url, identifier, name, mac, typeCode, upgrade);
}

int CDeviceLayer::TypeCodeOfName(const QString& name)
{
    // An unknown name is registered, yet this call still returns the 0 read before the
    // registration.
    const int code = GetDeviceTypeCode(name);
    if (code == 0)
        RegisterDeviceTypeName(name, QString());
    return code;
}

void CDeviceLayer::ForgetDevice(const QString& key)
{
    if (IDeviceManager* manager = FindDeviceManager())
        manager->RemoveDevice(key);
}

ISDKDeviceProxy* CDeviceLayer::FindConnectedDevice(const QString& key)
{
    IDeviceManager* manager = FindDeviceManager();
    return manager ? manager->FindDevice(key) : nullptr;
}

void CDeviceLayer::CloseFinishedConnection(const QString& key)
{
    if (ISDKDeviceProxy* device = FindConnectedDevice(key); device && device->GetConnectionState() == 7)
        device->Logout();
}

void CDeviceLayer::AnnounceDevice(IDevice* device)
{
    // The device is entered but not connected. Without a manager nothing is kept here, and
    // CreateDevices later works from the model's own list.
    if (IDeviceManager* manager = FindDeviceManager(); manager && device)
        manager->AddDevice(device, false);
}

ISDKVideoOutput* CDeviceLayer::FindWallOutput(const QString& mac, int number)
{
    auto* manager = dynamic_cast<CDeviceManager*>(FindDeviceManager());
    CDevice* device = manager ? manager->FindDeviceByMac(mac) : nullptr;
    return device ? device->GetVideoOutput(number) : nullptr;
}

// A decoder takes streams only while its device is initialised.
static bool OutputIsLive(ISDKVideoOutput* output)
{
    ISDKDeviceProxy* device = output ? output->GetDevice() : nullptr;
    return device && device->GetConnectionState() == TNX::creInitialized;
}

bool CDeviceLayer::OutputAcceptsCamera(ISDKVideoOutput* output, const CameraId& camera)
{
    return OutputIsLive(output) && camera.IsValid();
}

bool CDeviceLayer::OutputAcceptsLayout(ISDKVideoOutput* output, int layout)
{
    // OutputIsLive is false for a null output, so the mode test is never reached with one.
    return OutputIsLive(output) && output->IsDisplayModeSupported(layout);
}
