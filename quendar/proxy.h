// The device proxy of one exported archive: the SDK connects it with the archive's file URL and
// then reaches the archive through it (device information, media database, archive writer).
// An archive has no inputs, outputs, relays or alarms; those members give empty collections or
// fixed values. Connection state changes are fired through _IDeviceProxyEvents.
#pragma once

#include <atomic>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/runtime/url.h"
#include "tarnix/archive.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"
#include "tarnix/mediadb.h"
#include "tarnix/plugin.h"

namespace Quendar {

class CDeviceInfo;
class CMediaDatabase;

// The dispatch side of the direct control, apart from the proxy's own.
class CDirectControlDispatch : public vt::DispatchImpl<CDirectControlDispatch, TavikADirect::IDeviceDirectControl> {
public:
    static const vt::DispatchTable<CDirectControlDispatch> kDispatchTable;

protected:
    ~CDirectControlDispatch() = default;
};

class CReaderDeviceProxy : public CComObjectRootEx<CComMultiThreadModel>,
                           public ModuleCounted,
                           public TNX::IOpenDeviceConnect,
                           public vt::DispatchImpl<CReaderDeviceProxy, TNX::IDeviceProxy>,
                           public IMediaFileReaderStateObserver,
                           public CDirectControlDispatch,
                           public vt::ConnectionPointContainerImpl,
                           public vt::ProvideClassInfo2Impl<TNX::_IDeviceProxyEvents> {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IOpenDeviceConnect, TNX::IDeviceProxy, vt::Via<IDispatch, TNX::IDeviceProxy>,
                         TavikADirect::IDeviceDirectControl, IConnectionPointContainer, IProvideClassInfo2,
                         vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CReaderDeviceProxy> kDispatchTable;

    static constexpr char16_t kProgId[] = u"Yra.TavikAFile.DeviceProxy";

    CReaderDeviceProxy();
    // Never fails: a member that cannot be made stays empty (and is tried again on Connect).
    HRESULT FinalConstruct();
    void FinalRelease();

    // IOpenDeviceConnect. `timeout` is not used: opening a file does not wait on a peer.
    HRESULT Connect(BSTR url, LONG timeout, TNX::ConnectResultEnum* pConnectResult,
                    TNX::IDeviceProxy** ppDeviceProxy) override;

    // IDeviceProxy
    HRESULT GetInterface(BSTR uuid, IUnknown** ppInterface) override;
    HRESULT Disconnect() override;
    HRESULT get_Info(TNX::IDeviceInfo** ppDeviceInfo) override;
    HRESULT get_ConnectionState(TNX::ConnectResultEnum* pValue) override;
    HRESULT put_DefaultTimeout(LONG milliseconds) override;
    HRESULT get_MediaDatabase(TNX::IMediaDatabase** ppMediaDatabase) override;
    HRESULT get_VideoInputs(TNX::IVideoInputs** ppVideoInputs) override;
    HRESULT get_AudioInputs(TNX::IAudioInputs** ppAudioInputs) override;
    HRESULT get_Relays(TNX::IRelays** ppRelays) override;
    HRESULT get_AlarmInputs(TNX::IAlarmInputs** ppAlarmInputs) override;
    HRESULT get_AudioOutputs(TNX::IAudioOutputs** ppAudioOutputs) override;
    HRESULT get_VideoOutputs(TNX::IVideoOutputs** ppVideoOutputs) override;
    HRESULT get_CommandProcessor(IUnknown** ppCommandProcessor) override;
    HRESULT get_AlarmState(TNX::AlarmStateEnum* pValue) override;
    HRESULT AcknowledgeAlarm() override;

    // IMediaFileReaderStateObserver
    void OnStateChanged(LONG state) override;

    // TavikADirect::IDeviceDirectControl
    HRESULT ExecuteVXL(BSTR command, BSTR argument, VARIANT_BOOL async, LONG commandId,
                       TavikADirect::IVXLResponseData** ppResponse) override;
    HRESULT ExecuteVXLJob(BSTR command, BSTR argument, LONG chunkSize, VARIANT_BOOL syncNotify,
                          TavikADirect::IVXLJob** ppJob) override;
    HRESULT get_SessionID(LONG* pValue) override;
    HRESULT GetArchiveWriter(TavikADirect::IArchiveWriter** ppIArchiveWriter) override;
    HRESULT ExecuteVxlDirect(BSTR command, BSTR argument, BSTR* pAnswer) override;
    HRESULT HoldStreamSwitchVXL() override;
    HRESULT ReleaseStreamSwitchVXL() override;
    HRESULT GetNumberOfAnalogVideoInputs(LONG* pValue) override;
    HRESULT HoldMoveToVXL() override;
    HRESULT ReleaseMoveToVXL() override;
    HRESULT GetMoveToVXLStatus(LONG* pValue) override;
    HRESULT GetNetworkBandwitdh(LONG* pValue) override;
    HRESULT GetCompatibilityMode(LONG* pValue) override;
    HRESULT SetZeroInstallMode() override;
    HRESULT GetZeroInstallMode(VARIANT_BOOL* pValue) override;

    // The enumerations as the dispatch side hands them out.
    HRESULT GetConnectionStateValue(LONG* pValue);
    HRESULT GetAlarmStateValue(LONG* pValue);

private:
    // Makes what a Disconnect released (or what construction could not make).
    HRESULT PrepareMembers();
    void FireConnectionStateChanged(TNX::ConnectResultEnum state);
    IDispatch* EventSource();

    std::atomic<LONG> m_connectionState{0};
    CComPtr<TNX::IMediaDatabase> m_mediaDatabase;
    CComPtr<TNX::IDeviceInfo> m_deviceInfo;
    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::IMediaFileReader> m_openedReader;
    CURL m_url;
    std::atomic<LONG> m_lastReaderState{kReaderNew};
    std::atomic<LONG> m_connected{0};
    // Set while Connect runs: the state it reaches is announced once all of it succeeded.
    std::atomic<bool> m_connecting{false};
    CComPtr<TNX::IMediaFileReader> m_sharedReader;
    vt::ConnectionPoint<IPropertyNotifySink> m_propertyNotify;
    vt::ConnectionPoint<IDispatch> m_events;
};

} // namespace Quendar
