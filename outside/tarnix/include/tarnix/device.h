// A connected device as the SDK presents it: the device proxy, its information, its device
// events and the collections of its inputs and outputs.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IMediaDatabase;
struct IVideoInputs;
struct IAudioInputs;
struct IRelays;
struct IAlarmInputs;
struct IAudioOutputs;
struct IVideoOutputs;
struct IDeviceInfo;

// Dual. A device-proxy plug-in serves the members in this order with these dispids.
struct IDeviceProxy : IDispatch {
    struct Dispid {
        static constexpr DISPID GetInterface = 1;
        static constexpr DISPID Disconnect = 2;
        static constexpr DISPID Info = 3;
        static constexpr DISPID ConnectionState = 4;
        static constexpr DISPID DefaultTimeout = 5;
        static constexpr DISPID MediaDatabase = 6;
        static constexpr DISPID VideoInputs = 7;
        static constexpr DISPID AudioInputs = 8;
        static constexpr DISPID Relays = 9;
        static constexpr DISPID AlarmInputs = 10;
        static constexpr DISPID AudioOutputs = 11;
        static constexpr DISPID VideoOutputs = 12;
        static constexpr DISPID CommandProcessor = 13;
        static constexpr DISPID AlarmState = 14;
        static constexpr DISPID AcknowledgeAlarm = 15;
    };
    // The proxy queried for the interface whose id is the braced text; E_FAIL when the text is
    // no GUID or the proxy lacks the interface.
    virtual HRESULT GetInterface(BSTR uuid, IUnknown** ppInterface) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT get_Info(IDeviceInfo** ppDeviceInfo) = 0;
    virtual HRESULT get_ConnectionState(ConnectResultEnum* pValue) = 0;
    virtual HRESULT put_DefaultTimeout(LONG milliseconds) = 0;
    // Null with S_OK while nothing is connected.
    virtual HRESULT get_MediaDatabase(IMediaDatabase** ppMediaDatabase) = 0;
    virtual HRESULT get_VideoInputs(IVideoInputs** ppVideoInputs) = 0;
    virtual HRESULT get_AudioInputs(IAudioInputs** ppAudioInputs) = 0;
    virtual HRESULT get_Relays(IRelays** ppRelays) = 0;
    virtual HRESULT get_AlarmInputs(IAlarmInputs** ppAlarmInputs) = 0;
    virtual HRESULT get_AudioOutputs(IAudioOutputs** ppAudioOutputs) = 0;
    virtual HRESULT get_VideoOutputs(IVideoOutputs** ppVideoOutputs) = 0;
    virtual HRESULT get_CommandProcessor(IUnknown** ppCommandProcessor) = 0;
    virtual HRESULT get_AlarmState(AlarmStateEnum* pValue) = 0;
    virtual HRESULT AcknowledgeAlarm() = 0;

protected:
    ~IDeviceProxy() = default;
};

// Outgoing, dispatch only. Arguments in call order:
//   ConnectionStateChanged(IDispatch* pEventSource, ConnectResultEnum State)
//   DeviceEventReceived(IDispatch* pEventSource, IDispatch* pEvent)   (pEvent answers IEvent)
//   ConfigurationChanged(IDispatch* pEventSource, LONG)
//   AlarmStateChanged(IDispatch* pEventSource, AlarmStateEnum)
struct _IDeviceProxyEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID ConnectionStateChanged = 1;
        static constexpr DISPID DeviceEventReceived = 2;
        static constexpr DISPID ConfigurationChanged = 3;
        static constexpr DISPID AlarmStateChanged = 4;
    };

protected:
    ~_IDeviceProxyEvents() = default;
};

// Dual, property getters only. Strings are null when unknown.
struct IDeviceInfo : IDispatch {
    struct Dispid {
        static constexpr DISPID Name = 0;
        static constexpr DISPID IPAddress = 1;
        static constexpr DISPID MacAddress = 2;
        static constexpr DISPID URL = 3;
        static constexpr DISPID ProgID = 4;
        static constexpr DISPID Type = 5;
        static constexpr DISPID SubType = 6;
        static constexpr DISPID Description = 7;
        static constexpr DISPID Audio = 8;
    };
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT get_IPAddress(BSTR* pValue) = 0;
    virtual HRESULT get_MacAddress(BSTR* pValue) = 0;
    virtual HRESULT get_URL(BSTR* pValue) = 0;
    virtual HRESULT get_ProgID(BSTR* pValue) = 0;
    // A DeviceTypeEnum value or a plain device type code.
    virtual HRESULT get_Type(LONG* pValue) = 0;
    virtual HRESULT get_SubType(LONG* pValue) = 0;
    virtual HRESULT get_Description(BSTR* pValue) = 0;
    virtual HRESULT get_Audio(VARIANT_BOOL* pValue) = 0;

protected:
    ~IDeviceInfo() = default;
};

// Further device information; the program reads the third property, the device-information flag.
struct IDeviceInfoEx : IDispatch {
    struct Dispid {
        static constexpr DISPID SerialNumber = 1;
        static constexpr DISPID HardwareVersion = 2;
        static constexpr DISPID InfoFlag = 3;
    };
    virtual HRESULT get_SerialNumber(BSTR* pValue) = 0;
    virtual HRESULT get_HardwareVersion(BSTR* pValue) = 0;
    virtual HRESULT get_InfoFlag(VARIANT_BOOL* pValue) = 0;

protected:
    ~IDeviceInfoEx() = default;
};

struct IDeviceInfo4 : IDispatch {
    struct Dispid {
        static constexpr DISPID SoftwareVersion = 1;
    };
    // "major.minor.build".
    virtual HRESULT get_SoftwareVersion(BSTR* pValue) = 0;

protected:
    ~IDeviceInfo4() = default;
};

// A device event (_IDeviceProxyEvents::DeviceEventReceived).
struct IEvent : IDispatch {
    struct Dispid {
        static constexpr DISPID Type = 1;
        static constexpr DISPID NValue = 2;
        static constexpr DISPID State = 3;
        static constexpr DISPID Alarm = 4;
    };
    // An EventTypeEnum value.
    virtual HRESULT get_Type(LONG* pValue) = 0;
    // The item the event is about; recorders count from 0.
    virtual HRESULT get_NValue(LONG* pValue) = 0;
    // Non-zero: the state is on.
    virtual HRESULT get_State(LONG* pValue) = 0;
    // Non-zero: the event raises the input's alarm.
    virtual HRESULT get_Alarm(LONG* pValue) = 0;

protected:
    ~IEvent() = default;
};

// Every SDK collection answers this beside its own interface; it is how a collection is filled
// after creation by class id.
struct ICollectionEditor : IUnknown {
    virtual HRESULT Add(IUnknown* pItem) = 0;

protected:
    ~ICollectionEditor() = default;
};

} // namespace TNX

#define TNX_DEVICE_INTERFACES(X)                                          \
    X(TNX::IDeviceProxy, "{6334CB61-79B5-4F92-A98F-30C017804F2D}")        \
    X(TNX::_IDeviceProxyEvents, "{7B8A3B8E-687A-416E-9FEB-91D01031650E}") \
    X(TNX::IDeviceInfo, "{AE08C648-F592-4434-906A-2A4A7BE071CD}")         \
    X(TNX::IDeviceInfoEx, "{16A2AFAE-F302-4719-A5B7-5F69F904A196}")       \
    X(TNX::IDeviceInfo4, "{7DD171C0-DA38-4468-BF66-1BF7C2616883}")        \
    X(TNX::IEvent, "{296D3518-9A48-46C3-9A0F-79817F97D963}")              \
    X(TNX::ICollectionEditor, "{61E4B74D-9845-4856-B9E5-3777258A0157}")
TNX_DEFINE_IDS(TNX_DEVICE_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kDeviceProxyEventTypes{
    vt::uuidof<_IDeviceProxyEvents>(),
    {
        {_IDeviceProxyEvents::Dispid::ConnectionStateChanged, {VT_DISPATCH, VT_I4}},
        {_IDeviceProxyEvents::Dispid::DeviceEventReceived, {VT_DISPATCH, VT_DISPATCH}},
        {_IDeviceProxyEvents::Dispid::ConfigurationChanged, {VT_DISPATCH, VT_I4}},
        {_IDeviceProxyEvents::Dispid::AlarmStateChanged, {VT_DISPATCH, VT_I4}},
    }};
} // namespace TNX
