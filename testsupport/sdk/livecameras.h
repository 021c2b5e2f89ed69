// Cameras with live streams for the simulated decoder's channels: each input's stream tells the
// decoder where it comes from (its device address and input), as a camera's stream does when a
// decoder connects it. And the device layer of a test with one connected camera device.
#pragma once

#include <QString>

#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "testsupport/sdkstubs.h"

namespace sdkfake {

class LiveCameraStream final : public DataStreamStub<vt::UnknownImpl<TNX::IDataStream, TNX::Net::IStreamOrigin>> {
public:
    LiveCameraStream(QString origin, LONG input) : m_origin(std::move(origin)), m_input(input) {}
    HRESULT GetOrigin(BSTR* url, LONG* input) override
    {
        *url = vt::ToBstr(m_origin);
        *input = m_input;
        return S_OK;
    }
    HRESULT get_Encoder(LONG* p) override { return *p = m_encoder, S_OK; }
    HRESULT put_Encoder(LONG value) override { return m_encoder = value, S_OK; }

private:
    QString m_origin;
    LONG m_input;
    LONG m_encoder = 0;
};

class LiveCameraInput final : public vt::UnknownImpl<TNX::IVideoInput> {
public:
    LiveCameraInput(QString origin, LONG input) : m_origin(std::move(origin)), m_input(input) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Name(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT get_Stream(TNX::IDataStream**) override { return E_NOTIMPL; }
    HRESULT CreateStream(TNX::IDataStream** pp) override
    {
        *pp = new LiveCameraStream(m_origin, m_input);
        return S_OK;
    }
    HRESULT get_CameraController(TNX::ICameraController**) override { return E_NOTIMPL; }
    HRESULT GetSignalState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetMotionState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetAlarmState(VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    QString m_origin;
    LONG m_input;
};

// Inputs 1 to count of one device address.
class LiveCameraInputs final : public vt::UnknownImpl<TNX::IVideoInputs> {
public:
    LiveCameraInputs(QString origin, LONG count) : m_origin(std::move(origin)), m_count(count) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* p) override { return *p = m_count, S_OK; }
    HRESULT get_Item(VARIANT index, TNX::IVideoInput** pp) override
    {
        *pp = index.vt == VT_I2 && index.iVal >= 1 && index.iVal <= m_count ? new LiveCameraInput(m_origin, index.iVal)
                                                                            : nullptr;
        return *pp ? S_OK : E_INVALIDARG;
    }

private:
    QString m_origin;
    LONG m_count;
};

// The program's device layer with one connected camera device.
class CameraLayer final : public CDeviceLayer {
public:
    ISDKDeviceProxy* FindConnectedDevice(const QString& key) override
    {
        return camera && key == camera->GetPath() ? camera : nullptr;
    }
    ISDKDeviceProxy* camera = nullptr;
};

} // namespace sdkfake
