#include "sdkaccess/devicemanager.h"

#include <algorithm>

#include "model/site.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/enums.h"

namespace {
CDeviceManager* g_pDeviceManager = nullptr;

bool Call(const std::function<bool()>& f)
{
    return f && f();
}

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

void SetDeviceManager(CDeviceManager* manager)
{
    g_pDeviceManager = manager;
}

CDeviceManager::CDeviceManager(DeviceManagerModel model, std::unique_ptr<IDeviceResolver> resolver)
    : m_model(std::move(model)), m_resolver(std::move(resolver))
{
    if (m_resolver)
        m_resolver->AttachObserver(this);
}

CDeviceManager::~CDeviceManager()
{
    RemoveAllDevices();
    if (m_resolver)
        m_resolver->DetachObserver(this);
    m_resolver.reset();
    if (g_pDeviceManager == this)
        g_pDeviceManager = nullptr;
}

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
    auto& slot = m_devices[model->GetPath()];
    if (!slot)
        slot = std::make_unique<CDevice>(*model);
    slot->AttachObserver(this);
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
    std::unique_ptr<CDevice> device = std::move(it->second);
    m_devices.erase(it);
    device->DetachObserver(this);
}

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
    if (taken.empty())
        return;
    if (IDeviceConnector* connector = GetDeviceConnector())
        connector->ConnectDevices(taken);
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

void CDeviceManager::CreateDevices()
{
    RemoveAllDevices();
    if (!m_model.devices)
        return;
    bool any = false;
    for (IDevice* model : m_model.devices()) {
        if (!model || Find(model->GetPath()))
            continue;
        auto device = std::make_unique<CDevice>(*model);
        device->AttachObserver(this);
        m_devices.emplace(model->GetPath(), std::move(device));
        any = true;
    }
    if (any && m_resolver)
        m_resolver->Start();
}

void CDeviceManager::RemoveAllDevices()
{
    if (CDeviceConnector* connector = FindDeviceConnector())
        connector->ClearPendingConnections();
    if (m_resolver)
        m_resolver->Stop();
    while (!m_devices.empty())
        RemoveDevice(m_devices.begin()->first);
}

void CDeviceManager::DetachMediaDatabaseObserver(ISDKMediaDatabaseEvents* observer)
{
    for (const auto& [path, device] : m_devices)
        if (ISDKMediaDatabase* database = device->GetMediaDatabase())
            database->DetachObserver(observer);
}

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
    for (const auto& [path, device] : m_devices)
        if (device->GetConnectionState() == TNX::creInitialized)
            initialised.push_back(device.get());
    for (CDevice* device : initialised)
        device->Logout();
}

void CDeviceManager::OnVideoOutputsCreated(const QString& path, const std::vector<ISDKVideoOutput*>& outputs)
{
    const std::map<QString, std::vector<ISDKVideoOutput*>> changed{{path, outputs}};
    ForEachObserver([&](IDeviceConnectionEvents* o) { o->OnVideoOutputsChanged(changed); });
}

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

ISDKVideoOutput* CDeviceLayer::FindWallOutput(const QString&, int)
{
    return nullptr;
}

bool CDeviceLayer::OutputAcceptsCamera(ISDKVideoOutput*, const CameraId&)
{
    return false;
}

bool CDeviceLayer::OutputAcceptsLayout(ISDKVideoOutput*, int)
{
    return false;
}
