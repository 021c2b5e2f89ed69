#include "sdkfamilies/transcoderdiscovery.h"

#include "model/site.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"

ISystem* CTranscoderDiscovery::System() const
{
    return m_pSystem ? m_pSystem : GetSystemSetup();
}

bool CTranscoderDiscovery::IsCurrentSite(ISite* site)
{
    return site && site->IsCurrentSite();
}

IDevice* CTranscoderDiscovery::FindDevice(const QString& baseUrl)
{
    ISystem* system = System();
    return system ? system->FindDevice(baseUrl) : nullptr;
}

IDevice* CTranscoderDiscovery::AddChildDevice(const CUri& url, const QString& name, IDevice* parent)
{
    ISystem* system = System();
    return system ? system->AddChildDevice(url, name, parent) : nullptr;
}

void CTranscoderDiscovery::AddDeviceToSite(ISite* site, IDevice* device)
{
    if (site && device)
        site->AddDevice(device);
}

std::map<int, VideoInputRecord> CTranscoderDiscovery::CamerasOf(const std::vector<mediadb::CTrackSearchRecord>& records)
{
    std::map<int, VideoInputRecord> cameras;
    for (const mediadb::CTrackSearchRecord& record : records)
        cameras.emplace(record.camera, VideoInputRecord{record.name, QString(), 0});
    return cameras;
}

void CTranscoderDiscovery::AdoptDiscoveredDevice(IDevice* device,
                                                 const std::vector<mediadb::CTrackSearchRecord>& records)
{
    if (ISystem* system = System())
        system->AdoptDiscoveredDevice(device, CamerasOf(records));
}

void CTranscoderDiscovery::AddDevice(IDevice* device, bool connect)
{
    if (IDeviceManager* manager = FindDeviceManager(); manager && device)
        manager->AddDevice(device, connect);
}

bool CTranscoderDiscovery::GetRetargetFlag()
{
    ISystem* system = System();
    return system && system->GetRetargetFlag();
}

void CTranscoderDiscovery::ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice)
{
    // Without a facade no player shows anything to retarget.
    if (ISDKFacade* facade = FindFacade())
        facade->ReplaceCameraDevice(oldDevice, newDevice);
}

void InstallTranscoderDiscovery()
{
    static CTranscoderDiscovery discovery;
    Transcoder::SetDiscoveryHost(&discovery);
}
