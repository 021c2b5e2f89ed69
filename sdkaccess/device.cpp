/*
 * Carries one configured device through its SDK connection and exposes what it offers: inputs,
 * outputs, contacts, relays, audio and its media database. SetDeviceProxy receives the SDK's
 * proxy; OnInitialized checks the identity, makes the adapter and then the items. SDK events enter
 * at OnDispatchEvent and end in ChangeState or in observer calls. m_nState and m_pAdapter are
 * separate: during a track search the adapter exists while the state is still connecting, and
 * after a lost connection adapter and items stay. Failures and logout go through OnDisconnected,
 * which takes the items and the adapter down.
 */
#include "sdkaccess/device.h"

#include <algorithm>

#include <QDateTime>

#include "common/trace.h"
#include "model/device.h"
#include "model/dvrsync.h"
#include "model/site.h"
#include "model/system.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdktexts.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"

namespace {

// A camera input as far as the connected device itself uses it: number, name and the states
// its device events set. It cannot be moved.
class CPlainVideoInput final : public ISDKVideoInput {
public:
    CPlainVideoInput(ISDKDeviceProxy* device, int number) : m_device(device), m_number(number) {}
    void AttachObserver(ISDKVideoInputEvents* observer) override
    {
        if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
            m_observers.push_back(observer);
    }
    void DetachObserver(ISDKVideoInputEvents* observer) override
    {
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    ISDKDeviceProxy* GetDevice() override { return m_device; }
    // The mask tells observers which state changed: 0x10 motion, 0x100 alarm, 0x1 video loss. The
    // extra and extended states below are stored without a notice.
    void SetMotion(bool on) override { Change(m_motion, on, 0x10); }
    void SetAlarm(bool on) override { Change(m_alarm, on, 0x100); }
    void SetVideoLoss(bool on) override { Change(m_videoLoss, on, 0x1); }
    void SetExtraStateA(bool on) override { m_extraA = on; }
    void SetExtraStateB(bool on) override { m_extraB = on; }
    void SetExtendedState(bool on) override { m_extended = on; }
    bool GetIsControllable(int) override { return false; }
    bool GetIsPtzControlAllowed(int) override { return false; }
    bool GetIsPositionAllowed(int) override { return false; }
    bool GetIsControlAllowed(int) override { return false; }
    bool GetIsConnected() const override { return true; }
    int GetPhysicalNumber() const override { return m_number; }
    int GetIndex() const override { return m_number; }
    const QString& GetName() const override
    {
        // Read from the model on each call, so a renamed camera shows its new name. The reference
        // returned is to m_name, whose text the next call may change.
        auto* record = dynamic_cast<CSystemDevice*>(m_device->GetDevice());
        m_name = record ? record->GetItemName(kKindVideoInput, m_number) : QString();
        return m_name;
    }
    bool GetMotion() const override { return m_motion; }
    bool GetVideoLoss() const override { return m_videoLoss; }
    bool GetExtraStateA() const override { return m_extraA; }
    bool GetExtraStateB() const override { return m_extraB; }
    bool GetAlarm() const override { return m_alarm; }
    bool GetExtendedState() const override { return m_extended; }
    IUnknown* GetIUnknown() override { return nullptr; }
    int GetInputValue() const override { return 0; }
    void Aux(std::int16_t, bool) override {}
    void SetPreposition(std::int32_t) override {}
    void ActivatePreset(std::int32_t) override {}
    void MovePtz(int, int, int) override {}
    void ExecutePtzCommand(int, std::int16_t) override {}
    void StopPtz() override {}
    int GetLiveStream() const override { return 0; }
    int GetDefaultPort() const override { return 1; }
    int GetPortCount() const override { return 1; }
    IVideoInputSettings* GetSettings() override { return nullptr; }
    IVideoInputSettings* GetOrCreateSettings() override { return nullptr; }
    bool IsZemtraPort(int) const override { return false; }
    bool HasZemtraPort() const override { return false; }
    int GetDeviceType() const override { return m_device->GetType(); }

private:
    // Setting a state to its present value is silent. Otherwise observers get all three states and
    // not just the change: when video loss is set, the first flag is !true = false, motion and
    // alarm keep their values and the mask is 0x1.
    void Change(bool& state, bool on, int mask)
    {
        if (state == on)
            return;
        state = on;
        const std::vector<ISDKVideoInputEvents*> observers = m_observers;
        for (ISDKVideoInputEvents* o : observers)
            o->OnInputSignalChanged(this, !m_videoLoss, m_motion, m_alarm, mask);
    }

    ISDKDeviceProxy* m_device;
    int m_number;
    mutable QString m_name;
    bool m_alarm = false, m_extraA = false, m_extraB = false, m_extended = false, m_motion = false, m_videoLoss = false;
    std::vector<ISDKVideoInputEvents*> m_observers;
};

// Outputs, contacts and relays without their SDK objects: numbered, never switched.
class CPlainOutput final : public ISDKVideoOutput {
public:
    explicit CPlainOutput(ISDKDeviceProxy* device) : m_device(device) {}
    void AttachObserver(ISDKVideoOutputEvents*) override {}
    void DetachObserver(ISDKVideoOutputEvents*) override {}
    ISDKDeviceProxy* GetDevice() override { return m_device; }
    int GetNumber() const override { return 0; }
    const QString& GetName() const override { return m_name; }
    IUnknown* GetIUnknown() override { return nullptr; }
    void SetView(ISDKView*, bool) override {}
    ISDKView* GetView() override { return nullptr; }
    const std::vector<int>& GetDisplayModes() const override { return m_modes; }
    int GetCurrentDisplayMode() override { return 0; }
    bool IsDisplayModeSupported(int) const override { return false; }

private:
    ISDKDeviceProxy* m_device;
    QString m_name;
    std::vector<int> m_modes;
};

template <class I, class Events> class CPlainSwitch : public I {
public:
    CPlainSwitch(ISDKDeviceProxy* device, int number) : m_device(device), m_number(number) {}
    void AttachObserver(Events*) override {}
    void DetachObserver(Events*) override {}
    QString GetName() const override { return {}; }
    bool GetIsControlAllowed() const override { return false; }
    bool GetIsOn() const override { return false; }
    bool SetIsOn(bool) override { return false; }
    int GetPhysicalNumber() const override { return m_number; }
    QString GetDevicePath() const override { return m_device ? m_device->GetPath() : QString(); }

private:
    ISDKDeviceProxy* m_device;
    int m_number;
};

class CPlainContact final : public CPlainSwitch<ISDKContact, ISDKContactEvents> {
public:
    using CPlainSwitch::CPlainSwitch;
    bool GetIsControllable() const override { return false; }
};

class CPlainRelay final : public CPlainSwitch<ISDKRelay, ISDKRelayEvents> {
public:
    using CPlainSwitch::CPlainSwitch;
    bool GetIsEnabled() const override { return false; }
};

// An export file has no family: its adapter only lends the file's database, which stays the
// media-file manager's.
class CFileAdapter final : public CDeviceProxy {
public:
    explicit CFileAdapter(ISDKMediaDatabase* database) : CDeviceProxy(nullptr) { m_pMediaDatabase = database; }
    // Runs before the base destructor, which therefore finds no database and leaves the borrowed
    // one alone.
    ~CFileAdapter() override { m_pMediaDatabase = nullptr; }
};

DeviceIoMakers& IoMakers()
{
    // Made on first use, so the makers can be set even during another file's static
    // initialisation.
    static DeviceIoMakers makers;
    return makers;
}

// Number n of a kind counted from 1; null out of range.
template <class T> T* Numbered(const std::vector<std::unique_ptr<T>>& items, int number)
{
    // With three items, 1 gives items[0] and 3 gives items[2], while 0, 4 and negative numbers
    // give null, so numbers from device events can be passed in unchecked.
    return number >= 1 && number <= static_cast<int>(items.size()) ? items[number - 1].get() : nullptr;
}

// A failed call, a missing collection and a negative count all read as 0, so the loops in
// CreateDeviceIO then make no items.
template <class Collection> LONG CountOf(LPCWSTR place, const std::function<HRESULT(Collection**)>& get)
{
    CComPtr<Collection> collection;
    if (FAILED(vt::CheckSdkCall(place, [&] { return get(&collection.p); })) || !collection)
        return 0;
    LONG count = 0;
    if (FAILED(vt::CheckSdkCall(place, [&] { return collection->get_Count(&count); })))
        return 0;
    return std::max<LONG>(0, count);
}

// An SDK failure gives an empty text, which the callers treat as "not reported".
QString BstrText(LPCWSTR place, const std::function<HRESULT(BSTR*)>& get)
{
    CComBSTR value;
    if (FAILED(vt::CheckSdkCall(place, [&] { return get(&value); })))
        return {};
    return value.ToQString();
}

constexpr int kCommentKeyDisconnecting = 2;
constexpr LONG kSorvConnectTimeout = 30000;

TrackDatabaseRegistry& Registry()
{
    static TrackDatabaseRegistry registry;
    return registry;
}

// The recorder as the model's synchronisation reads it: the connected user's number and the
// answers of the recorder's command language.
class CConnectedRecorder final : public IConnectedDevice {
public:
    // Borrows the model and the proxy without taking a reference; CreateDeviceIO keeps this object
    // on the stack around its SyncDVR call.
    CConnectedRecorder(IDevice& model, int userIndex, TNX::IDeviceProxy* proxy)
        : m_model(model), m_nUserIndex(userIndex), m_proxy(proxy)
    {
    }
    IDevice* ModelDevice() override { return &m_model; }
    bool IsFamilyA() override { return devicefamily::IsTavikA(m_model.GetTypeCode()); }
    int RecorderUserNumber() override { return m_nUserIndex; }
    int ProxyVideoInputCount() override
    {
        CComPtr<TNX::IVideoInputs> inputs;
        LONG count = -1;
        // A failure gives -1, so that an unanswered question differs from a recorder with 0
        // inputs.
        if (FAILED(VT_SDK_CALL(u"CConnectedRecorder::ProxyVideoInputCount", m_proxy->get_VideoInputs(&inputs.p))) ||
            !inputs || FAILED(VT_SDK_CALL(u"CConnectedRecorder::ProxyVideoInputCount", inputs->get_Count(&count))))
            return -1;
        return static_cast<int>(count);
    }
    std::unique_ptr<IVXLResponse> VXLCommand(const QString& command, const QString& argument) override
    {
        const auto& vxl = GetDeviceAdapterMakers().vxlCommand;
        CComPtr<TavikADirect::IVXLResponseData> answer;
        try {
            if (vxl)
                answer = vxl(m_proxy, command, argument);
        } catch (...) {
            // a proxy without the command language: no answer
        }
        // The wrapper holds its own reference to the answer, so it can outlive this call; no
        // answer gives null.
        return answer ? std::make_unique<Response>(answer) : nullptr;
    }

private:
    class Response final : public IVXLResponse {
    public:
        explicit Response(TavikADirect::IVXLResponseData* data) : m_data(data) {}
        int ReturnCode() const override
        {
            LONG code = 0;
            return SUCCEEDED(m_data->get_ReturnCode(&code)) ? static_cast<int>(code) : 0;
        }
        std::optional<QString> ValueAtKey(const QString& key) const override
        {
            CComBSTR k(key), value;
            // A failed call or a null text gives no value at all, whereas an allocated empty text
            // is returned as a value.
            if (FAILED(m_data->GetValueAtKey(k, &value)) || !value)
                return std::nullopt;
            return value.ToQString();
        }

    private:
        CComPtr<TavikADirect::IVXLResponseData> m_data;
    };

    IDevice& m_model;
    int m_nUserIndex;
    TNX::IDeviceProxy* m_proxy;
};

} // namespace

void SetTrackDatabaseRegistry(TrackDatabaseRegistry registry)
{
    Registry() = std::move(registry);
}

const TrackDatabaseRegistry& GetTrackDatabaseRegistry()
{
    return Registry();
}

void SetDeviceIoMakers(DeviceIoMakers makers)
{
    IoMakers() = std::move(makers);
}

const DeviceIoMakers& GetDeviceIoMakers()
{
    return IoMakers();
}

// Keeps a reference to the model's device, which must outlive this object: the destructor still
// reads it.
CDevice::CDevice(IDevice& model) : m_rSetup(model), m_sink(this, vt::uuidof<TNX::_IDeviceProxyEvents>())
{
}

CDevice::~CDevice()
{
    if (CSystemDevice* record = Record())
        record->SetParent(nullptr);
    m_observers.clear(); // nobody hears the logout of a device that goes
    // Logout runs OnDisconnected only when the state changes, so a device that is already logged
    // out is not taken down twice.
    Logout();
}

CSystemDevice* CDevice::Record() const
{
    // Null when the model's device is of another class; callers then fall back to the IDevice
    // interface or leave the step out.
    return dynamic_cast<CSystemDevice*>(&m_rSetup);
}

const QString& CDevice::GetPath() const
{
    return m_rSetup.GetPath();
}

int CDevice::GetType() const
{
    return m_rSetup.GetTypeCode();
}

QString CDevice::GetConnString() const
{
    if (CSystemDevice* record = Record())
        return record->GetConnString();
    return m_rSetup.GetAddressRecord().ToString();
}

QString CDevice::GetName() const
{
    return m_rSetup.GetName();
}

QString CDevice::GetAddress() const
{
    return m_rSetup.GetAddressRecord().m_strAuthority;
}

bool CDevice::HasParent() const
{
    if (CSystemDevice* record = Record())
        return record->HasParent();
    return m_rSetup.HasManagingDevice();
}

ISite* CDevice::GetSite() const
{
    return m_rSetup.GetSite();
}

void CDevice::AttachObserver(ISDKDeviceProxyEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CDevice::DetachObserver(ISDKDeviceProxyEvents* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Over a copy: an observer may detach itself or another one; one that was detached meanwhile
// is not called.
template <class F> void CDevice::ForEachObserver(F&& call)
{
    const std::vector<ISDKDeviceProxyEvents*> observers = m_observers;
    for (ISDKDeviceProxyEvents* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            call(observer);
}

bool CDevice::ChangeState(int state, bool cancelSearches)
{
    // Repeating the present state does nothing, and callers rely on the false result to run
    // OnDisconnected and the trace once per change.
    if (state == m_nState)
        return false;
    // Stored before anyone is told, so the manager and the observers read the new state when they
    // ask back.
    m_nState = state;
    // Searches are left running when the device has become initialised, and also when it has a
    // parent: GetMediaDatabase may then give the parent's database, whose searches are not this
    // device's to end.
    if (cancelSearches && state != TNX::creInitialized && !HasParent())
        if (ISDKMediaDatabase* database = GetMediaDatabase())
            database->CancelAllSearches();
    if (IDeviceManager* manager = FindDeviceManager())
        manager->FireConnectionChanged(this);
    ForEachObserver([&](ISDKDeviceProxyEvents* o) { o->OnConnectionStateChanged(this, state); });
    return true;
}

void CDevice::ResetConnection()
{
    // Forgets a loss noted during an earlier track search, which OnTracksKnown would otherwise
    // apply to the new attempt.
    m_nWaitingState = kDeviceConnecting;
    if (ChangeState(kDeviceConnecting, true))
        OnDisconnected();
}

void CDevice::Logout()
{
    if (ChangeState(kDeviceNotWanted, true))
        OnDisconnected();
}

void CDevice::DisconnectProxy()
{
    if (m_pAdapter)
        m_pAdapter->Disconnect();
}

void CDevice::Connect()
{
    if (!IsDisconnected())
        return;
    // A device without a site passes this test; an inactive site holds the connection back.
    if (ISite* site = m_rSetup.GetSite(); site && !site->IsActive())
        return;
    if (IDeviceConnector* connector = GetDeviceConnector())
        connector->Connect(this);
}

void CDevice::SetConnectionResult(int result)
{
    if (result == TNX::creConnected)
        result = TNX::creConnectionFailure; // a connection that never initialised is no connection
    // Results 0 to 6 end the connection: the first report changes the state, traces the end and
    // takes everything down, and a repeated one does nothing.
    if (result >= 0 && result <= 6) {
        if (ChangeState(result, true)) {
            TraceConnectionEnd(result);
            OnDisconnected();
        }
    } else if (result == TNX::creInitialized) {
        SetInitialised();
    } else if (result == TNX::creConnectionLost) {
        // A loss keeps the adapter, the items and the event subscription, so that the connection
        // can come back: when ConnectionStateChanged receives creInitialized, OnInitialized
        // returns at its first test and SetInitialised resumes with the same objects.
        if (ChangeState(result, true))
            TraceConnectionEnd(result);
    }
}

// The tile shows a refused or lost device only while it shows one of its cameras; the trace
// keeps every one.
void CDevice::TraceConnectionEnd(int result)
{
    // Indexed by the result, so the order must match the SDK's enum and the result must lie
    // between 0 and 8; 5 reads "connection failure".
    static const char16_t* const kResults[] = {
        u"connected",           u"timed out",          u"incompatible device",   u"connection unavailable",
        u"invalid credentials", u"connection failure", u"connection terminated", u"initialised",
        u"connection lost"};
    VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CDevice::SetConnectionResult",
                    u"Connection to %s (%s) ended: %s", GetName(), GetAddress(), QString::fromUtf16(kResults[result]));
}

void CDevice::SetInitialised()
{
    ChangeState(TNX::creInitialized, false);
    // OnInitialized may have found an alarm before the state was announced; observers hear of it
    // here, after the state.
    if (m_bAlarm)
        AlarmStateChanged(TNX::aseAlarm);
}

bool CDevice::ConnectSorv()
{
    CComPtr<TNX::IDeviceConnector> connector;
    VT_SDK_CALL(u"CDevice::ConnectSorv",
                CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                 reinterpret_cast<void**>(&connector.p)));
    CComPtr<TNX::IDeviceProxy> proxy;
    if (connector) {
        VT_SDK_CALL(u"CDevice::ConnectSorv", connector->put_EnablePing(VARIANT_FALSE));
        VT_SDK_CALL(u"CDevice::ConnectSorv", connector->put_DefaultTimeout(kSorvConnectTimeout));
        CComBSTR url(GetConnString()), progId(DeviceProxyProgId(0));
        VT_SDK_CALL(u"CDevice::ConnectSorv", connector->Connect(url, progId, &proxy.p));
    }
    TNX::ConnectResultEnum state = TNX::creConnectionFailure;
    // No connector, no proxy and a failed query all end as creConnectionFailure.
    if (!proxy || FAILED(VT_SDK_CALL(u"CDevice::ConnectSorv", proxy->get_ConnectionState(&state))))
        state = TNX::creConnectionFailure;
    // creConnected is enough here, since this proxy just serves to read the name and subtype;
    // SetConnectionResult would count the same state as a failure.
    if (state != TNX::creConnected && state != TNX::creInitialized) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CDevice::ConnectSorv",
                        u"Failed to connect to Sorv (%s/%s): %d", GetAddress(), m_rSetup.GetMacAddress(),
                        static_cast<int>(state));
        SetConnectionResult(state);
        return false;
    }
    CComPtr<TNX::IDeviceInfo> info;
    if (SUCCEEDED(VT_SDK_CALL(u"CDevice::ConnectSorv", proxy->get_Info(&info.p))) && info) {
        const QString name =
            BstrText(u"CDevice::ConnectSorv HRESULT(get_Name)", [&](BSTR* v) { return info->get_Name(v); });
        // A reported name wins; without one an existing name is kept, and the address serves just
        // for a record that has no name.
        if (!name.isEmpty())
            m_rSetup.SetName(name);
        else if (m_rSetup.GetName().isEmpty())
            m_rSetup.SetName(GetAddress());
        LONG subType = 0;
        if (SUCCEEDED(VT_SDK_CALL(u"CDevice::ConnectSorv", info->get_SubType(&subType))))
            if (CSystemDevice* record = Record())
                record->SetSubType(static_cast<int>(subType));
    }
    VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_INFO, u"CDevice::ConnectSorv", u"Connected to Sorv (%s/%s)",
                    GetAddress(), m_rSetup.GetMacAddress());
    ISystem* system = GetSystemSetup();
    // The proxy is local to this method, which makes no adapter and sets no connection state on
    // success. The answer is that of SyncSorv, or false without a system model.
    return system && system->SyncSorv(&m_rSetup, false);
}

ISDKMediaDatabase* CDevice::ParentDatabase()
{
    IDeviceManager* manager = FindDeviceManager();
    const CSystemDevice* record = Record();
    const IDevice* parent = record ? record->GetParent() : nullptr;
    // The key comes from the parent record when there is one, else from the managing device named
    // in the model. If the key leads back to this device the answer is null, so a device is not
    // treated as its own parent.
    const QString path = parent ? parent->GetKey() : m_rSetup.GetManagingDeviceKey();
    ISDKDeviceProxy* device = manager && !path.isEmpty() ? manager->FindDevice(path) : nullptr;
    return device && device != this ? device->GetMediaDatabase() : nullptr;
}

// Needs m_pAdapter, which makes the database from the SDK object. The parent then learns of it
// under the key; without a parent or a registry function it is made but not registered.
void CDevice::RegisterTrackDatabase(int key, IUnknown* object)
{
    ISDKMediaDatabase* own = m_pAdapter->CreateMediaDatabase(object);
    ISDKMediaDatabase* parent = ParentDatabase();
    if (own && parent && Registry().set)
        Registry().set(parent, static_cast<std::uint32_t>(key), own);
}

void CDevice::AttachTrackDatabase(int key, IUnknown* object)
{
    // Before the adapter exists the object waits in a single slot, where a later one replaces it;
    // OnInitialized registers it once the adapter is made.
    if (!m_pAdapter) {
        m_pendingTrackDatabase = object;
        m_nPendingTrackKey = key;
        return;
    }
    RegisterTrackDatabase(key, object);
}

void CDevice::DetachTrackDatabase(int key)
{
    if (!m_pAdapter) {
        ReleasePendingTrackDatabase();
        return;
    }
    // Taken out of the parent's registry before the adapter destroys the database, so that no
    // entry is left pointing at a deleted object.
    if (ISDKMediaDatabase* parent = ParentDatabase(); parent && Registry().remove)
        Registry().remove(parent, static_cast<std::uint32_t>(key));
    m_pAdapter->DestroyMediaDatabase();
}

void CDevice::ReleasePendingTrackDatabase()
{
    m_pendingTrackDatabase.Release();
    m_nPendingTrackKey = 0;
}

IDevice* CDevice::GetRecordingDevice() const
{
    // The record's direct parent comes first; otherwise the managing device is looked up by its
    // key among the manager's devices, so null can also mean that the manager does not have it.
    const CSystemDevice* record = Record();
    if (IDevice* parent = record ? record->GetParent() : nullptr)
        return parent;
    IDeviceManager* manager = FindDeviceManager();
    const QString& key = m_rSetup.GetManagingDeviceKey();
    ISDKDeviceProxy* device = manager && !key.isEmpty() ? manager->FindDevice(key) : nullptr;
    return device && device != this ? device->GetDevice() : nullptr;
}

void CDevice::ReleaseCamera(int number)
{
    // Another camera's object stays.
    if (m_pendingTrackDatabase && m_nPendingTrackKey == number)
        ReleasePendingTrackDatabase();
}

bool CDevice::SetDeviceProxy(TNX::IDeviceProxy* proxy, int result)
{
    // A second proxy is refused and left untouched; false tells the caller so.
    if (m_pAdapter)
        return false;
    // Without a proxy, result carries the outcome of the attempt; with one, the proxy's own state
    // counts and result is not used.
    if (!proxy) {
        SetConnectionResult(result);
        return true;
    }
    TNX::ConnectResultEnum state = TNX::creConnectionUnavailable;
    if (FAILED(VT_SDK_CALL(u"CDevice::SetDeviceProxy", proxy->get_ConnectionState(&state))))
        state = TNX::creConnectionUnavailable;
    if (state == TNX::creInitialized) {
        const int now = OnInitialized(proxy);
        // Events are subscribed to after OnInitialized, so none arrives through the sink while the
        // adapter and items are being made. An incompatible device has no adapter and is not
        // subscribed to.
        if (m_pAdapter && now == TNX::creInitialized)
            VT_SDK_CALL(u"CDevice::SetDeviceProxy", m_sink.Advise(proxy));
    } else {
        SetConnectionResult(state);
        VT_SDK_CALL(u"CDevice::SetDeviceProxy", proxy->Disconnect());
    }
    return true;
}

int CDevice::OnInitialized(TNX::IDeviceProxy* proxy)
{
    // A device that is initialised, lost or still searching its tracks has its adapter already, so
    // a repeated report must not build the items again; the answer just confirms the state.
    if (m_nState == TNX::creInitialized || m_nState == TNX::creConnectionLost || m_pAdapter)
        return TNX::creInitialized;
    CSystemDevice* record = Record();
    CComPtr<TNX::IDeviceInfo> info;
    VT_SDK_CALL(u"CDevice::OnInitialized", proxy->get_Info(&info.p));

    VARIANT_BOOL audio = VARIANT_FALSE;
    if (info)
        VT_SDK_CALL(u"CDevice::OnInitialized", info->get_Audio(&audio));
    m_bAudio = audio != VARIANT_FALSE;

    // Identity first: a device that is not the one the model knows gives nothing of its own.
    const QString mac = info ? BstrText(u"CDevice::OnInitialized HRESULT(get_MacAddress)",
                                        [&](BSTR* v) { return info->get_MacAddress(v); })
                             : QString();
    // A mismatch needs two known addresses: a device that reports none, or a model that holds
    // none, counts as a match. Case is ignored, so AB and ab agree. On a mismatch the connection
    // goes on, but the type, subtype and name in the model stay as they are.
    m_bMacMismatch = !mac.isEmpty() && !m_rSetup.GetMacAddress().isEmpty() &&
                     mac.compare(m_rSetup.GetMacAddress(), Qt::CaseInsensitive) != 0;
    if (m_bMacMismatch)
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CDevice::OnInitialized",
                        u"Device (%s/%s) has different MAC address (%s)", m_rSetup.GetMacAddress(), GetAddress(), mac);

    LONG type = 0;
    if (info)
        VT_SDK_CALL(u"CDevice::OnInitialized", info->get_Type(&type));
    if (type != m_rSetup.GetTypeCode() && record && !m_bMacMismatch) {
        const QString oldName = GetDeviceTypeName(record->GetTypeCode());
        record->SetType(type);
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_INFO, u"CDevice::OnInitialized",
                        u"device (%s/%s) type changed from '%s' to '%s'", m_rSetup.GetMacAddress(), GetAddress(),
                        oldName, GetDeviceTypeName(static_cast<int>(type)));
    }
    LONG subType = 0;
    if (info && SUCCEEDED(VT_SDK_CALL(u"CDevice::OnInitialized", info->get_SubType(&subType))) && record &&
        subType != record->GetSubType() && !m_bMacMismatch) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_INFO, u"CDevice::OnInitialized",
                        u"device (%s/%s) subtype changed from '0x%08X' to '0x%08X'", m_rSetup.GetMacAddress(),
                        GetAddress(), record->GetSubType(), static_cast<int>(subType));
        record->SetSubType(subType);
    }
    if (info && record) {
        CComPtr<TNX::IDeviceInfoEx> more;
        info->QueryInterface(&more.p);
        VARIANT_BOOL flag = VARIANT_FALSE;
        if (more && SUCCEEDED(VT_SDK_CALL(u"CDevice::OnInitialized", more->get_InfoFlag(&flag))))
            record->SetDeviceInfoFlag(flag == VARIANT_TRUE);
        CComPtr<TNX::IDeviceInfo4> info4;
        info->QueryInterface(&info4.p);
        if (info4) {
            const QString version = BstrText(u"CDevice::OnInitialized HRESULT(get_SoftwareVersion)",
                                             [&](BSTR* v) { return info4->get_SoftwareVersion(v); });
            // Three parts are needed: 9.2.15b is stored as 9, 2 and 15, while 9.2 is left out. In
            // 9.2.x no digit is found, toInt fails on the empty text, and the stored version
            // stays.
            const QStringList parts = version.split(u'.');
            bool ok[3] = {false, false, false};
            if (parts.size() >= 3) {
                const int major = parts[0].toInt(&ok[0]);
                const int minor = parts[1].toInt(&ok[1]);
                // "%d" reads the build's leading digits.
                QString build = parts[2];
                qsizetype digits = 0;
                while (digits < build.size() && (build[digits].isDigit() || (digits == 0 && build[0] == u'-')))
                    ++digits;
                const int b = build.left(digits).toInt(&ok[2]);
                if (ok[0] && ok[1] && ok[2])
                    record->SetSoftwareVersion(major, minor, b);
            }
        }
    }
    if (info && !m_bMacMismatch) {
        const QString name =
            BstrText(u"CDevice::OnInitialized HRESULT(get_Name)", [&](BSTR* v) { return info->get_Name(v); });
        // An unnamed device keeps the model's name, except a Sorv, which takes its address.
        if (!name.isEmpty())
            m_rSetup.SetName(name);
        else if (devicefamily::IsSorv(m_rSetup.GetTypeCode()))
            m_rSetup.SetName(GetAddress());
    }
    TNX::AlarmStateEnum alarm = TNX::aseNoAlarm;
    if (SUCCEEDED(VT_SDK_CALL(u"CDevice::OnInitialized", proxy->get_AlarmState(&alarm))) && alarm != TNX::aseNoAlarm)
        m_bAlarm = true;

    // The adapter follows the type the device reported; 0 (nothing reported) fits no family.
    m_pAdapter.reset(type == 0 ? nullptr : CreateDeviceAdapterForType(static_cast<int>(type), &m_rSetup, proxy, this));
    // No family fits the reported type. With m_pAdapter null, OnDisconnected clears the items and
    // returns early, so no disconnecting comment is shown for a device that was never taken up.
    if (!m_pAdapter) {
        if (ChangeState(TNX::creIncompatibleDevice, true)) {
            TraceConnectionEnd(TNX::creIncompatibleDevice);
            OnDisconnected();
        }
        return TNX::creIncompatibleDevice;
    }
    if (devicefamily::IsKelta(static_cast<int>(type)) && record)
        record->SyncHttpPort();
    // The adapter is asked directly, since this class's own GetMediaDatabase may give a child
    // device its parent's database.
    ISDKMediaDatabase* database = m_pAdapter->GetMediaDatabase();
    CreateDeviceIO(proxy);
    if (m_pendingTrackDatabase) {
        // The waiting object can be registered now that the adapter exists. This comes before
        // SetInitialised, so observers of the new state find the track database in place.
        RegisterTrackDatabase(m_nPendingTrackKey, m_pendingTrackDatabase);
        ReleasePendingTrackDatabase();
    }
    if (database) {
        database->AttachObserver(this);
        m_pObservedDatabase = database;
        // With unknown tracks the state stays kDeviceConnecting until OnTracksKnown; with known
        // ones, or without a database, there is nothing to wait for.
        if (database->AreTracksKnown())
            SetInitialised();
    } else {
        SetInitialised();
    }
    if (devicefamily::IsTavikE(static_cast<int>(type)) && record) {
        const bool rusqel = m_pAdapter->IsRusqel();
        record->SetRusqelFlag(rusqel);
        if (rusqel)
            for (int n = 1; n <= record->GetItemCount(kKindVideoInput); ++n)
                record->SetLiveStream(n, 2);
    }
    // Also returned while tracks are still being searched: it tells the caller that the proxy was
    // accepted, whereas m_nState tells how far the device has come.
    return TNX::creInitialized;
}

void CDevice::AttachFileConnection(TNX::IDeviceProxy* proxy, ISDKMediaDatabase* database)
{
    if (m_pAdapter || !proxy)
        return;
    // Must come before the adapter is made: a change of state runs OnDisconnected, which would
    // reset it. It also sets the connecting state that OnTracksKnown requires.
    ResetConnection();
    m_bFileConnection = true;
    m_pAdapter = std::make_unique<CFileAdapter>(database);
    CreateDeviceIO(proxy);
    if (!database) {
        SetInitialised();
        return;
    }
    // The file's proxy is not subscribed to; with unknown tracks, the database's notice of the
    // finished search completes the connection through OnTracksKnown.
    database->AttachObserver(this);
    if (database->AreTracksKnown())
        SetInitialised();
}

void CDevice::CreateDeviceIO(TNX::IDeviceProxy* proxy)
{
    const DeviceIoMakers& makers = IoMakers();
    CSystemDevice* record = Record();
    // The recorder is synchronised before the items are made, so that items reading the model find
    // the result. The adapter must exist by now, as GetUserIndex answers -1 without it.
    if (devicefamily::IsTavikRecorder(m_rSetup.GetTypeCode()))
        if (ISystem* system = GetExistingSystemSetup(); system && system->IsRecorderSyncEnabled()) {
            CConnectedRecorder recorder(m_rSetup, GetUserIndex(), proxy);
            system->SyncDVR(recorder);
        }
    const LONG inputs = CountOf<TNX::IVideoInputs>(u"CDevice::CreateDeviceIO HRESULT(get_VideoInputs)",
                                                   [&](TNX::IVideoInputs** p) { return proxy->get_VideoInputs(p); });
    for (LONG i = 0; i < inputs; ++i) {
        const int n = static_cast<int>(i) + 1;
        // A maker may be unset or return null; a plain input then holds the place, so that item n
        // stays at index n - 1 and Numbered finds the right one.
        ISDKVideoInput* input = makers.videoInput ? makers.videoInput(this, n) : nullptr;
        m_videoInputs.emplace_back(input ? input : new CPlainVideoInput(this, n));
    }
    if (record)
        record->RefreshItemsFrom(kKindVideoInput, static_cast<int>(m_videoInputs.size()));

    const LONG outputs =
        CountOf<TNX::IVideoOutputs>(u"CDevice::CreateDeviceIO HRESULT(get_VideoOutputs)",
                                    [&](TNX::IVideoOutputs** p) { return proxy->get_VideoOutputs(p); });
    // Outputs are collected first, then handed to m_videoOutputs, which owns them, and announced
    // last, so an observer that calls GetVideoOutput from the notice finds them all. The pointers
    // it receives are borrowed and die in DestroyDeviceIO.
    if (!devicefamily::IsType251(m_rSetup.GetTypeCode()) && outputs > 0) {
        std::vector<ISDKVideoOutput*> made;
        for (LONG i = 0; i < outputs; ++i) {
            const int n = static_cast<int>(i) + 1;
            ISDKVideoOutput* output = makers.videoOutput ? makers.videoOutput(this, n) : nullptr;
            made.push_back(output ? output : new CPlainOutput(this));
        }
        for (ISDKVideoOutput* output : made)
            m_videoOutputs.emplace_back(output);
        ForEachObserver([&](ISDKDeviceProxyEvents* o) { o->OnVideoOutputsCreated(GetPath(), made); });
    }

    const LONG contacts = CountOf<TNX::IAlarmInputs>(u"CDevice::CreateDeviceIO HRESULT(get_AlarmInputs)",
                                                     [&](TNX::IAlarmInputs** p) { return proxy->get_AlarmInputs(p); });
    for (LONG i = 0; i < contacts; ++i) {
        const int n = static_cast<int>(i) + 1;
        ISDKContact* contact = makers.contact ? makers.contact(this, n) : nullptr;
        m_contacts.emplace_back(contact ? contact : new CPlainContact(this, n));
    }
    if (record)
        record->RefreshItemsFrom(kKindContact, static_cast<int>(m_contacts.size()));

    const LONG relays = CountOf<TNX::IRelays>(u"CDevice::CreateDeviceIO HRESULT(get_Relays)",
                                              [&](TNX::IRelays** p) { return proxy->get_Relays(p); });
    for (LONG i = 0; i < relays; ++i) {
        const int n = static_cast<int>(i) + 1;
        ISDKRelay* relay = makers.relay ? makers.relay(this, n) : nullptr;
        m_relays.emplace_back(relay ? relay : new CPlainRelay(this, n));
    }
    if (record)
        record->RefreshItemsFrom(kKindRelay, static_cast<int>(m_relays.size()));
}

// Pointers handed out by GetVideoInput, GetVideoOutput, GetContact and GetRelay are dead after
// this.
void CDevice::DestroyDeviceIO()
{
    m_videoInputs.clear();
    m_videoOutputs.clear();
    m_contacts.clear();
    m_relays.clear();
}

void CDevice::OnDisconnected()
{
    // Events are cut off first, so that none finds the items or the adapter half gone. The sink
    // has no source when it was not advised, as for a file.
    if (m_sink.Source())
        m_sink.Unadvise();
    // Runs even without an adapter, and before the adapter goes, since items such as CTNXSwitch
    // hold SDK objects obtained through its proxy.
    DestroyDeviceIO();
    if (!m_pAdapter)
        return;
    // A file ends quietly: it adds no comment text and sends no notice to the database managers.
    if (m_bFileConnection) {
        if (ISDKMediaDatabase* database = m_pAdapter->GetMediaDatabase())
            database->DetachObserver(this);
        m_pObservedDatabase = nullptr;
        m_pAdapter.reset();
        return;
    }
    const QString text =
        SdkTextFormat(IDS_DISCONNECTING, u"Disconnecting %s %s", GetDeviceTypeName(GetType()), GetPath());
    ISDKFacade* facade = FindFacade();
    if (facade && facade->GetCommentator())
        facade->GetCommentator()->AddComment(kCommentKeyDisconnecting, text, false);
    if (ISDKMediaDatabase* database = m_pAdapter->GetMediaDatabase()) {
        // This object stops listening first; the managers are then told while the adapter still
        // exists, so the database pointer they receive is valid during the call.
        database->DetachObserver(this);
        if (facade)
            for (int kind : {2, 1})
                if (IMediaDatabaseManager* manager = facade->GetMediaDatabaseManager(kind))
                    manager->FireDatabasesChanged(database);
    }
    m_pObservedDatabase = nullptr;
    m_pAdapter.reset();
}

ISDKMediaDatabase* CDevice::GetMediaDatabase()
{
    // A device with a parent uses the parent's database, and gets null when the manager does not
    // have that parent; its own adapter is not consulted. Intermediate devices keep to their own
    // adapter although they have a parent.
    if (HasParent() && !devicefamily::IsIntermediateDevice(GetType())) {
        IDeviceManager* manager = FindDeviceManager();
        const QString parent = m_rSetup.GetManagingDeviceKey();
        ISDKDeviceProxy* device = manager && !parent.isEmpty() ? manager->FindDevice(parent) : nullptr;
        return device && device != this ? device->GetMediaDatabase() : nullptr;
    }
    return m_pAdapter ? m_pAdapter->GetMediaDatabase() : nullptr;
}

ISDKVideoInput* CDevice::GetVideoInput(int number)
{
    return Numbered(m_videoInputs, number);
}

ISDKVideoOutput* CDevice::GetVideoOutput(int number)
{
    return Numbered(m_videoOutputs, number);
}

ISDKContact* CDevice::GetContact(int number)
{
    return Numbered(m_contacts, number);
}

ISDKRelay* CDevice::GetRelay(int number)
{
    return Numbered(m_relays, number);
}

std::vector<ISDKVideoOutput*> CDevice::GetVideoOutputs() const
{
    std::vector<ISDKVideoOutput*> out;
    for (const auto& output : m_videoOutputs)
        out.push_back(output.get());
    return out;
}

// Tells whether an adapter exists, not what m_nState says: it is true while tracks are searched
// and after a loss. Each call without an adapter writes a trace line.
bool CDevice::IsConnected() const
{
    if (!m_pAdapter)
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_INFO, u"CDevice::IsConnected",
                        u"Requesting proxy while not connected");
    return m_pAdapter != nullptr;
}

bool CDevice::IsConnectedOrConnecting() const
{
    return m_nState == 0 || m_nState == TNX::creInitialized || m_nState == kDeviceConnecting;
}

COleDateTime CDevice::GetDeviceTime()
{
    // Without an adapter this is the local computer's clock, and the caller cannot tell the two
    // apart.
    return m_pAdapter ? m_pAdapter->GetDeviceTime() : COleDateTime::GetCurrentTime();
}

int CDevice::GetFirstCameraOffset()
{
    return m_pAdapter ? m_pAdapter->GetFirstCameraOffset() : 0;
}

int CDevice::GetUserIndex()
{
    return m_pAdapter ? m_pAdapter->GetUserIndex() : -1;
}

QString CDevice::GetUserName(int index)
{
    return m_pAdapter ? m_pAdapter->GetUserName(index) : QString();
}

// The pointer returned carries a reference that the caller must take over, as the callers here do
// with Attach. The reference that comes with GetIUnknown is held by unknown and released on
// return. No device, no connection or an object without the interface gives null.
TNX::IDeviceProxy* QuerySdkDeviceProxy(ISDKDeviceProxy* device)
{
    CComPtr<IUnknown> unknown;
    if (device)
        unknown.Attach(device->GetIUnknown());
    TNX::IDeviceProxy* proxy = nullptr;
    if (unknown && FAILED(unknown->QueryInterface(&proxy)))
        proxy = nullptr;
    return proxy;
}

IUnknown* CDevice::GetIUnknown()
{
    return m_pAdapter ? m_pAdapter->GetIUnknown() : nullptr;
}

QString CDevice::GetVideoInputName(int number) const
{
    // The input objects also answer after a loss, since they are kept then. Otherwise the model's
    // stored name is used, and without a record the address and number, so camera 3 reads as the
    // address followed by /3.
    if ((m_nState == TNX::creInitialized || m_nState == TNX::creConnectionLost) && number >= 1 &&
        number <= static_cast<int>(m_videoInputs.size())) {
        const auto& input = m_videoInputs[number - 1];
        return input ? input->GetName() : QString();
    }
    if (CSystemDevice* record = Record())
        return record->GetItemName(kKindVideoInput, number);
    return QStringLiteral("%1/%2").arg(GetAddress()).arg(number);
}

// The input returned carries the SDK's reference, which the caller must release. The audio flag
// read in OnInitialized is tested first, so a device without audio is not asked for its
// collection.
TNX::IAudioInput* CDevice::GetAudioInput(int number)
{
    if (!m_bAudio)
        return nullptr;
    CComPtr<TNX::IDeviceProxy> proxy;
    proxy.Attach(QuerySdkDeviceProxy(this));
    if (!proxy)
        return nullptr;
    CComPtr<TNX::IAudioInputs> inputs;
    if (FAILED(VT_SDK_CALL(u"CDevice::GetAudioInput", proxy->get_AudioInputs(&inputs.p))) || !inputs)
        return nullptr;
    CComVariant index(LONG{number});
    TNX::IAudioInput* input = nullptr;
    if (FAILED(VT_SDK_CALL(u"CDevice::GetAudioInput", inputs->get_Item(index, &input))))
        return nullptr;
    return input;
}

void CDevice::AcknowledgeAlarms()
{
    CComPtr<TNX::IDeviceProxy> proxy;
    proxy.Attach(QuerySdkDeviceProxy(this));
    if (proxy)
        VT_SDK_CALL(u"CDevice::AcknowledgeAlarms", proxy->AcknowledgeAlarm());
}

bool CDevice::HasMotion() const
{
    return std::any_of(m_videoInputs.begin(), m_videoInputs.end(),
                       [](const auto& i) { return i && i->GetIsConnected() && i->GetMotion(); });
}

bool CDevice::HasVideoLoss() const
{
    return std::any_of(m_videoInputs.begin(), m_videoInputs.end(),
                       [](const auto& i) { return i && i->GetIsConnected() && i->GetVideoLoss(); });
}

void CDevice::LogArchive(COleDateTime& start, COleDateTime& end, int stream)
{
    if (m_pAdapter)
        m_pAdapter->LogArchive(start, end, stream);
}

void CDevice::LogService(const QString& text)
{
    if (m_pAdapter)
        m_pAdapter->LogService(text);
}

void CDevice::NotifyTranscoderSessions(int value)
{
    ForEachObserver([&](ISDKDeviceProxyEvents* o) { o->OnTranscoderSessionsChanged(this, value); });
}

void CDevice::OnTracksKnown(ISDKMediaDatabase* database)
{
    // Four things must hold: a database is given, it is the one this device uses, its tracks are
    // known and the device is still connecting. The last test makes a repeated notice, or one
    // after a failure, do nothing.
    if (!database || database != GetMediaDatabase() || !database->AreTracksKnown() || m_nState != kDeviceConnecting)
        return;
    // A connection lost while the tracks were searched is not made initialised.
    if (m_nWaitingState == TNX::creConnectionLost)
        SetConnectionResult(TNX::creConnectionLost);
    else
        SetInitialised();
}

void CDevice::ConnectionStateChanged(IUnknown* source, int state)
{
    // On a first connection this builds the adapter, and state may turn into
    // creIncompatibleDevice. After a loss it builds nothing, and SetConnectionResult below
    // restores the initialised state.
    if (state == TNX::creInitialized) {
        CComPtr<TNX::IDeviceProxy> proxy;
        if (source)
            source->QueryInterface(&proxy.p);
        if (proxy)
            state = OnInitialized(proxy);
    }
    // Without an adapter there is no connection to change: OnInitialized found no family and has
    // cleaned up, or nothing was connected.
    if (!m_pAdapter)
        return;
    ISDKMediaDatabase* database = GetMediaDatabase();
    if (database && !database->AreTracksKnown() && m_nState == kDeviceConnecting) {
        // Still searching for tracks: a failure ends the connection now, a loss is kept for the
        // end of the search.
        if (state >= 0 && state <= 6)
            SetConnectionResult(state);
        else if (state == TNX::creConnectionLost)
            m_nWaitingState = state;
        return;
    }
    SetConnectionResult(state);
}

void CDevice::DeviceEventReceived(IUnknown* eventObject)
{
    CComPtr<TNX::IEvent> event;
    if (eventObject)
        eventObject->QueryInterface(&event.p);
    // The zeros stay when the object is no IEvent; type 0 then falls to the default case, which
    // traces it and tells no observer.
    LONG type = 0, number = 0, stateValue = 0, alarm = 0;
    if (event) {
        VT_SDK_CALL(u"CDevice::DeviceEventReceived", event->get_Type(&type));
        VT_SDK_CALL(u"CDevice::DeviceEventReceived", event->get_NValue(&number));
        VT_SDK_CALL(u"CDevice::DeviceEventReceived", event->get_State(&stateValue));
        VT_SDK_CALL(u"CDevice::DeviceEventReceived", event->get_Alarm(&alarm));
    }
    const bool state = stateValue != 0;
    // An event for number 4 concerns item 5 on a recorder and item 4 elsewhere.
    int n = static_cast<int>(number);
    if (devicefamily::IsTavikRecorder(GetType()))
        ++n; // recorders number their items from 0
    ISDKVideoInput* input = GetVideoInput(n);
    // Set apart from the switch, so the alarm state takes effect whatever type the event has, even
    // one that the default case then turns away.
    if (alarm != 0 && input)
        input->SetAlarm(state);
    int kind = -1;
    switch (type) {
    case 1:
        if (input)
            input->SetExtraStateB(state);
        kind = 1;
        break;
    case 2:
        kind = 2;
        break;
    case 4:
        if (input)
            input->SetMotion(state);
        kind = 4;
        break;
    case 5:
        kind = 5;
        break;
    case 8:
        if (input)
            input->SetVideoLoss(state);
        kind = 8;
        break;
    // These three types reach the observers as one kind, 0; the other accepted types keep their
    // own number as the kind.
    case 20:
    case 21:
    case 22:
        kind = 0;
        break;
    case 23:
        kind = 23;
        break;
    default:
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CDevice::DeviceEventReceived",
                        u"unknown device event received (%d)", static_cast<int>(type));
        return;
    }
    // Observers are told after the input's own state is set, so GetMotion or GetVideoLoss called
    // from the notice agrees with the event.
    ForEachObserver([&](ISDKDeviceProxyEvents* o) { o->OnDeviceEvent(this, kind, state, n); });
}

void CDevice::AlarmStateChanged(int alarmState)
{
    // States other than these three leave m_bAlarm as it was, but the observers are called all the
    // same.
    if (alarmState == TNX::aseNoAlarm)
        m_bAlarm = false;
    else if (alarmState == TNX::aseAlarm || alarmState == TNX::aseUnacknowledgedAlarm)
        m_bAlarm = true;
    ForEachObserver([&](ISDKDeviceProxyEvents* o) { o->OnAlarmStateChanged(this, m_bAlarm, 0, QString()); });
}

HRESULT CDevice::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using D = TNX::_IDeviceProxyEvents::Dispid;
    auto source = [&]() -> IUnknown* {
        // A first argument that is not VT_DISPATCH gives null; ConnectionStateChanged then has no
        // proxy to initialise with.
        return !args.empty() && args[0].vt == VT_DISPATCH ? static_cast<IUnknown*>(args[0].pdispVal) : nullptr;
    };
    switch (id) {
    case D::ConnectionStateChanged:
        ConnectionStateChanged(source(), DispatchArgLong(args, 1, TNX::creConnectionFailure));
        return S_OK;
    case D::DeviceEventReceived: {
        CComPtr<IDispatch> event = DispatchArgObject<IDispatch>(args, 1);
        DeviceEventReceived(event);
        return S_OK;
    }
    // Accepted without action, so the SDK gets S_OK and not the unknown-member answer.
    case D::ConfigurationChanged:
        return S_OK;
    case D::AlarmStateChanged:
        AlarmStateChanged(DispatchArgLong(args, 1, TNX::aseNoAlarm));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}
