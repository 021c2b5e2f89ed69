// The device-proxy adapter a connected device holds: it wraps the SDK's device proxy, owns the
// device's media database and answers the family questions (user index and names, clock
// offset, first camera offset, logs, transcoder sessions). One factory picks the adapter by
// the model device's type code.
//
// The family adapters of encoders, recorders of families D, B and C, and the media databases of
// devices are built elsewhere; their makers are installed with SetDeviceAdapterMakers, and
// without them those families get no adapter or no database.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "platform/time/oledatetime.h"
#include "tarnix/direct.h"

struct IDevice;
struct ISDKDeviceProxy;
struct ISDKMediaDatabase;
namespace TNX {
struct IDeviceProxy;
}

struct IDeviceProxy {
    virtual ~IDeviceProxy() = default;
    // Replaces the media database by an encoder-family one over the source's SDK database.
    virtual ISDKMediaDatabase* CreateMediaDatabase(IUnknown* source) = 0;
    virtual void DestroyMediaDatabase() = 0;
    // The SDK proxy with a reference for the caller; null without one.
    virtual IUnknown* GetIUnknown() = 0;
    // The PC's local time plus the device's clock offset.
    virtual COleDateTime GetDeviceTime() = 0;
    virtual int GetUserIndex() = 0;
    virtual int GetFirstCameraOffset() = 0;
    // "?" for an index the adapter does not know.
    virtual QString GetUserName(int index) = 0;
    virtual ISDKMediaDatabase* GetMediaDatabase() = 0;
    virtual int GetTranscoderSessionsValue2() = 0;
    virtual int GetTranscoderSessionsValue1() = 0;
    virtual bool IsRusqel() = 0;
    virtual void LogArchive(COleDateTime& start, COleDateTime& end, int stream) = 0;
    virtual void LogService(const QString& text) = 0;
    virtual void Disconnect() = 0;
};

class CDeviceProxy : public CObjectTracker, public IDeviceProxy {
public:
    explicit CDeviceProxy(TNX::IDeviceProxy* proxy);
    // Disconnects the SDK proxy and deletes the media database.
    ~CDeviceProxy() override;

    ISDKMediaDatabase* CreateMediaDatabase(IUnknown* source) override;
    void DestroyMediaDatabase() override;
    IUnknown* GetIUnknown() override;
    COleDateTime GetDeviceTime() override;
    int GetUserIndex() override { return -1; }
    int GetFirstCameraOffset() override { return 0; }
    QString GetUserName(int index) override;
    ISDKMediaDatabase* GetMediaDatabase() override { return m_pMediaDatabase; }
    int GetTranscoderSessionsValue2() override { return 0; }
    int GetTranscoderSessionsValue1() override { return 0; }
    bool IsRusqel() override { return m_bRusqel; }
    void LogArchive(COleDateTime& start, COleDateTime& end, int stream) override;
    void LogService(const QString&) override {}
    void Disconnect() override;

    bool HasPlaybackRights() const { return m_bPlaybackRights; }

protected:
    CComPtr<TNX::IDeviceProxy> m_pIDeviceProxy;
    ISDKMediaDatabase* m_pMediaDatabase = nullptr;
    bool m_bPlaybackRights = false;
    bool m_bRusqel = false;
    std::vector<QString> m_userNames;
    COleDateTimeSpan m_deviceTimeOffset{0.0};
};

namespace Fenwo {
// Recording servers: the base adapter with the server's media database.
class CFenwoProxy : public CDeviceProxy {
public:
    CFenwoProxy(IDevice* device, TNX::IDeviceProxy* proxy);
};
} // namespace Fenwo

using DeviceAdapterMaker = std::function<IDeviceProxy*(IDevice*, TNX::IDeviceProxy*, ISDKDeviceProxy*)>;
using DeviceDatabaseMaker = std::function<ISDKMediaDatabase*(IDevice*, TNX::IDeviceProxy*)>;

// Makers of what other parts of the program build. A database maker returns the database with
// its default track search and its recorded-range search queued, or null (the SDK proxy has no
// media database).
struct DeviceAdapterMakers {
    DeviceAdapterMaker hesk; // codes 1-254, 258-527, 784 (recording managers and gateways too)
    DeviceAdapterMaker tavikD; // 0x600, 0x601
    DeviceAdapterMaker tavikB; // 0x602, 0x603
    DeviceAdapterMaker tavikC; // 0x604, 0x605
    DeviceDatabaseMaker fenwoDatabase;
    // The encoder-family database over the SDK database a source object answers.
    std::function<ISDKMediaDatabase*(IUnknown*)> wrappingDatabase;
    // A command of the recorders' command language through the proxy; null when no answer
    // came.
    std::function<CComPtr<TavikADirect::IVXLResponseData>(TNX::IDeviceProxy*, const QString& command,
                                                          const QString& argument)>
        vxlCommand;
};
void SetDeviceAdapterMakers(DeviceAdapterMakers makers);
const DeviceAdapterMakers& GetDeviceAdapterMakers();

// The adapter for the model device's type code; null for a code no family serves.
IDeviceProxy* CreateDeviceAdapter(IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner);
// The same for a type code the device reported.
IDeviceProxy* CreateDeviceAdapterForType(int type, IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner);
IDeviceProxy* CreateFenwoProxy(IDevice* device, TNX::IDeviceProxy* proxy);
ISDKMediaDatabase* CreateFenwoMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
