// Scripted stand-ins of SDK objects for the device-access tests: an event source with one
// dispatch connection point, a device connector that records its requests, a device proxy that
// counts its disconnections, and a connected device that records what it was told.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <QString>

#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/sdkstubs.h"

namespace sdkfakes {

// Connection results reach the code under test only when a test sends them. FakeConnector notes
// each ConnectAsync request and answers with a preset code; the test then calls FireResult, which
// sends the outcome through the connector's connection point to whatever sinks are attached.
// FakeDevice and FakeProxy keep what they were told in public members for the test to read
// afterwards, while NullDatabase gives fixed answers for subclasses to override.
inline constexpr IID kTestEvents = vt::GuidLiteral("{3D0C5E8B-5B55-4E0F-9A61-7C2E4B9D1A01}");

class EventSource final
    : public vt::RefCountedObject<vt::InterfaceMap<IConnectionPointContainer>, vt::ConnectionPointContainerImpl> {
public:
    // The point is a member, so it is fully built before the constructor body registers it with
    // the container.
    EventSource() { AddConnectionPoint(point); }
    vt::ConnectionPoint<IDispatch> point{static_cast<IConnectionPointContainer*>(this), kTestEvents};
};

class FakeProxy final : public sdkfake::DeviceProxyStub<vt::UnknownImpl<TNX::IDeviceProxy>> {
public:
    // Counts calls, not changes of state: disconnecting twice gives 2, and both calls succeed.
    int disconnects = 0;
    HRESULT Disconnect() override
    {
        ++disconnects;
        return S_OK;
    }
};

// Records ConnectAsync; fires nothing by itself (a test fires the results it wants).
class FakeConnector final
    : public vt::RefCountedObject<vt::InterfaceMap<TNX::IDeviceConnector, IConnectionPointContainer>,
                                  TNX::IDeviceConnector, vt::ConnectionPointContainerImpl> {
public:
    FakeConnector() { AddConnectionPoint(events); }
    struct Request {
        QString url;
        QString progId;
    };
    // Kept in call order with repeats, so a retry of the same url shows as a second entry.
    std::vector<Request> requests;
    // Set this to a failure code before the call to script a connector that refuses to start.
    HRESULT asyncResult = S_OK;
    LONG timeout = 0;
    VARIANT_BOOL ping = VARIANT_TRUE;
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IDeviceConnector*>(this),
                                          vt::uuidof<TNX::_IDeviceConnectorEvents>()};

    // Nothing is checked against the recorded requests, so a test can send a result late, twice or
    // for a url that was never asked for.
    void FireResult(LONG result, const QString& url, IDispatch* proxy)
    {
        vt::FireDispatchEvent(events, TNX::_IDeviceConnectorEvents::Dispid::ConnectResult,
                              {CComVariant(result), CComVariant(url), CComVariant(proxy)});
    }

    // Late-bound calls are all refused; callers have to use the interface's own methods.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    // The blocking form is refused and leaves the out pointer untouched, so a caller must set it
    // to null beforehand.
    HRESULT Connect(BSTR, BSTR, TNX::IDeviceProxy**) override { return E_NOTIMPL; }
    HRESULT ConnectAsync(BSTR url, BSTR progId) override
    {
        // Recorded before the preset code is returned, so a request that fails is listed as well.
        requests.push_back({vt::FromBstr(url), vt::FromBstr(progId)});
        return asyncResult;
    }
    HRESULT get_DefaultTimeout(LONG* v) override
    {
        *v = timeout;
        return S_OK;
    }
    HRESULT put_DefaultTimeout(LONG ms) override
    {
        timeout = ms;
        return S_OK;
    }
    HRESULT get_EnablePing(VARIANT_BOOL* v) override
    {
        *v = ping;
        return S_OK;
    }
    HRESULT put_EnablePing(VARIANT_BOOL on) override
    {
        ping = on;
        return S_OK;
    }
};

// A media database without tracks or observers; tests override what they script.
class NullDatabase : public ISDKMediaDatabase {
public:
    // Returns a reference to a string that stays empty; an override must likewise return one that
    // outlives the call.
    const QString& GetUrl() const override { return m_url; }
    QString GetFileSetName() const override { return {}; }
    int GetFamilyKind() const override { return 5; }
    int GetTrackCount() const override { return 0; }
    QString GetTrackName(int) const override { return {}; }
    double GetTrackStart(int) const override { return 0; }
    double GetTrackEnd(int) const override { return 0; }
    // Holds for any track number, and agrees with AllTracksHaveRecording returning false even
    // though there are no tracks.
    bool IsTrackWithoutRecording(int) const override { return true; }
    bool AllTracksHaveRecording() const override { return false; }
    // Marks the track count of 0 as not yet known, as opposed to a file known to be empty.
    bool AreTracksKnown() const override { return false; }
    void AttachObserver(ISDKMediaDatabaseEvents*) override {}
    void DetachObserver(ISDKMediaDatabaseEvents*) override {}

private:
    QString m_url;
};

class FakeDevice : public ISDKDeviceProxy {
public:
    FakeDevice(QString url, int type, bool accepts = true) : m_url(std::move(url)), m_type(type), m_accepts(accepts) {}
    IDevice* GetDevice() override { return nullptr; }
    const QString& GetPath() const override { return m_url; }
    int GetType() const override { return m_type; }
    QString GetConnString() const override { return m_url; }
    void ResetConnection() override { ++resets; }
    // The preset answer does not affect the record: a device built with accepts = false still
    // lists the proxy and result it turned down.
    bool SetDeviceProxy(TNX::IDeviceProxy* proxy, int result) override
    {
        told.push_back({proxy, result});
        return m_accepts;
    }
    ISDKMediaDatabase* GetMediaDatabase() override { return nullptr; }

    struct Told {
        // A plain pointer that holds no reference; compare it freely, but use it only while the
        // test keeps the proxy alive.
        TNX::IDeviceProxy* proxy;
        int result;
    };
    std::vector<Told> told;
    int resets = 0;

private:
    QString m_url;
    int m_type;
    bool m_accepts;
};

} // namespace sdkfakes
