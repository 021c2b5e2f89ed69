/*
 * Wraps one SDK video input: its name and system item, its reported state, and camera control with
 * the user rights for it. The constructor fetches the SDK input and its controller, connects two
 * event sinks and seeds the state flags; it stops early when there is no SDK input. Events enter
 * through the sinks, must come from the input's own SDK object, update the flags and go on to the
 * observers. For some devices a detached worker asks for the port functions, and a thread hook
 * brings the answer back to the input's thread, where the permission checks use it.
 */
#include "sdkaccess/videoinput.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/threadhook.h"
#include "common/trace.h"
#include "model/device.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "outside/vorpp4/vorpclient.h"
#include "platform/win32/message.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"

namespace {

// Process-wide choice of how port functions are asked for. The mutex covers both values, so a
// reader gets a function and the time-out that was set with it. An empty query stands for
// QueryPortFunctionsByRemoteControl.
struct QuerySettings {
    std::mutex mutex;
    PortFunctionQuery query;
    int timeoutMs = 3000;
};

// A function-local static is built on first use, and the language makes that safe even if two
// threads arrive together.
QuerySettings& Settings()
{
    static QuerySettings settings;
    return settings;
}

// Null both when there is no user setup and when the setup has no current user; UserMay treats the
// two alike.
IUser* CurrentUser()
{
    IUserSetup* setup = GetExistingUserSetup();
    return setup ? setup->GetCurrentUser() : nullptr;
}

} // namespace

// The default query, run on the worker thread, so it touches nothing of the input object. An empty
// vector means the device replied without a whole value, nullopt that the request failed;
// ApplyPortFunctions sets the ports to 0 in both cases.
std::optional<std::vector<std::uint32_t>> QueryPortFunctionsByRemoteControl(const QString& liveUrl, int input,
                                                                            int timeoutMs)
{
    try {
        vorpplus::VorpClient client(liveUrl.toUtf8().toStdString(), 0, 0);
        vorpplus::VorpOutputStream request;
        request.writeUInt32(0);
        // Our transport has no address field of its own: the input the request is meant for
        // follows the argument.
        request.writeUInt32(static_cast<std::uint16_t>(input));
        vorpplus::VorpInputStream reply;
        client.sendRequestSync(timeoutMs, kPortFunctionRequest, request, reply);
        std::vector<std::uint32_t> functions;
        try {
            // The reply carries no count that is read here, so the loop runs until the stream
            // throws. A payload of 10 bytes gives two values, and the last two bytes are dropped.
            for (;;)
                functions.push_back(reply.readUInt32());
        } catch (const vorpplus::Exception&) {
            // the end of the payload: a value of each whole four bytes
        }
        return functions;
    } catch (const vorpplus::Exception& e) {
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_INFO, u"CTNXVideoInput::QueryPortFunctions",
                        u"no port functions for input %d: %s", input, QString::fromUtf8(e.getMessage()));
        return std::nullopt;
    }
}

// Affects later queries only: QueryPortFunctions copies both values before it starts its worker.
// Passing an empty query brings the default back.
void SetPortFunctionQuery(PortFunctionQuery query, int timeoutMs)
{
    QuerySettings& settings = Settings();
    std::lock_guard lock(settings.mutex);
    settings.query = std::move(query);
    settings.timeoutMs = timeoutMs;
}

// Both event interfaces fire dispatch id 1: one handler per sink tells them apart.
class CTNXVideoInput::Sink final : private IDispatchEventHandler {
public:
    // The members are initialised in declaration order, so m_owner and m_state are set before
    // m_sink is given this object as its handler.
    Sink(CTNXVideoInput* owner, REFIID events, bool state) : m_owner(owner), m_state(state), m_sink(this, events) {}
    HRESULT Advise(IUnknown* source) { return m_sink.Advise(source); }
    // Does nothing while the sink holds no source.
    void Unadvise()
    {
        if (m_sink.Source())
            m_sink.Unadvise();
    }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        if (id != 1)
            return DISP_E_MEMBERNOTFOUND;
        // Both events carry their source first. The state event follows it with one bit mask, the
        // signal event with three flags in the order signal, motion, alarm.
        CComPtr<IUnknown> source = DispatchArgObject<IUnknown>(args, 0);
        if (m_state)
            m_owner->OnVideoInputStateChanged(source, DispatchArgLong(args, 1));
        else
            m_owner->OnSignalStateChanged(source, DispatchArgLong(args, 1) != 0, DispatchArgLong(args, 2) != 0,
                                          DispatchArgLong(args, 3) != 0);
        return S_OK;
    }

    CTNXVideoInput* m_owner;
    bool m_state;
    CDispatchSink m_sink;
};

// What the worker of the port-function query shares with the input: the answer and the hook
// that brings it to the input's thread. The input cuts the hook off when it goes; a worker
// still asking then finds no one to tell.
struct CTNXVideoInput::Query {
    std::mutex mutex;
    // Guarded by the mutex, and null once the input has taken it back. The worker posts only while
    // it is set, and does so under the lock, so the hook cannot be released in the middle of a
    // post.
    AnswerHook* hook = nullptr;
    std::optional<std::vector<std::uint32_t>> answer;
};

// Lives on the input's thread. m_owner has no lock, so CutOff and the handling of the message must
// both happen on that thread, which means the input has to be destroyed there too.
class CTNXVideoInput::AnswerHook final : public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()
public:
    explicit AnswerHook(CTNXVideoInput* owner) : m_owner(owner) {}
    void CutOff() { m_owner = nullptr; }
    static UINT Message()
    {
        // Windows returns the same number for the same string throughout the session and keeps it
        // apart from other registered messages, so registering once is enough.
        static const UINT message = RegisterWindowMessage(u"VantrelPortFunctionsAnswer");
        return message;
    }

private:
    void OnAnswer(WPARAM, LPARAM, LRESULT*)
    {
        if (m_owner)
            m_owner->OnPortFunctionsAnswered();
    }
    CTNXVideoInput* m_owner;
};

BEGIN_THREAD_HOOK_MAP(CTNXVideoInput::AnswerHook, CThreadHook)
ON_THREAD_HOOK_MESSAGE(CTNXVideoInput::AnswerHook::Message(), OnAnswer)
END_THREAD_HOOK_MAP()

CTNXVideoInput::CTNXVideoInput(ISDKDeviceProxy* device, int number, ISystem* system)
    : m_pDevice(device), m_pSystem(system), m_nInput(number)
{
    m_pModelDevice = device ? device->GetDevice() : nullptr;

    CComPtr<IUnknown> unknown;
    // GetIUnknown hands over a reference, so it is attached without adding another; assigning it
    // would leak one.
    unknown.Attach(device ? device->GetIUnknown() : nullptr);
    CComPtr<TNX::IDeviceProxy> proxy;
    if (unknown)
        VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", unknown->QueryInterface(&proxy.p));
    if (proxy) {
        CComPtr<TNX::IVideoInputs> inputs;
        if (SUCCEEDED(VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", proxy->get_VideoInputs(&inputs.p))) && inputs) {
            CComVariant index(static_cast<short>(number));
            VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", inputs->get_Item(index, &m_pIVideoInput.p));
        }
    }
    // Without the SDK input there is nothing to control, observe or name. The flags keep their
    // initial values, and the methods below check their pointers for this case.
    if (!m_pIVideoInput)
        return;

    const HRESULT hr = m_pIVideoInput->get_CameraController(&m_pICameraController.p);
    // A camera without a controller is no failure.
    if (hr != E_NOTIMPL)
        SdkSucceeded(u"CTNXVideoInput::CTNXVideoInput HRESULT(get_CameraController)", hr);
    if (FAILED(hr))
        m_pICameraController.Release();
    // A controller of the first generation only is no failure either.
    if (m_pICameraController)
        m_pICameraController->QueryInterface(&m_pICameraController2.p);

    // Has to follow the fetching of the controller, because a stored model is sent to it at once.
    InitController();

    const QString path = m_pModelDevice ? m_pModelDevice->GetPath() : (device ? device->GetPath() : QString());
    CVisibleItem* entry = m_pSystem ? m_pSystem->FindItem(kItemVideoInput, path, number) : nullptr;
    // An input unknown to the system is observed like an enabled one; only an entry that exists
    // and is disabled gets no sinks, and so no events.
    if (!entry || entry->IsEnabled()) {
        m_pSignalSink = std::make_unique<Sink>(this, vt::uuidof<TNX::_IVideoInputEvents>(), false);
        m_pStateSink = std::make_unique<Sink>(this, vt::uuidof<TNX::_IVideoInputStateEvents>(), true);
        VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", m_pSignalSink->Advise(m_pIVideoInput));
        VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", m_pStateSink->Advise(m_pIVideoInput));
    }

    CComBSTR name;
    VT_SDK_CALL(u"CTNXVideoInput::CTNXVideoInput", m_pIVideoInput->get_Name(&name));
    // A failed name query leaves the string null, and the name is then built from path and number:
    // path "dev" and input 3 give "dev/3". An empty name that the SDK did return is kept.
    m_strName = name.m_str ? name.ToQString() : QStringLiteral("%1/%2").arg(path).arg(number);

    // Keeps the device record and the system item on the same name. The item is written only when
    // its name differs.
    auto storeName = [&](CVisibleItem* item) {
        if (CSystemDevice* record = Record())
            record->SetItemName(kKindVideoInput, number, m_strName);
        if (item && item->GetName() != m_strName)
            item->SetName(m_strName);
    };
    if (entry) {
        storeName(entry);
    } else if (m_pSystem && m_pModelDevice && !devicefamily::IsType251(m_pModelDevice->GetTypeCode())) {
        if (CVisibleItem* added = m_pSystem->AddVideoInput(m_pModelDevice, number, m_strName, true, CurrentUser(), -1))
            storeName(added);
    }

    // The start values are the quiet state: if a query fails, the input counts as having a signal,
    // no motion and no alarm. The flags set from them are what the first signal event is compared
    // with.
    VARIANT_BOOL alarm = VARIANT_FALSE, signal = VARIANT_TRUE, motion = VARIANT_FALSE;
    VT_SDK_OK(u"CTNXVideoInput::CTNXVideoInput", m_pIVideoInput->GetAlarmState(&alarm));
    VT_SDK_OK(u"CTNXVideoInput::CTNXVideoInput", m_pIVideoInput->GetSignalState(&signal));
    VT_SDK_OK(u"CTNXVideoInput::CTNXVideoInput", m_pIVideoInput->GetMotionState(&motion));
    m_bAlarm = alarm != VARIANT_FALSE;
    m_bVideoLoss = signal == VARIANT_FALSE;
    m_bMotion = motion != VARIANT_FALSE;

    const int type = device ? device->GetType() : 0;
    if (devicefamily::IsKelta(type))
        QueryPortFunctions();
    // These devices have two ports with function 0 and are not asked.
    if (devicefamily::IsTavikE(type)) {
        m_nPortCount = 2;
        m_portFunctions[1] = 0;
        m_portFunctions[2] = 0;
    }
}

// The hook goes first, so that no answer can reach a half-destroyed input. The sinks are
// disconnected before the SDK input they listen to is released.
CTNXVideoInput::~CTNXVideoInput()
{
    // m_pQuery is set exactly as long as the hook has not been taken back, so the hook needs no
    // null check below. The lock is brief: the worker runs the query itself without holding it.
    if (m_pQuery) {
        AnswerHook* hook = nullptr;
        {
            std::lock_guard lock(m_pQuery->mutex);
            std::swap(hook, m_pQuery->hook);
        }
        hook->CutOff(); // an answer already posted finds no one
        hook->Release();
    }
    m_pICameraController2.Release();
    m_pICameraController.Release();
    if (m_pSignalSink)
        m_pSignalSink->Unadvise();
    if (m_pStateSink)
        m_pStateSink->Unadvise();
    m_pIVideoInput.Release();
}

// Null when there is no model device or when it is not a CSystemDevice; callers must check.
CSystemDevice* CTNXVideoInput::Record() const
{
    return dynamic_cast<CSystemDevice*>(m_pModelDevice);
}

// The key for user rights and settings. The model device's path takes precedence over the proxy's,
// as in the constructor.
CDeviceItem CTNXVideoInput::Item() const
{
    const QString path = m_pModelDevice ? m_pModelDevice->GetPath() : (m_pDevice ? m_pDevice->GetPath() : QString());
    return CDeviceItem(path, static_cast<ULONG>(m_nInput), 0);
}

// Null and repeated observers are ignored, so each is told once per event. The pointers are not
// owned: an observer must detach before it is destroyed.
void CTNXVideoInput::AttachObserver(ISDKVideoInputEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CTNXVideoInput::DetachObserver(ISDKVideoInputEvents* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// A controller model stored for this input wins and is sent to the camera. Otherwise, a
// controllable camera whose device has a suitable parent gets the Zemtra model stored for the
// inputs of that device.
void CTNXVideoInput::InitController()
{
    if (!m_pICameraController)
        return;
    CSystemDevice* record = Record();
    // One branch of the conditional is a temporary, so the result is a copy whose life the
    // reference extends. The writes to the record's map further down do not change it.
    const auto& controllers =
        m_pModelDevice ? m_pModelDevice->Links().controllers : std::map<int, std::pair<QString, QString>>{};
    const auto stored = controllers.find(m_nInput);
    if (stored != controllers.end() && !stored->second.first.isEmpty()) {
        SetController(stored->second.first, stored->second.second);
        return;
    }
    VARIANT_BOOL controllable = VARIANT_FALSE;
    if (FAILED(
            VT_SDK_CALL(u"CTNXVideoInput::InitController", m_pICameraController->get_IsControllable(&controllable))) ||
        controllable != VARIANT_TRUE || !record)
        return;
    const IDevice* parent = record->GetParent();
    if (!parent || !(devicefamily::IsIntermediateDevice(parent->GetTypeCode()) ||
                     parent->GetAddressRecord().m_strScheme == u"quarm"))
        return;
    // The stored model takes effect when the inputs are next made.
    for (int n = 1; n <= record->GetItemCount(kKindVideoInput); ++n)
        record->Links().controllers[n] = {QString::fromUtf16(kZemtraModel), QString()};
}

void CTNXVideoInput::SetController(const QString& csModel, const QString& csConfig, int)
{
    if (csModel.isEmpty())
        return;
    if (m_pICameraController) {
        CComBSTR model(csModel), config(csConfig);
        VT_SDK_CALL(u"CTNXVideoInput::SetController", m_pICameraController->SetController(model, config, 1));
    }
    // Makes Aux, SetPreposition and ActivatePreset use the first-generation controller even where
    // the second is present. It follows the model name in any letter case: "Pelco-D" sets it, and
    // a later model without the word clears it.
    m_bPelco = csModel.toLower().contains(u"pelco");
}

// Gives the ports function 0 first, so PortFunction has an answer while the query runs, then
// starts the worker. Without a device record there is no URL to ask, and the zeros stay.
void CTNXVideoInput::QueryPortFunctions()
{
    m_nPortCount = 2;
    const int type = m_pModelDevice ? m_pModelDevice->GetTypeCode() : (m_pDevice ? m_pDevice->GetType() : 0);
    if (type == 85 || type == 6 || type == 39) {
        m_portFunctions[2] = 0;
        return;
    }
    m_portFunctions[1] = 0;
    m_portFunctions[2] = 0;
    CSystemDevice* record = Record();
    if (!record)
        return;

    PortFunctionQuery query;
    int timeoutMs = 3000;
    {
        // Copied out under the lock, so the query then runs without it and a change of the
        // settings cannot disturb it.
        QuerySettings& settings = Settings();
        std::lock_guard lock(settings.mutex);
        query = settings.query ? settings.query : PortFunctionQuery(&QueryPortFunctionsByRemoteControl);
        timeoutMs = settings.timeoutMs;
    }
    auto shared = std::make_shared<Query>();
    shared->hook = new AnswerHook(this);
    m_pQuery = shared;
    m_queryDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Detached: the input must not wait for an encoder that does not answer, neither here nor
    // when it goes; the worker keeps only its own copies and the shared state.
    std::thread([shared, query = std::move(query), url = record->GetLiveUrl(), input = m_nInput, timeoutMs] {
        std::optional<std::vector<std::uint32_t>> answer = query(url, input, timeoutMs);
        std::lock_guard lock(shared->mutex);
        // Stored before the message is posted, so the answer is in place when the hook's handler
        // looks for it.
        shared->answer = std::move(answer);
        if (shared->hook)
            shared->hook->PostHookMessage(AnswerHook::Message(), 0, 0);
    }).detach();
}

// Turns false at the deadline even if the worker is still busy; m_pQuery itself stays until the
// answer or the destructor.
bool CTNXVideoInput::IsQueryingPortFunctions() const
{
    return m_pQuery && std::chrono::steady_clock::now() <= m_queryDeadline;
}

void CTNXVideoInput::OnPortFunctionsAnswered()
{
    if (!m_pQuery)
        return;
    // An answer after the time-out is dropped: the ports keep function 0 for good.
    const bool inTime = IsQueryingPortFunctions();
    std::optional<std::vector<std::uint32_t>> answer;
    AnswerHook* hook = nullptr;
    {
        std::lock_guard lock(m_pQuery->mutex);
        answer = std::move(m_pQuery->answer);
        std::swap(hook, m_pQuery->hook);
    }
    m_pQuery.reset();
    hook->CutOff();
    hook->Release();
    if (inTime)
        ApplyPortFunctions(answer);
}

// Ports are numbered from 1, the answer from 0. With two ports, an answer of one value sets port 1
// and zeroes port 2; three values set ports 1 to 3 and leave m_nPortCount at 2; no answer zeroes
// both.
void CTNXVideoInput::ApplyPortFunctions(const std::optional<std::vector<std::uint32_t>>& functions)
{
    const int k = functions ? static_cast<int>(functions->size()) : 0;
    for (int port = 1; port <= k; ++port) {
        const std::uint32_t function = (*functions)[static_cast<std::size_t>(port - 1)];
        m_portFunctions[port] = function;
        // One port with this function is enough to switch the controller model, and from then on
        // GetIsControllable decides port by port.
        if (function == kZemtraPortFunction) {
            SetController(QString::fromUtf16(kZemtraModel), QString());
            m_bZemtra = true;
        }
    }
    for (int port = k + 1; port <= m_nPortCount; ++port)
        m_portFunctions[port] = 0;
}

// A port without an entry reads as function 0, just like one the device gave no function for.
int CTNXVideoInput::PortFunction(int port) const
{
    const auto it = m_portFunctions.find(port);
    return it == m_portFunctions.end() ? 0 : static_cast<int>(it->second);
}

// The camera must say it is controllable, the input be connected and its value be 0; a failed SDK
// call counts as not controllable. After that the order matters: certain device types and a stored
// controller model are accepted for any port before the Zemtra port test is reached.
bool CTNXVideoInput::GetIsControllable(int port)
{
    if (!m_pICameraController)
        return false;
    VARIANT_BOOL controllable = VARIANT_FALSE;
    if (FAILED(
            VT_SDK_CALL(u"CTNXVideoInput::GetIsControllable", m_pICameraController->get_IsControllable(&controllable))))
        controllable = VARIANT_FALSE;
    if (!GetIsConnected() || GetInputValue() != 0 || controllable != VARIANT_TRUE)
        return false;
    const int type = GetDeviceType();
    if (devicefamily::IsFenwo(type) || (type >= 0x600 && type <= 0x605))
        return true;
    if (m_pModelDevice) {
        const auto& controllers = m_pModelDevice->Links().controllers;
        const auto stored = controllers.find(m_nInput);
        if (stored != controllers.end() && !stored->second.first.isEmpty())
            return true;
    }
    // Port 0 stands for the default port here.
    if (m_bZemtra)
        return IsZemtraPort(port == 0 ? GetDefaultPort() : port);
    return true;
}

// Any right other than kRightPosition is checked as the control right. Without a current user
// there are no user rights to apply, and the answer is yes.
bool CTNXVideoInput::UserMay(int right) const
{
    const IUser* user = CurrentUser();
    if (!user)
        return true;
    return right == kRightPosition ? user->CanPositionVideoInput(Item()) : user->CanControlVideoInput(Item());
}

// A port with the Zemtra function is refused here even if controllable; GetIsPositionAllowed lets
// it through.
bool CTNXVideoInput::GetIsPtzControlAllowed(int port)
{
    if (!GetIsControllable(port) || PortFunction(port) == kZemtraPortFunction)
        return false;
    return UserMay(kRightControl);
}

// An ordinary port needs both user rights, since the PTZ check already includes the control right.
// A port with the Zemtra function needs only the position right.
bool CTNXVideoInput::GetIsPositionAllowed(int port)
{
    if (!GetIsPtzControlAllowed(port) && PortFunction(port) != kZemtraPortFunction)
        return false;
    return UserMay(kRightPosition);
}

bool CTNXVideoInput::GetIsControlAllowed(int port)
{
    if (!GetIsControllable(port))
        return false;
    return UserMay(kRightControl);
}

// Connected unless the model says otherwise: a missing model or a missing entry for this input
// counts as connected.
bool CTNXVideoInput::GetIsConnected() const
{
    if (!m_pModelDevice)
        return true;
    const auto& connected = m_pModelDevice->Links().connected;
    const auto it = connected.find(m_nInput);
    return it == connected.end() || it->second;
}

// The caller owns the returned reference and must release it; null when there is no SDK input.
IUnknown* CTNXVideoInput::GetIUnknown()
{
    if (!m_pIVideoInput)
        return nullptr;
    IUnknown* unknown = nullptr;
    if (FAILED(m_pIVideoInput->QueryInterface(&unknown)))
        return nullptr;
    return unknown;
}

// 0 without a device record, which is also the value GetIsControllable requires.
int CTNXVideoInput::GetInputValue() const
{
    const CSystemDevice* record = Record();
    return record ? record->GetVideoInputValue(m_nInput) : 0;
}

int CTNXVideoInput::GetLiveStream() const
{
    const CSystemDevice* record = Record();
    return record ? record->GetLiveStream(m_nInput) : 0;
}

int CTNXVideoInput::GetDeviceType() const
{
    return m_pModelDevice ? m_pModelDevice->GetTypeCode() : (m_pDevice ? m_pDevice->GetType() : 0);
}

IVideoInputSettings* CTNXVideoInput::GetSettings()
{
    IUserProfile* profile = GetUserProfile();
    return profile ? profile->FindVideoInputSettings(Item()) : nullptr;
}

IVideoInputSettings* CTNXVideoInput::GetOrCreateSettings()
{
    IUserProfile* profile = GetUserProfile();
    if (!profile)
        return nullptr;
    return profile->GetVideoInputSettings(Item(), m_pModelDevice ? m_pModelDevice->GetLegacyKey() : QString(), true);
}

// ---- camera commands

void CTNXVideoInput::Aux(std::int16_t auxCommand, bool activate)
{
    if (m_pICameraController2 && !m_bPelco) {
        VT_SDK_CALL(u"CTNXVideoInput::Aux",
                    m_pICameraController2->SendCommand(auxCommand, activate ? TNX::cfcOn : TNX::cfcOff));
        return;
    }
    if (!m_pICameraController)
        return;
    CComPtr<TNX::IAuxCommands> commands;
    if (FAILED(VT_SDK_CALL(u"CTNXVideoInput::Aux", m_pICameraController->get_AuxCommands(&commands.p))) || !commands)
        return;
    CComPtr<TNX::IAuxCommand> command;
    CComVariant index(static_cast<short>(auxCommand));
    if (FAILED(VT_SDK_CALL(u"CTNXVideoInput::Aux", commands->get_Item(index, &command.p))) || !command)
        return;
    VT_SDK_CALL(u"CTNXVideoInput::Aux", command->Activate(activate ? VARIANT_TRUE : VARIANT_FALSE));
}

// Chooses the controller generation as Aux does; ActivatePreset must choose the same way, so that
// a preset is recalled through the interface that stored it.
void CTNXVideoInput::SetPreposition(std::int32_t nPreset)
{
    if (m_pICameraController2 && !m_bPelco)
        VT_SDK_CALL(u"CTNXVideoInput::SetPreposition", m_pICameraController2->SendCommand(nPreset, TNX::cfcSet));
    else if (m_pICameraController)
        VT_SDK_OK(u"CTNXVideoInput::SetPreposition", m_pICameraController->SetPreset(nPreset));
}

void CTNXVideoInput::ActivatePreset(std::int32_t nPreset)
{
    if (m_pICameraController2 && !m_bPelco)
        VT_SDK_CALL(u"CTNXVideoInput::ActivatePreset", m_pICameraController2->SendCommand(nPreset, TNX::cfcShot));
    else if (m_pICameraController)
        VT_SDK_OK(u"CTNXVideoInput::ActivatePreset", m_pICameraController->GotoPreset(nPreset));
}

// Sends every call, so speed and direction can change during a movement. The flag it sets lets
// StopPtz act and makes ExecutePtzCommand ignore further moves until a stop.
void CTNXVideoInput::MovePtz(int pan, int tilt, int zoom)
{
    if (!m_pICameraController)
        return;
    VT_SDK_OK(u"CTNXVideoInput::MovePtz", m_pICameraController->PTZ(pan, tilt, zoom, TNX::ptzNormalized));
    m_bPtzMoving = pan != 0 || tilt != 0 || zoom != 0;
}

void CTNXVideoInput::StopPtz()
{
    if (!m_pICameraController || !m_bPtzMoving)
        return;
    m_bPtzMoving = false;
    VT_SDK_OK(u"CTNXVideoInput::StopPtz", m_pICameraController->PTZ(0, 0, 0, TNX::ptzNormalized));
}

// Commands are single bits, and 0 stops. A combination such as 0x5 matches no case and does
// nothing.
void CTNXVideoInput::ExecutePtzCommand(int command, std::int16_t speed)
{
    if (!m_pICameraController)
        return;
    const LONG s = speed;
    // Only the first move is sent until command 0 clears the flag: 0x1 followed directly by 0x2
    // keeps panning the first way. Focus and iris have flags of their own and can run alongside a
    // movement.
    auto move = [&](LONG pan, LONG tilt, LONG zoom) {
        if (m_bPtzMoving)
            return;
        m_bPtzMoving = true;
        VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->PTZ(pan, tilt, zoom, TNX::ptzNormalized));
    };
    auto focus = [&](LONG v) {
        if (m_bFocusActive)
            return;
        m_bFocusActive = true;
        VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->Focus(v));
    };
    auto iris = [&](LONG v) {
        if (m_bIrisActive)
            return;
        m_bIrisActive = true;
        VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->Iris(v));
    };
    switch (command) {
    case 0:
        // Each function is stopped only if it was started, so a stop for an idle camera sends
        // nothing.
        if (m_bPtzMoving) {
            m_bPtzMoving = false;
            VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->PTZ(0, 0, 0, TNX::ptzNormalized));
        }
        if (m_bIrisActive) {
            m_bIrisActive = false;
            VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->Iris(0));
        }
        if (m_bFocusActive) {
            m_bFocusActive = false;
            VT_SDK_OK(u"CTNXVideoInput::ExecutePtzCommand", m_pICameraController->Focus(0));
        }
        break;
    // The sign does not follow the bit order: the lower bit of a pair is positive for pan and
    // focus, but negative for tilt, zoom and iris.
    case 0x1:
        move(s, 0, 0);
        break;
    case 0x2:
        move(-s, 0, 0);
        break;
    case 0x4:
        move(0, -s, 0);
        break;
    case 0x8:
        move(0, s, 0);
        break;
    case 0x10:
        move(0, 0, -s);
        break;
    case 0x20:
        move(0, 0, s);
        break;
    case 0x40:
        focus(s);
        break;
    case 0x80:
        focus(-s);
        break;
    case 0x100:
        iris(-s);
        break;
    case 0x200:
        iris(s);
        break;
    default:
        break;
    }
}

// ---- events

bool CTNXVideoInput::IsOwnSource(IUnknown* source) const
{
    if (!source || !m_pIVideoInput)
        return false;
    CComPtr<IUnknown> own, other;
    // Identity queries: one that fails leaves its pointer null, which matches no source.
    m_pIVideoInput->QueryInterface(&own.p);
    if (source == own.p)
        return true;
    source->QueryInterface(&other.p);
    return own && own == other;
}

void CTNXVideoInput::OnSignalStateChanged(IUnknown* pEventSource, bool signalState, bool motion, bool alarm)
{
    if (!IsOwnSource(pEventSource))
        return;
    const bool oldMotion = m_bMotion, oldLoss = m_bVideoLoss, oldAlarm = m_bAlarm;
    m_bMotion = motion;
    m_bAlarm = alarm;
    m_bVideoLoss = !signalState;
    m_bExtraA = m_bExtraB = false;
    // Marks what differs from the stored flags: motion starting while an alarm ends, with the
    // signal unchanged, gives 0x110. OnVideoInputStateChanged writes the same flags, so a change
    // it reported first is not marked again here.
    const int mask =
        (oldLoss != m_bVideoLoss ? 0x1 : 0) | (oldMotion != m_bMotion ? 0x10 : 0) | (oldAlarm != m_bAlarm ? 0x100 : 0);
    // An observer may detach (or attach) while it is told; one that went is not told.
    const std::vector<ISDKVideoInputEvents*> observers = m_observers;
    for (ISDKVideoInputEvents* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnInputSignalChanged(this, signalState, motion, alarm, mask);
}

void CTNXVideoInput::OnVideoInputStateChanged(IUnknown* pEventSource, int state)
{
    const int last = m_nLastState;
    m_nLastState = state;
    if (!IsOwnSource(pEventSource))
        return;
    m_bMotion = (state & TNX::visMotion) != 0;
    m_bAlarm = (state & TNX::visAlarmGroup) != 0;
    m_bVideoLoss = (state & TNX::visVideoLoss) != 0;
    m_bExtended = (state & (TNX::visExtendedState1 | TNX::visExtendedState2)) != 0;
    m_bExtraA = m_bExtraB = false;
    const std::vector<ISDKVideoInputEvents*> observers = m_observers;
    // Goes over a copy for the same reason as OnSignalStateChanged. The last two arguments are the
    // bits gained and the bits lost: from 0x3 to 0x6 they are 0x4 and 0x1.
    for (ISDKVideoInputEvents* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnInputStateChanged(this, state, state & ~last, last & ~state);
}

// Either pointer may be null, as the constructor checks both: without a device there is no SDK
// input, without a system setup no item is looked up or added.
ISDKVideoInput* MakeVideoInput(ISDKDeviceProxy* device, int number)
{
    return new CTNXVideoInput(device, number, GetSystemSetup());
}
