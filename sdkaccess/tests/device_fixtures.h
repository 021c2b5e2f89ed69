// Connected-device test helpers: proxies of the SDK's simulated network devices made without the
// connector, an adapter maker for the recorder families with a scripted media database, and an
// observer that records what a device tells it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "sdk_fakes.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/plugin.h"

namespace devicetests {

// A media database whose track search ends when the test says so.
class ScriptedDatabase final : public sdkfakes::NullDatabase {
public:
    explicit ScriptedDatabase(bool tracksKnown, int* cancelled = nullptr) : m_known(tracksKnown), m_cancelled(cancelled)
    {
    }
    int GetFamilyKind() const override { return 3; }
    bool AreTracksKnown() const override { return m_known; }
    void AttachObserver(ISDKMediaDatabaseEvents* o) override { m_observers.push_back(o); }
    void DetachObserver(ISDKMediaDatabaseEvents* o) override
    {
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), o), m_observers.end());
    }
    void CancelAllSearches() override
    {
        if (m_cancelled)
            ++*m_cancelled;
    }
    int GetTrackCameraNumber(int track) const override { return track + 1; }

    void EndTrackSearch()
    {
        m_known = true;
        const auto observers = m_observers;
        for (ISDKMediaDatabaseEvents* o : observers)
            o->OnTracksKnown(this);
    }
    std::size_t ObserverCount() const { return m_observers.size(); }

private:
    bool m_known;
    int* m_cancelled;
    std::vector<ISDKMediaDatabaseEvents*> m_observers;
};

// The recorder families' adapter: the base adapter with a scripted database, or none.
class ScriptedAdapter final : public CDeviceProxy {
public:
    ScriptedAdapter(TNX::IDeviceProxy* proxy, ScriptedDatabase* database, bool rusqel) : CDeviceProxy(proxy)
    {
        m_pMediaDatabase = database;
        m_bRusqel = rusqel;
    }
};

struct AdapterScript {
    // Each adapter made gets a new database when set; its pointer is kept here.
    bool withDatabase = false;
    bool tracksKnown = true;
    bool rusqel = false;
    int cancelled = 0;
    ScriptedDatabase* database = nullptr;
    int made = 0;
};

// Installs adapter makers for the families D, B and C for the fixture's life.
class AdapterMakersScope {
public:
    explicit AdapterMakersScope(AdapterScript& script)
    {
        DeviceAdapterMaker maker = [&script](IDevice*, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) -> IDeviceProxy* {
            ++script.made;
            script.database =
                script.withDatabase ? new ScriptedDatabase(script.tracksKnown, &script.cancelled) : nullptr;
            return new ScriptedAdapter(proxy, script.database, script.rusqel);
        };
        DeviceAdapterMakers makers;
        makers.tavikD = maker;
        makers.tavikB = maker;
        makers.tavikC = maker;
        SetDeviceAdapterMakers(makers);
    }
    ~AdapterMakersScope() { SetDeviceAdapterMakers({}); }
};

// A proxy of the simulated device at the URL's host, connected without the connector.
inline CComPtr<TNX::IDeviceProxy> ConnectSimulated(const QString& url, REFCLSID clsid = TNX::CLSID_TavikADeviceProxy)
{
    CComPtr<TNX::IOpenDeviceConnect> connect;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenDeviceConnect>(),
                               reinterpret_cast<void**>(&connect.p)),
              S_OK);
    CComPtr<TNX::IDeviceProxy> proxy;
    if (!connect)
        return proxy;
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    CComBSTR text(url);
    connect->Connect(text, 1000, &result, &proxy.p);
    return proxy;
}

class RecordingObserver : public ISDKDeviceProxyEvents {
public:
    struct Event {
        int kind;
        bool state;
        int number;
    };
    std::vector<int> states;
    std::vector<Event> events;
    std::vector<bool> alarms;
    std::vector<std::size_t> outputsCreated;
    std::function<void()> onState;

    void OnConnectionStateChanged(ISDKDeviceProxy*, int state) override
    {
        states.push_back(state);
        if (onState)
            onState();
    }
    void OnDeviceEvent(ISDKDeviceProxy*, int kind, bool state, int number) override
    {
        events.push_back({kind, state, number});
    }
    void OnAlarmStateChanged(ISDKDeviceProxy*, bool alarm, int, const QString&) override { alarms.push_back(alarm); }
    void OnVideoOutputsCreated(const QString&, const std::vector<ISDKVideoOutput*>& outputs) override
    {
        outputsCreated.push_back(outputs.size());
    }
};

} // namespace devicetests
