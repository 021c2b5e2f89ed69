// What a tile finds of its sources outside the SDK: the facade's media-file manager, device
// manager, system model and audio player.
#include "model/system.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"

namespace {

class SystemCameoSources final : public ICameoSources {
public:
    ::ISDKMediaDatabase* FindMediaFile(const QString& path) override
    {
        IMediaFileManager* files = FindMediaFileManager();
        return files ? files->GetMediaDatabase(path) : nullptr;
    }
    // The track's device is the model's device the file names for it; one the model does not
    // know is stood for by the file's own record.
    MediaFileTrack GetMediaFileTrack(const QString& path, int track) override
    {
        MediaFileTrack out;
        IMediaFileManager* files = FindMediaFileManager();
        if (!files)
            return out;
        const QString key = files->GetTrackDeviceKey(path, track);
        ISystem* system = key.isEmpty() ? nullptr : GetExistingSystemSetup();
        out.device = system ? system->FindDevice(key) : nullptr;
        if (!out.device) {
            out.device = files->GetFileRecord(path);
            out.fileRecord = out.device != nullptr;
        }
        out.aspect = files->GetTrackAspect(path, track);
        out.state = files->GetFileState(path);
        return out;
    }
    void AttachMediaFileObserver(IMediaFileEvents* observer) override
    {
        if (IMediaFileManager* files = FindMediaFileManager())
            files->AttachObserver(observer);
    }
    void DetachMediaFileObserver(IMediaFileEvents* observer) override
    {
        if (IMediaFileManager* files = FindMediaFileManager())
            files->DetachObserver(observer);
    }
    // The facade's audio player, while an audio output exists.
    void AddAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->AddAudioStream(stream);
    }
    void RemoveAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->RemoveAudioStream(stream);
    }
    void SetActiveAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->SetActiveAudioStream(stream);
    }
    static ISDKAudioPlayer* AudioPlayer()
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->GetAudioPlayer() : nullptr;
    }
    ISDKDeviceProxy* FindDeviceProxy(const QString& device) override
    {
        IDeviceManager* devices = FindDeviceManager();
        return devices ? devices->FindDevice(device) : nullptr;
    }
    // The device through which the model reaches the camera's device transcodes its streams.
    ISDKDeviceProxy* FindTranscodingProxy(const QString& device) override
    {
        const IDevice* record = FindSystemDevice(device);
        QString key = record ? record->GetManagingDeviceKey() : QString();
        if (const auto* system = dynamic_cast<const CSystemDevice*>(record);
            key.isEmpty() && system && system->GetParent())
            key = system->GetParent()->GetKey();
        return key.isEmpty() || key == device ? nullptr : FindDeviceProxy(key);
    }
    IDevice* FindSystemDevice(const QString& device) override
    {
        if (ISDKDeviceProxy* proxy = FindDeviceProxy(device))
            return proxy->GetDevice();
        ISystem* system = GetSystemSetup();
        return system ? system->FindDevice(device) : nullptr;
    }
    void AttachDeviceConnectionObserver(IDeviceConnectionEvents* observer) override
    {
        if (IDeviceManager* devices = FindDeviceManager())
            devices->AttachObserver(observer);
    }
    // The model keeps no audio sources of its own: a live camera's audio is the audio input of
    // the same number on the camera's device, which the device manager holds. A device without
    // audio gives no stream for it.
    CameraId GetAssociatedAudio(const CameraId& camera) override
    {
        if (camera.GetType() != CameraId::typeVideo || !FindDeviceProxy(camera.DeviceText()))
            return {};
        return CameraId(camera.DeviceText(), camera.GetNumber(), CameraId::typeVideo, 0);
    }
    ISDKVideoInput* FindCamera(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->FindCamera(camera) : nullptr;
    }
    void DetachDeviceConnectionObserver(IDeviceConnectionEvents* observer) override
    {
        if (IDeviceManager* devices = FindDeviceManager())
            devices->DetachObserver(observer);
    }
};

} // namespace

bool ICameoSources::GetTranscoderSessions(ISDKDeviceProxy* proxy, int& count, int& capacity)
{
    const auto* device = dynamic_cast<CDevice*>(proxy);
    IDeviceProxy* adapter = device ? device->GetAdapter() : nullptr;
    if (!adapter)
        return false;
    count = adapter->GetTranscoderSessionsValue1();
    capacity = adapter->GetTranscoderSessionsValue2();
    return true;
}

int ICameoSources::GetPlayerKind(CWnd* parent)
{
    const auto* player = dynamic_cast<CTNXPlayerWnd*>(parent);
    return player ? player->GetPlayerKind() : -1;
}

ICameoSources* GetSystemCameoSources()
{
    static SystemCameoSources sources;
    return &sources;
}
