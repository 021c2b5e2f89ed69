/*
 * Moves one tile's SDK configuration object between off, initialised and plug-in attached, one
 * asynchronous step at a time. A call from outside stores its wish in a pending member with a flag
 * and, if m_state allows, starts a step. The SDK's report then reaches OnVcaConfigStateChanged,
 * whose handlers weigh the pending members against m_state and start the next step. A change of
 * processor thus runs through detach, report, attach and report. Once a plug-in is attached,
 * OnPluginIsOperational reads its options, puts configuration and display mode, and tells the
 * observers.
 */
#include "sdkvca/vcaconfig.h"

#include <cstdlib>
#include <vector>

#include "common/appfolders.h"
#include "common/trace.h"
#include "outside/walpa2/walpa2.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "tarnix/cameo.h"

namespace vca {

namespace {

// Counts the terminator, so a method name keeps at most 63 UTF-16 units.
constexpr int kSearchMethodNameChars = 64;
// A plug-in folder lists far fewer; the bound only keeps a broken library from looping forever.
constexpr int kMaxSearchMethods = 4096;

// The integer between the tags, when both are there.
bool TaggedNumber(const QString& text, const QString& tag, int* value)
{
    const QString open = u'<' + tag + u'>';
    const QString close = QStringLiteral("</") + tag + u'>';
    // For tag width and text "<width>320</width>", open has 7 characters, from is 0 and to is 10,
    // so the 3 characters from position 7 are parsed and give 320. A missing tag leaves *value
    // untouched.
    const qsizetype from = text.indexOf(open);
    const qsizetype to = from < 0 ? -1 : text.indexOf(close, from + open.size());
    if (from < 0 || to < 0)
        return false;
    bool ok = false;
    *value = text.mid(from + open.size(), to - from - open.size()).trimmed().toInt(&ok);
    return ok;
}

// The configuration interface of data from outside: null when the object has none.
CComPtr<TNX::IVcaConfigData> AsConfigData(IUnknown* data)
{
    CComPtr<TNX::IVcaConfigData> out;
    if (!data)
        return out;
    // E_NOINTERFACE is an expected answer for a foreign object and is not reported; other results
    // go through SdkSucceeded.
    const HRESULT hr = data->QueryInterface(&out.p);
    if (hr != E_NOINTERFACE)
        SdkSucceeded(u"vca::CVcaConfig HRESULT(QueryInterface(IVcaConfigData))", hr);
    return out;
}

// Gives 0 for null data. Callers read 0 as "no processor", which is also what RequestViProc(0)
// asks for.
ULONG IdOf(TNX::IVcaConfigData* data)
{
    ULONG id = 0;
    if (data)
        VT_SDK_CALL(u"vca::CVcaConfig", data->get_ID(&id));
    return id;
}

} // namespace

// Modes outside 1 to 3 turn the display off.
LONG VcaDisplayModeValue(int mode)
{
    switch (mode) {
    case 3:
        return TNX::vdmAll;
    case 1:
        return TNX::vdmRenderMetadata;
    case 2:
        return TNX::vdmConfigure;
    default:
        return TNX::vdmOff;
    }
}

CVcaConfig::CVcaConfig(UINT tile) : m_tile(tile), m_sink(this, vt::uuidof<TNX::_IVcaConfigEvents>())
{
    // The cast gives null when there is no manager or when it does not implement the observer
    // interface; m_pManagerEvents then stays out of the set.
    m_pManagerEvents = dynamic_cast<IVcaConfigEvents*>(CurrentVcaManager());
    if (m_pManagerEvents)
        m_observers.insert(m_pManagerEvents);
}

CVcaConfig::~CVcaConfig()
{
    // The sink is released before Uninitialize, so that no state report reaches an object being
    // destroyed. The manager is taken out of the observers last and still hears OnVcaConfigOff.
    if (m_pConfig) {
        if (m_sink.IsAdvised())
            m_sink.Unadvise();
        VT_SDK_CALL(u"vca::CVcaConfig::~CVcaConfig", m_pConfig->Uninitialize());
        ForEachObserver([&](IVcaConfigEvents* o) { o->OnVcaConfigOff(m_tile); });
    }
    if (m_pManagerEvents)
        m_observers.erase(m_pManagerEvents);
}

template <class F> void CVcaConfig::ForEachObserver(F&& call)
{
    // An observer may attach or detach observers during its call, which would invalidate an
    // iterator over the set. The loop therefore runs over a copy and checks membership again
    // before each call: one removed meanwhile is skipped, one added meanwhile waits for the next
    // notification.
    const std::vector<IVcaConfigEvents*> copy(m_observers.begin(), m_observers.end());
    for (IVcaConfigEvents* o : copy)
        if (m_observers.contains(o))
            call(o);
}

// ---- IVcaConfig

void CVcaConfig::SelectSearchMethod(const QString& name)
{
    for (const auto& [methodName, id] : m_searchMethods)
        if (methodName == name) {
            RequestViProc(id);
            return;
        }
    // An unknown name counts as a request for no processor, so an attached plug-in is detached.
    RequestViProc(0);
}

void CVcaConfig::RequestDefaultPlugin()
{
    m_requestedViProcId = kDefaultViProcId;
    m_bRequestedSet = true;
    switch (m_state) {
    case kOff:
        InitializeVcaConfig();
        break;
    case kInitialised:
        AttachPlugin();
        break;
    // With another processor attached, the request stays flagged during the detach, and the report
    // that ends the detach attaches the default one. If it is already attached, the flag is
    // dropped, or a later detach would take it for an open request.
    case kAttached:
        if (m_viProcId != kDefaultViProcId)
            DetachPlugin();
        else
            m_bRequestedSet = false;
        break;
    default:
        break;
    }
}

void CVcaConfig::RefreshPlugin()
{
    // Asking for no processor: the attached one goes, an initialised object attaches the last
    // request again, a detach without a request forgets the tile object it waits for.
    RequestViProc(0);
}

QString CVcaConfig::GetSearchMethodName() const
{
    for (const auto& [name, id] : m_searchMethods)
        if (id == m_viProcId)
            return name;
    return {};
}

// A control without ICameo is treated like null: the tile is left.
void CVcaConfig::SetCameo(IUnknown* control, bool recorder)
{
    CComPtr<TNX::ICameo> cameo;
    if (control)
        control->QueryInterface(&cameo.p);
    if (!cameo) {
        SetCameoConfig(nullptr, false);
        return;
    }
    CComPtr<IUnknown> object;
    CComPtr<TNX::IVcaConfig> config;
    if (SUCCEEDED(VT_SDK_CALL(u"vca::CVcaConfig::SetCameo", cameo->get_VcaConfig(&object.p))) && object)
        object->QueryInterface(&config.p);
    SetCameoConfig(config, recorder);
}

void CVcaConfig::SetDisplayMode(int mode)
{
    // The mode is kept even when no plug-in is attached; OnPluginIsOperational puts it after each
    // attach. DetachPlugin turns off the SDK's mode but leaves this member, so the choice survives
    // a change of processor.
    m_displayMode = VcaDisplayModeValue(mode);
    m_bDisplayModeSet = true;
    if (m_state == kAttached && m_pConfig)
        VT_SDK_CALL(u"vca::CVcaConfig::SetDisplayMode",
                    m_pConfig->put_DisplayMode(static_cast<TNX::VcaDisplayModesEnum>(m_displayMode)));
}

void CVcaConfig::SetPropertyPanelValue(int value)
{
    // The value is sent while a plug-in becomes operational, so it is accepted only before that
    // point is over.
    if (m_state == kAttached)
        return;
    m_propertyPanelValue = value;
    m_bPropertyPanelValueSet = true;
}

IUnknown* CVcaConfig::GetVcaConfigData()
{
    if (m_state != kAttached || !m_pConfig)
        return nullptr;
    CComPtr<TNX::IVcaConfigData> data;
    if (FAILED(VT_SDK_CALL(u"vca::CVcaConfig::GetVcaConfigData", m_pConfig->get_Configuration(&data.p))))
        return nullptr;
    // Detach passes the reference on without releasing it; the caller must release it.
    return data.Detach();
}

void CVcaConfig::SetVcaConfigData(IUnknown* data)
{
    CComPtr<TNX::IVcaConfigData> config = AsConfigData(data);
    // The request must come before the data is stored, because it may run DetachPlugin, which
    // clears m_pConfigData. The id is first mapped to one the current plug-in lists or converts
    // from; without a match it is 0 and an attached plug-in is detached.
    RequestViProc(FindCompatibleId(IdOf(config)));
    SetPendingConfigData(std::move(config));
}

void CVcaConfig::SetTabPage(const QString& name)
{
    SetOption(u"tabpage", name);
}

// ---- IVcaConfigDataCacheEvents

void CVcaConfig::OnConfigDataChanged(IUnknown* data)
{
    CComPtr<TNX::IVcaConfigData> config = AsConfigData(data);
    // Unlike SetVcaConfigData, this asks for exactly the processor named in the data. The order
    // matters here too: a detach would wipe data stored earlier.
    RequestViProc(IdOf(config));
    SetPendingConfigData(std::move(config));
}

void CVcaConfig::OnConfigDataRequestDone()
{
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnConfigDataRequestDone(m_tile); });
}

// ---- the SDK's events

HRESULT CVcaConfig::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    if (id != TNX::_IVcaConfigEvents::Dispid::StateChanged)
        return DISP_E_MEMBERNOTFOUND;
    OnVcaConfigStateChanged(DispatchArgLong(args, 1, -1));
    return S_OK;
}

void CVcaConfig::OnVcaConfigStateChanged(LONG state)
{
    switch (state) {
    case TNX::vcsOff:
        OnVcaConfigStateOff();
        break;
    case TNX::vcsInitialized:
        OnVcaConfigStateInitialized();
        break;
    case TNX::vcsAttached:
        OnVcaConfigStateAttached();
        break;
    default:
        break;
    }
}

// ---- internal operations

void CVcaConfig::SetCameoConfig(TNX::IVcaConfig* config, bool recorder)
{
    // The new object is only parked here. m_pConfig must stay the old one until it has been wound
    // down, and InitializeVcaConfig then makes the swap. In the states in between, nothing is
    // started and the next state report picks the object up.
    m_pPendingCameo = config;
    m_bPendingCameoSet = true;
    m_bPendingRecorder = recorder;
    switch (m_state) {
    case kOff:
        if (config)
            InitializeVcaConfig();
        break;
    case kInitialised:
        UninitializeVcaConfig();
        break;
    case kAttached:
        DetachPlugin();
        break;
    default:
        break;
    }
}

void CVcaConfig::RequestViProc(ULONG id)
{
    // Zero is not recorded as a request, so m_requestedViProcId keeps the last real processor,
    // which the kInitialised case below attaches again.
    if (id != 0) {
        m_requestedViProcId = id;
        m_bRequestedSet = true;
    }
    switch (m_state) {
    case kAttached:
        if (m_viProcId != id)
            DetachPlugin();
        else
            m_bRequestedSet = false;
        break;
    case kInitialised:
        AttachPlugin();
        break;
    case kDetaching:
        if (!m_bRequestedSet)
            m_bPendingCameoSet = false;
        break;
    case kOff:
        if (id != 0)
            InitializeVcaConfig();
        break;
    default:
        break;
    }
}

void CVcaConfig::SetPendingConfigData(CComPtr<TNX::IVcaConfigData> data)
{
    // In any state but kAttached the data waits here until OnPluginIsOperational calls
    // UpdateConfigData.
    m_pConfigData = std::move(data);
    m_bConfigDataSet = true;
    if (m_state == kAttached)
        UpdateConfigData();
}

ULONG CVcaConfig::FindCompatibleId(ULONG id) const
{
    // Two ids match when they differ in the low 8 bits at most. 0x90001 and 0x90023 give 0x22
    // after the exclusive or, which the mask clears, so they match; 0x90001 and 0x90101 give
    // 0x100, which remains. The listed method's id is returned, not the one passed in.
    for (const auto& [name, methodId] : m_searchMethods)
        if (((methodId ^ id) & ~0xFFu) == 0)
            return methodId;
    return m_convertibleIds.contains(id) ? id : 0;
}

void CVcaConfig::InitializeVcaConfig()
{
    if (m_bPendingCameoSet) {
        m_pConfig = m_pPendingCameo;
        m_bRecorder = m_bPendingRecorder;
        m_bPendingCameoSet = false;
    }
    // Without an object the SDK would never answer: the configuration stays off, keeping what
    // was asked, until a tile object arrives.
    if (!m_pConfig)
        return;
    // The sink is advised before Initialize, so that the reports that follow have somewhere to
    // arrive.
    VT_SDK_CALL(u"vca::CVcaConfig::InitializeVcaConfig", m_sink.Advise(m_pConfig));
    VT_SDK_CALL(u"vca::CVcaConfig::InitializeVcaConfig", m_pConfig->Initialize());
    // m_bFresh makes the first plug-in of this initialisation build the search methods. Remembered
    // configurations do not outlive the initialisation they were read in.
    m_bFresh = true;
    m_remembered.clear();
    m_state = kInitialising;
}

void CVcaConfig::AttachPlugin()
{
    const char* lang = std::getenv("LANG");
    const CComBSTR language(lang ? QString::fromLocal8Bit(lang) : QString());
    // The request is consumed here: clearing its flag means that a flag found set later stands for
    // a newer request.
    m_viProcId = m_requestedViProcId;
    m_bViProcIdSet = m_bRequestedSet;
    m_bRequestedSet = false;
    VT_SDK_CALL(u"vca::CVcaConfig::AttachPlugin",
                m_pConfig ? m_pConfig->AttachPlugin(m_viProcId, 0, 2, language) : E_POINTER);
    SetOption(u"configMode", QStringLiteral("false"));
    SetOption(u"stylepath", GetSdkCoreFolder() + QStringLiteral("kardo_style/style.xml"));
    m_state = kAttaching;
}

void CVcaConfig::DetachPlugin()
{
    if (m_pConfig) {
        CComPtr<TNX::IVcaConfigData> current;
        VT_SDK_OK(u"vca::CVcaConfig::DetachPlugin", m_pConfig->get_Configuration(&current.p));
        // Kept under its own processor id, so that UpdateConfigData can put it back when that
        // processor is attached again.
        if (current)
            m_remembered[IdOf(current)] = current;
        const CComBSTR empty(QString{});
        // Processor id 0 is how the SDK is told to remove the plug-in.
        if (const HRESULT hr = m_pConfig->AttachPlugin(0, 0, 0, empty); FAILED(hr))
            VT_TRACE(TRACE_ERROR, u"vca::CVcaConfig::DetachPlugin",
                     u"DetachPlugin: Failed to detach plugin hr=0x%08X\n", static_cast<unsigned>(hr));
        VT_SDK_CALL(u"vca::CVcaConfig::DetachPlugin", m_pConfig->put_DisplayMode(TNX::vdmOff));
    }
    m_pConfigData = nullptr;
    m_bConfigDataSet = true;
    m_viProcId = 0;
    m_bViProcIdSet = true;
    // When another processor is to follow, panel size, tabs and search methods stay.
    // OnPluginIsOperational builds the search methods just once per initialisation, so a switch
    // must not clear them.
    if (!m_bRequestedSet || m_requestedViProcId == 0)
        ResetDerivedState();
    m_state = kDetaching;
}

void CVcaConfig::UninitializeVcaConfig()
{
    VT_SDK_CALL(u"vca::CVcaConfig::UninitializeVcaConfig", m_pConfig ? m_pConfig->Uninitialize() : E_POINTER);
    ResetDerivedState();
    m_state = kUninitialising;
}

void CVcaConfig::ResetDerivedState()
{
    // All members are emptied before the first observer is called, so an observer that reads any
    // of them back sees the cleared state.
    m_panelWidth = 0;
    m_panelHeight = 0;
    m_tabNames.clear();
    m_searchMethods.clear();
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPropertyPanelSizeChanged(m_tile, 0, 0); });
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnTabNamesChanged(m_tile); });
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnSearchMethodsChanged(m_tile); });
}

void CVcaConfig::OnVcaConfigStateInitialized()
{
    switch (m_state) {
    case kInitialising:
        m_convertibleIds.clear();
        // A waiting tile object goes before a waiting processor, since a plug-in attached to the
        // old object would have to be removed at once. The request flag survives and is served
        // after the new object is initialised.
        if (m_bPendingCameoSet)
            UninitializeVcaConfig();
        else if (!m_bRequestedSet)
            m_state = kInitialised;
        else
            AttachPlugin();
        break;
    case kDetaching:
        // In kDetaching this report means that the plug-in is gone. With nothing waiting the
        // object rests in kInitialised; with only a processor waiting it is attached; with both
        // waiting the old object is uninitialised first and the report of off continues from
        // there.
        if (!m_bRequestedSet && !m_bPendingCameoSet) {
            m_state = kInitialised;
        } else if (!m_bRequestedSet) {
            if (m_pPendingCameo) {
                // The sink must leave the old object before InitializeVcaConfig replaces m_pConfig
                // and advises it on the new one.
                m_sink.Unadvise();
                InitializeVcaConfig();
            } else {
                UninitializeVcaConfig();
            }
        } else if (!m_bPendingCameoSet) {
            AttachPlugin();
        } else {
            UninitializeVcaConfig();
        }
        break;
    default:
        VT_TRACE(TRACE_INFO, u"vca::CVcaConfig", u"OnVcaConfigState_Initialized: Unexpected event in state %d\n",
                 m_state);
        break;
    }
}

void CVcaConfig::OnVcaConfigStateAttached()
{
    switch (m_state) {
    case kAttaching:
        // If the tile object was changed during the attach, the plug-in is detached again without
        // being announced as operational.
        if (m_bPendingCameoSet)
            DetachPlugin();
        else
            OnPluginIsOperational();
        break;
    case kDetaching:
        if (!m_bPendingCameoSet && m_bRequestedSet)
            AttachPlugin();
        else
            UninitializeVcaConfig();
        break;
    default:
        VT_TRACE(TRACE_INFO, u"vca::CVcaConfig", u"OnVcaConfigState_Attached: Unexpected event in state %d\n", m_state);
        break;
    }
}

void CVcaConfig::OnVcaConfigStateOff()
{
    if (m_state == kOff)
        return;
    // The SDK can report off without a detach having been asked for, so the same members are
    // cleared here as in DetachPlugin.
    if (m_state == kAttached) {
        if (m_pConfig)
            VT_SDK_CALL(u"vca::CVcaConfig::OnVcaConfigState_Off", m_pConfig->put_DisplayMode(TNX::vdmOff));
        m_pConfigData = nullptr;
        m_bConfigDataSet = true;
        m_viProcId = 0;
        m_bViProcIdSet = true;
        ResetDerivedState();
    }
    m_sink.Unadvise();
    // m_pPendingCameo keeps the last object after its flag is cleared. An off report in
    // kInitialised therefore initialises that object again even though no new one was given.
    if (m_pPendingCameo && (m_bPendingCameoSet || m_state == kInitialised)) {
        // Initialising starts from off: a second report of "off" finds the state it expects.
        m_state = kOff;
        InitializeVcaConfig();
        return;
    }
    m_bPendingCameoSet = false;
    // m_state changes after the observers are told, so GetState called from OnVcaConfigOff still
    // gives the earlier state.
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnVcaConfigOff(m_tile); });
    m_state = kOff;
}

void CVcaConfig::OnPluginIsOperational()
{
    if (m_bFresh) {
        m_bFresh = false;
        // Without data from a caller, every search method is listed and the plug-in's own
        // configuration becomes the current one.
        if (!m_pConfigData) {
            BuildSearchMethods(kAnyViProcId, m_bRecorder);
            if (m_pConfig)
                VT_SDK_CALL(u"vca::CVcaConfig::OnPluginIsOperational", m_pConfig->get_Configuration(&m_pConfigData.p));
        } else {
            ULONG id = IdOf(m_pConfigData);
            // An id with an empty upper half does not select a processor family, so all methods
            // are asked for: 0x000F0001 shifted gives 0xF and is kept, while 0x00000012 gives 0
            // and becomes kAnyViProcId.
            if ((id >> 16) == 0)
                id = kAnyViProcId;
            BuildSearchMethods(id, m_bRecorder);
            if (const HRESULT hr = m_pConfig ? m_pConfig->put_Configuration(m_pConfigData) : E_POINTER; FAILED(hr))
                VT_TRACE(TRACE_INFO, u"vca::CVcaConfig", u"put_Configuration failed. hr = 0x%08X\n",
                         static_cast<unsigned>(hr));
        }
    }
    // The order counts. UpdateConfigData ends in the preset check, which needs the convertible
    // ids, and both the panel value and the tab names depend on the panel size read here.
    ReadConvertibleIds();
    RetrievePropertyPanelSize();
    // m_state is still kAttaching during this call, so an observer can set the property panel
    // value here and have it applied by the next step, while GetVcaConfigData still gives null.
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPluginOperational(m_tile); });
    ApplyPropertyPanelValue();
    RetrieveTabNames();
    UpdateConfigData();
    if (m_pConfig)
        VT_SDK_CALL(u"vca::CVcaConfig::OnPluginIsOperational",
                    m_pConfig->put_DisplayMode(static_cast<TNX::VcaDisplayModesEnum>(m_displayMode)));
    m_state = kAttached;
}

void CVcaConfig::UpdateConfigData()
{
    // Data handed in by a caller wins over a remembered configuration, and that wins over the
    // plug-in's own, which is read when neither exists.
    if (!m_pConfigData) {
        if (const auto it = m_remembered.find(m_viProcId); it != m_remembered.end()) {
            m_pConfigData = it->second;
            m_bConfigDataSet = true;
        }
    }
    if (!m_pConfigData) {
        if (m_pConfig)
            VT_SDK_CALL(u"vca::CVcaConfig::UpdateConfigData", m_pConfig->get_Configuration(&m_pConfigData.p));
    } else if (m_pConfig) {
        VT_SDK_CALL(u"vca::CVcaConfig::UpdateConfigData", m_pConfig->put_Configuration(m_pConfigData));
    }
    NotifyPresetCompatibility();
}

void CVcaConfig::NotifyPresetCompatibility()
{
    IVcaManager* manager = CurrentVcaManager();
    // Presets are checked in manager mode 2 alone. Numbers 0 to 3 are tried, and one that
    // GetPreset does not deliver is skipped without a notification.
    if (!manager || manager->GetMode() != 2 || !manager->GetPresets())
        return;
    for (int number = 0; number <= 3; ++number) {
        QString name;
        ULONG id = 0;
        if (!manager->GetPresets()->GetPreset(number, name, id))
            continue;
        const bool compatible = FindCompatibleId(id) != 0;
        ForEachObserver([&](IVcaConfigEvents* o) { o->OnPresetCompatibility(m_tile, number, compatible); });
    }
}

void CVcaConfig::BuildSearchMethods(ULONG viProcId, bool recorder)
{
    m_searchMethods.clear();
    // The alarm method depends on these two conditions, not on the library: its own entry with the
    // same id is dropped in the loop below.
    if (!recorder && m_bAlarmSearchSupported)
        m_searchMethods.insert({QStringLiteral("Alarm Message"), kAlarmMessageMethodId});
    char16_t name[kSearchMethodNameChars] = {};
    std::uint32_t id = 0;
    for (int index = 0; index < kMaxSearchMethods; ++index) {
        if (KERT_querySearchMethod(index, viProcId, name, kSearchMethodNameChars, &id) != 0)
            break;
        // Guarantees an end for fromUtf16 even if the library fills the whole buffer.
        name[kSearchMethodNameChars - 1] = u'\0';
        if (id != kAlarmMessageMethodId)
            m_searchMethods.insert({QString::fromUtf16(name), id});
    }
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnSearchMethodsChanged(m_tile); });
}

void CVcaConfig::RetrievePropertyPanelSize()
{
    const QString text = GetOption(u"propertyPanel");
    int width = 0, height = 0;
    // Half a size is useless: if either number is missing or unreadable, both become 0, which
    // stands for "no panel" in the methods below.
    if (!TaggedNumber(text, QStringLiteral("width"), &width) || !TaggedNumber(text, QStringLiteral("height"), &height))
        width = height = 0;
    if (width == m_panelWidth && height == m_panelHeight)
        return;
    m_panelWidth = width;
    m_panelHeight = height;
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnPropertyPanelSizeChanged(m_tile, width, height); });
}

void CVcaConfig::ApplyPropertyPanelValue()
{
    // The same option is used both ways: reading it gives the panel size, writing it passes the
    // value. Without a panel nothing is written.
    if (m_bPropertyPanelValueSet && (m_panelWidth != 0 || m_panelHeight != 0))
        SetOption(u"propertyPanel", QString::number(m_propertyPanelValue));
}

void CVcaConfig::RetrieveTabNames()
{
    QStringList names;
    // Empty parts are dropped, so "A||B" gives two tabs. Without a panel the list becomes empty,
    // and observers hear of it if there were tabs before.
    if ((m_panelWidth != 0 || m_panelHeight != 0) && m_pConfig)
        names = GetOption(u"tabnames").split(u'|', Qt::SkipEmptyParts);
    if (names == m_tabNames)
        return;
    m_tabNames = names;
    ForEachObserver([&](IVcaConfigEvents* o) { o->OnTabNamesChanged(m_tile); });
}

// The plug-in names the processors whose configurations it converts: "xxHHHH|..." with a
// two-character prefix before each hexadecimal id. Read once the plug-in is operational.
void CVcaConfig::ReadConvertibleIds()
{
    m_convertibleIds.clear();
    if (!m_pConfig)
        return;
    for (const QString& entry : GetOption(u"canConvertFrom").split(u'|', Qt::SkipEmptyParts)) {
        bool ok = false;
        // The entry "xx000F0001" loses its prefix and gives 0xF0001. Entries that do not parse are
        // skipped, as is 0, which FindCompatibleId returns for "none".
        const ULONG id = entry.mid(2).toUInt(&ok, 16);
        if (ok && id != 0)
            m_convertibleIds.insert(id);
    }
}

QString CVcaConfig::GetOption(const char16_t* option)
{
    CComBSTR value;
    const CComBSTR name(QString::fromUtf16(option));
    // Without an object or on failure the text is empty, which the callers read as no panel, no
    // tabs or no convertible ids.
    if (FAILED(VT_SDK_CALL(u"vca::CVcaConfig::GetOption", m_pConfig ? m_pConfig->GetOption(name, &value) : E_POINTER)))
        return {};
    return vt::FromBstr(value);
}

void CVcaConfig::SetOption(const char16_t* option, const QString& value)
{
    const CComBSTR name(QString::fromUtf16(option)), text(value);
    VT_SDK_CALL(u"vca::CVcaConfig::SetOption", m_pConfig ? m_pConfig->SetOption(name, text) : E_POINTER);
}

} // namespace vca
