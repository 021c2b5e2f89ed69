// The run-time object of one model device while the program talks to it through the SDK: its
// connection state, the family adapter it gets at initialisation, the objects of its video
// inputs, outputs, contacts and relays, and the SDK's device events.
//
// States: -2 not wanted, -1 connecting, 0 to 8 the SDK's last connect result (7 initialised,
// 8 connection lost). "Connected" means the adapter exists. A connection is initialised once
// the media database knows its tracks; failure states the SDK reports meanwhile end it at once,
// and a connection lost meanwhile stays lost.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "platform/time/oledatetime.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"

struct IDeviceProxy;
struct ISite;
class CSystemDevice;
namespace TNX {
struct IAudioInput;
}

class CDevice : public CObjectTracker,
                public ISDKDeviceProxy,
                public ISDKMediaDatabaseEvents,
                private IDispatchEventHandler {
public:
    // model: the record this object stands for; not owned.
    explicit CDevice(IDevice& model);
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // ---- ISDKDeviceProxy
    IDevice* GetDevice() override { return &m_rSetup; }
    const QString& GetPath() const override;
    int GetType() const override;
    QString GetConnString() const override;
    void ResetConnection() override;
    bool SetDeviceProxy(TNX::IDeviceProxy* proxy, int result) override;
    ISDKMediaDatabase* GetMediaDatabase() override;
    void AttachObserver(ISDKDeviceProxyEvents* observer) override;
    void DetachObserver(ISDKDeviceProxyEvents* observer) override;
    int GetConnectionState() const override { return m_nState; }
    void Logout() override;
    void DisconnectProxy() override;
    int GetVideoInputCount() const override { return static_cast<int>(m_videoInputs.size()); }
    ISDKVideoInput* GetVideoInput(int number) override;

    // ---- the rest of the connected device
    // Asks the device connector for a connection when disconnected and in the current site.
    void Connect();
    // One synchronous connection to the recording manager the model device describes, to
    // bring the model in line with its configuration; keeps no connection. False when the
    // manager could not be reached (the failure becomes the connection state) or its
    // configuration not read.
    bool ConnectSorv();
    // A database of this device's own under a track key of its parent's database: entered at
    // once while connected, else kept until the connection is initialised.
    void AttachTrackDatabase(int key, IUnknown* object);
    void DetachTrackDatabase(int key);
    void ReleasePendingTrackDatabase();
    bool HasPendingTrackDatabase() const { return m_pendingTrackDatabase != nullptr; }
    // The device that records this one's cameras: the transcoder it is reached through, else its
    // managing device as the device manager holds it; null when none.
    IDevice* GetRecordingDevice() const;
    // The viewer lets go of camera `number` at its recording device: the object the device holds
    // under that number (kept while it had no connection) is released and the number cleared.
    void ReleaseCamera(int number);
    QString GetName() const;
    QString GetAddress() const;
    bool HasParent() const;
    bool IsConnected() const;
    bool IsConnectedOrConnecting() const;
    COleDateTime GetDeviceTime() override;
    int GetFirstCameraOffset();
    int GetUserIndex();
    QString GetUserName(int index);
    // The SDK proxy with a reference for the caller, null when not connected.
    IUnknown* GetIUnknown() override;
    ISite* GetSite() const;
    QString GetVideoInputName(int number) const;
    int GetVideoOutputCount() const { return static_cast<int>(m_videoOutputs.size()); }
    ISDKVideoOutput* GetVideoOutput(int number);
    std::vector<ISDKVideoOutput*> GetVideoOutputs() const;
    int GetContactCount() const { return static_cast<int>(m_contacts.size()); }
    ISDKContact* GetContact(int number);
    int GetRelayCount() const { return static_cast<int>(m_relays.size()); }
    ISDKRelay* GetRelay(int number);
    // Null without audio; else the SDK's audio input of the number, with a reference.
    TNX::IAudioInput* GetAudioInput(int number);
    void AcknowledgeAlarms();
    bool HasMotion() const;
    bool HasVideoLoss() const;
    bool IsAlarmActive() const { return m_bAlarm; }
    bool HasAudio() const { return m_bAudio; }
    void LogArchive(COleDateTime& start, COleDateTime& end, int stream);
    void LogService(const QString& text);
    void NotifyTranscoderSessions(int value);
    // The reported MAC address differed from the model's at the last initialisation: the
    // device at the address may be another one. Its name and type were not taken over.
    bool HasMacMismatch() const { return m_bMacMismatch; }
    IDeviceProxy* GetAdapter() const { return m_pAdapter.get(); }

    // ---- ISDKMediaDatabaseEvents
    void OnTrackRangeChanged(ISDKMediaDatabase*, int) override {}
    void OnTracksKnown(ISDKMediaDatabase* database) override;

    // An opened export file's connection: the file's media database (owned by the media-file
    // manager) takes the adapter's place; the device is initialised once it knows its tracks.
    void AttachFileConnection(TNX::IDeviceProxy* proxy, ISDKMediaDatabase* database);

    // The SDK's device events (also reached through the advised sink).
    void ConnectionStateChanged(IUnknown* source, int state);
    void DeviceEventReceived(IUnknown* event);
    void AlarmStateChanged(int alarmState);

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    int OnInitialized(TNX::IDeviceProxy* proxy);
    void CreateDeviceIO(TNX::IDeviceProxy* proxy);
    void DestroyDeviceIO();
    void OnDisconnected();
    void SetConnectionResult(int result);
    void TraceConnectionEnd(int result);
    void SetInitialised();
    // Stores the state; false when it did not change. notify: run the state-change steps.
    bool ChangeState(int state, bool cancelSearches);
    template <class F> void ForEachObserver(F&& call);
    CSystemDevice* Record() const;
    // The database of the device this one is reached through; null when none is connected.
    ISDKMediaDatabase* ParentDatabase();
    void RegisterTrackDatabase(int key, IUnknown* object);

    IDevice& m_rSetup;
    int m_nState = kDeviceNotWanted;
    std::unique_ptr<IDeviceProxy> m_pAdapter;
    // The SDK state reported while the media database still searched for its tracks.
    int m_nWaitingState = kDeviceConnecting;
    bool m_bAlarm = false;
    bool m_bAudio = false;
    bool m_bMacMismatch = false;
    // An export file: the media-file manager tells the database managers and the commentator.
    bool m_bFileConnection = false;
    std::vector<std::unique_ptr<ISDKVideoInput>> m_videoInputs;
    std::vector<std::unique_ptr<ISDKVideoOutput>> m_videoOutputs;
    std::vector<std::unique_ptr<ISDKContact>> m_contacts;
    std::vector<std::unique_ptr<ISDKRelay>> m_relays;
    std::vector<ISDKDeviceProxyEvents*> m_observers;
    CDispatchSink m_sink;
    ISDKMediaDatabase* m_pObservedDatabase = nullptr;
    CComPtr<IUnknown> m_pendingTrackDatabase;
    int m_nPendingTrackKey = 0;
};
