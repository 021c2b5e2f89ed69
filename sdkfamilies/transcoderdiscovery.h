// The devices behind a transcoder's tracks, brought into the running program: the system model
// adds and adopts them, the device manager connects them and the facade retargets the player
// tiles that still show their older keys.
#pragma once

#include <map>
#include <vector>

#include "mediadb/familydb.h"
#include "model/system.h"

class CTranscoderDiscovery : public Transcoder::IDiscoveryHost {
public:
    // The model the devices join; GetSystemSetup's when null.
    explicit CTranscoderDiscovery(ISystem* system = nullptr) : m_pSystem(system) {}
    virtual ~CTranscoderDiscovery() = default;

    bool IsCurrentSite(ISite* site) override;
    IDevice* FindDevice(const QString& baseUrl) override;
    IDevice* AddChildDevice(const CUri& url, const QString& name, IDevice* parent) override;
    void AddDeviceToSite(ISite* site, IDevice* device) override;
    void AdoptDiscoveredDevice(IDevice* device, const std::vector<mediadb::CTrackSearchRecord>& records) override;
    void AddDevice(IDevice* device, bool connect) override;
    bool GetRetargetFlag() override;
    void ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice) override;

    // A track's camera is the device's video input of that number, named after the track; the
    // first track of a camera names it.
    static std::map<int, VideoInputRecord> CamerasOf(const std::vector<mediadb::CTrackSearchRecord>& records);

private:
    ISystem* System() const;

    ISystem* m_pSystem;
};

// Installs the program's discovery (once; it lives until the process ends).
void InstallTranscoderDiscovery();
