// The one place that asks the SDK's device connector to connect something: the model's devices
// (by the ProgID of their type) and the export files of the media-file manager (by extension).
// Connection results come back as SDK events on the user-interface thread and go to the
// media-file manager when it awaits them, else to the device that waits for the URL.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/connector.h"

struct IDevice;
struct ISDKDeviceProxy;

inline constexpr LONG CONNECT_DEFAULT_TIMEOUT = 60000;

struct IDeviceConnector {
    virtual ~IDeviceConnector() = default;
    virtual void ConnectDevices(const std::vector<ISDKDeviceProxy*>& devices) = 0;
    virtual void Connect(ISDKDeviceProxy* device) = 0;
    // Starts the connection of one export file; a failure means no result will come.
    virtual HRESULT ConnectMediaFile(const QString& url) = 0;
    // Forgets the waiting devices without telling them.
    virtual void ClearPendingConnections() = 0;
};

// The ProgID of the device-proxy plug-in for a device type, and for a media file's URL.
QString DeviceProxyProgId(int typeCode);
QString MediaFileProgId(const QString& url);
// The plug-in of a ProgID when it cannot be made, for the user: the ProgID when nothing is
// registered under it, followed by the library its registration names when that cannot be
// loaded; empty when the plug-in is there.
QString MissingPlugin(const QString& progId);
// The key under which a connection waits: the URL cut before ":ipw=", with the password of its
// credentials masked, so that the waiting list never holds a password.
QString PendingConnectionKey(const QString& url);

class CDeviceConnector : public CObjectTracker, public IDeviceConnector, private IDispatchEventHandler {
public:
    // connector: the SDK's connector to use; null creates TNX::DeviceConnector.
    explicit CDeviceConnector(TNX::IDeviceConnector* connector = nullptr);
    ~CDeviceConnector() override;

    void ConnectDevices(const std::vector<ISDKDeviceProxy*>& devices) override;
    void Connect(ISDKDeviceProxy* device) override;
    HRESULT ConnectMediaFile(const QString& url) override;
    void ClearPendingConnections() override;

    // The text of each device handed to ConnectDevices, for the commentator.
    void SetCommentSink(std::function<void(const QString&)> comment);

    // A connection result as the SDK fires it.
    void OnConnectResult(LONG result, const QString& url, IDispatch* object);

    bool HasConnector() const { return m_connector != nullptr; }
    // The keys of the waiting connections, for diagnostics.
    QStringList PendingKeys() const { return m_pending.keys(); }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    CComPtr<TNX::IDeviceConnector> m_connector;
    CDispatchSink m_sink;
    // Devices waiting under one key get the results for it in the order they asked.
    QHash<QString, std::deque<ISDKDeviceProxy*>> m_pending;
    std::function<void(const QString&)> m_comment;
};

// The singleton, created on first use; without the SDK's connector it stays and its requests
// fail. The device manager (or the facade at exit) deletes it with DeleteDeviceConnector.
IDeviceConnector* GetDeviceConnector();
CDeviceConnector* FindDeviceConnector();
void DeleteDeviceConnector();
