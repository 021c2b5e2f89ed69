// Bases of scripted SDK objects that answer every member as an object with nothing behind it, so
// that a fake states only what its test scripts. Base is the object's reference-counting class
// (vt::UnknownImpl, vt::RefCountedObject or a test's own); a fake derives from
// DeviceProxyStub<Base> and overrides what it serves.
#pragma once

#include "platform/com/comobject.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "testsupport/sdkfakes.h"

namespace sdkfake {

// A device proxy: no items, no database (the call succeeds with none), no alarm; disconnects,
// time-outs and alarm acknowledgements are accepted.
template <class Base> class DeviceProxyStub : public Base {
public:
    using Base::Base;
    VT_FAKE_NO_DISPATCH
    HRESULT GetInterface(BSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT get_Info(TNX::IDeviceInfo**) override { return E_NOTIMPL; }
    HRESULT get_ConnectionState(TNX::ConnectResultEnum*) override { return E_NOTIMPL; }
    HRESULT put_DefaultTimeout(LONG) override { return S_OK; }
    HRESULT get_MediaDatabase(TNX::IMediaDatabase** db) override
    {
        *db = nullptr;
        return S_OK;
    }
    HRESULT get_VideoInputs(TNX::IVideoInputs**) override { return E_NOTIMPL; }
    HRESULT get_AudioInputs(TNX::IAudioInputs**) override { return E_NOTIMPL; }
    HRESULT get_Relays(TNX::IRelays**) override { return E_NOTIMPL; }
    HRESULT get_AlarmInputs(TNX::IAlarmInputs**) override { return E_NOTIMPL; }
    HRESULT get_AudioOutputs(TNX::IAudioOutputs**) override { return E_NOTIMPL; }
    HRESULT get_VideoOutputs(TNX::IVideoOutputs**) override { return E_NOTIMPL; }
    HRESULT get_CommandProcessor(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_AlarmState(TNX::AlarmStateEnum*) override { return E_NOTIMPL; }
    HRESULT AcknowledgeAlarm() override { return S_OK; }
};

// A data stream whose every setting is refused.
template <class Base> class DataStreamStub : public Base {
public:
    using Base::Base;
    VT_FAKE_NO_DISPATCH
    HRESULT get_Multicast(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Multicast(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Encoder(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Encoder(LONG) override { return E_NOTIMPL; }
    HRESULT get_Coding(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Coding(LONG) override { return E_NOTIMPL; }
    HRESULT get_Filter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_Volume(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Volume(LONG) override { return E_NOTIMPL; }
    HRESULT get_MetaDataFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_MetaDataFilter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_EnableLipSync(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_EnableLipSync(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Protocol(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Protocol(LONG) override { return E_NOTIMPL; }
    HRESULT get_KeyFrameMode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_KeyFrameMode(LONG) override { return E_NOTIMPL; }
    HRESULT Stop(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_MediaType(TNX::MediaTypeEnum*) override { return E_NOTIMPL; }
};

} // namespace sdkfake
