// The adapters of encoders, IP cameras, recording managers and intermediate devices (type codes
// 1-254, 258-527 and 784): whether the device gets a media database, and of which kind, and for
// the recording managers and intermediate devices, which hand out transcoded streams, the two
// values of their transcoder sessions and the notification when they change.
#pragma once

#include "platform/com/ptr.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/dispatchsink.h"

namespace TNX {
struct ITranscoderSessions;
}

namespace Hesk {

class CHeskProxy : public CDeviceProxy {
public:
    CHeskProxy(IDevice* device, TNX::IDeviceProxy* proxy);

protected:
    // No database without playback rights; an encoder gets one only without a parent device, for
    // a connection user other than "live" and with video inputs; a recording manager or an
    // intermediate device only when its proxy has a media database.
    void CreateMediaDB(IDevice* device);
};

// Receives the transcoder sessions' availability event.
class CTranscoderSessionsEventsSink : protected IDispatchEventHandler {
protected:
    CTranscoderSessionsEventsSink();
    ~CTranscoderSessionsEventsSink() = default;
    virtual void OnAvailabilityChanged() = 0;

    CDispatchSink m_sessionsSink;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
};

class CTCodedProxy : public CHeskProxy, public CTranscoderSessionsEventsSink {
public:
    // device: the connected device told of the sessions' changes (not owned).
    CTCodedProxy(IDevice* model, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* device);
    ~CTCodedProxy() override;

    // 0 without sessions; 0x7FFFFFFF when the device does not implement the value.
    int GetTranscoderSessionsValue2() override;
    int GetTranscoderSessionsValue1() override;

private:
    void OnAvailabilityChanged() override;

    CComPtr<TNX::ITranscoderSessions> m_sessions;
    ISDKDeviceProxy* m_device;
};

} // namespace Hesk

// The encoder family's adapter for a model device of its type codes.
IDeviceProxy* CreateHeskProxy(IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner);
