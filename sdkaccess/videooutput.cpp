/*
 * Drives one video output of a decoder through the SDK and mirrors what it shows in a view.
 * SetView pushes a wanted layout and its cameras to the output. The way back runs over events: a
 * channel's connection event refreshes that channel's source, the owning output rebuilds its view
 * from its channels, and observers are told. Each rebuild also corrects a count, shared by all
 * outputs, of how many channels show a camera, and a camera whose count falls to zero goes to the
 * release handler. Layouts are matched by their description text, which a fixed table turns into
 * mode numbers and back.
 */
#include "sdkaccess/videooutput.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "common/trace.h"
#include "model/device.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "platform/base/bstr.h"
#include "platform/com/safearray.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "view/tnxview.h"

namespace {

// One layout: the text by which the SDK names it, compared exactly, and the number the program
// uses for it. Numbers are unique in the table, but texts are not, so a search by text depends on
// the order of the rows.
struct ModeRow {
    const char16_t* description;
    int mode;
};

// Left column of the device table first, then the right one; a description may appear twice.
constexpr ModeRow kModeTable[] = {
    {u"Single", 1},
    {u"2x2", 2},
    {u"3x3", 3},
    {u"4x4", 4},
    {u"5x5", 19},
    {u"1x1, 5 thumbs, Bottom Right", 5},
    {u"1x1, 7 thumbs, Bottom Right", 6},
    {u"1x1, 9 thumbs, Bottom Right", 21},
    {u"1x1, 11 thumbs, Bottom Right", 26},
    {u"1x1, 13 thumbs, Bottom Right", 27},
    {u"1x1, 15 thumbs, Bottom Right", 28},
    {u"2x1", 39},
    {u"3x2", 40},
    {u"4x2", 41},
    {u"4x3", 29},
    {u"5x3", 42},
    {u"5x4", 30},
    {u"6x3", 43},
    {u"6x4", 44},
    {u"6x5", 31},
    {u"8x4", 45},
    {u"8x5", 46},
    {u"11x5", 47},
    {u"1x1, 8 thumbs, Bottom Right", 32},
    {u"1x1, 11 thumbs, Bottom Right", 33},
    {u"1x1, 14 thumbs, Bottom Right", 34},
    {u"1x1, 15 thumbs, Bottom Right", 35},
    {u"1x1, 23 thumbs, Bottom Right", 36},
    {u"1x1, 24 thumbs, Bottom Right", 48},
    {u"1x1, 27 thumbs, Bottom Right", 37},
    {u"1x1, 31 thumbs, Bottom Right", 38},
    {u"1x1, 35 thumbs, Bottom Right", 49},
    {u"1x1, 39 thumbs, Bottom Right", 50},
    {u"1x1, 41 thumbs, Bottom Right", 51},
    {u"1x1, 53 thumbs, Bottom Right", 52},
    {u"1x1, 55 thumbs, Bottom Right", 53},
    {u"1x1, 69 thumbs, Bottom Right", 54},
    {u"1x1, 87 thumbs, Bottom Right", 55},
};

// ---- the cameras on outputs, shared by all outputs (user-interface thread only)
std::map<VideoOutputSource, int>& Counts()
{
    static std::map<VideoOutputSource, int> counts;
    return counts;
}

// There is one handler for all outputs. It may be empty, and then sources leave the counts without
// notice.
std::function<void(const VideoOutputSource&)>& ReleaseHandler()
{
    static std::function<void(const VideoOutputSource&)> handler;
    return handler;
}

// Adds what an output shows now and takes away what it showed before; the sources that no
// channel shows any more are released after the counts are right again.
void Recount(const std::vector<VideoOutputSource>& before, const std::vector<VideoOutputSource>& now)
{
    auto& counts = Counts();
    // Adding comes before taking away so that a source in both lists never touches zero. With A
    // shown before and A and B now, A goes 1, 2, 1 and B goes 0, 1, so nothing is released; the
    // other way round A would be released while still on screen.
    for (const VideoOutputSource& source : now)
        ++counts[source];
    std::vector<VideoOutputSource> released;
    for (const VideoOutputSource& source : before) {
        const auto it = counts.find(source);
        // A source that is no longer counted is skipped, so the count cannot go negative.
        if (it == counts.end())
            continue;
        if (--it->second <= 0) {
            released.push_back(it->first);
            counts.erase(it);
        }
    }
    // The handler is copied before the calls, so one that installs another handler while it runs
    // does not destroy itself.
    const auto handler = ReleaseHandler();
    if (handler)
        for (const VideoOutputSource& source : released)
            handler(source);
}

QString Text(BSTR value)
{
    return vt::FromBstr(value);
}

// A null layout or a failed call gives an empty text, which matches no row of the mode table and
// so ends as mode 0.
QString LayoutDescription(TNX::IDisplayLayout* layout)
{
    CComBSTR description;
    if (!layout || FAILED(VT_SDK_CALL(u"CTNXVideoOutput", layout->get_Description(&description))))
        return {};
    return Text(description);
}

// The SDK's collections are indexed here with a 16-bit integer variant, so n has to fit into a
// short. The callers count from 1.
CComVariant ShortIndex(int n)
{
    return CComVariant(static_cast<short>(n));
}

} // namespace

// Orders the sources for the count map. Two sources are the same camera when these address parts
// and the input number all agree; a source built with another user or port is counted apart, so
// callers of CountOfSourceOnOutputs must build theirs the same way as UpdateConnection does.
bool VideoOutputSource::operator<(const VideoOutputSource& other) const
{
    const auto key = [](const VideoOutputSource& s) {
        return std::tie(s.url.m_strScheme, s.url.m_strUser, s.url.m_strPassword, s.url.m_strAuthority, s.url.m_strPort,
                        s.url.m_strQuery, s.input);
    };
    return key(*this) < key(other);
}

// Looks up with find rather than the index operator, so that asking about a source that is not
// shown adds no entry with count 0.
int CountOfSourceOnOutputs(const VideoOutputSource& source)
{
    const auto it = Counts().find(source);
    return it == Counts().end() ? 0 : it->second;
}

// Replaces the previous handler; an empty function switches the notice off. The handler is called
// on the user-interface thread from within Recount, when the counts are already updated.
void SetSourceReleasedHandler(std::function<void(const VideoOutputSource&)> handler)
{
    ReleaseHandler() = std::move(handler);
}

// ---- channels

CTNXVideoOutputChannel::CTNXVideoOutputChannel(CTNXVideoOutput* owner, TNX::IVideoOutputChannel* channel,
                                               ISystem* system)
    : m_pOwner(owner), m_pIVideoOutputChannel(channel), m_pSystem(system),
      m_sink(this, vt::uuidof<TNX::_IVideoOutputChannelEvents>())
{
    // A missing SDK channel leaves an object with its initial source and no event sink, so it
    // still has its place in the owner's map.
    if (!m_pIVideoOutputChannel)
        return;
    CComPtr<TNX::IMediaSession> session;
    VT_SDK_CALL(u"CTNXVideoOutputChannel::CTNXVideoOutputChannel",
                m_pIVideoOutputChannel->get_MediaSession(&session.p));
    // The source is read straight away because a session that is already running sends no new
    // connection event. The owner is not told here: its constructor is still filling the channel
    // map and calls UpdateView itself at the end.
    UpdateConnection(session);
    VT_SDK_CALL(u"CTNXVideoOutputChannel::CTNXVideoOutputChannel", m_pIVideoOutputChannel->get_Index(&m_nIndex));
    VT_SDK_CALL(u"CTNXVideoOutputChannel::CTNXVideoOutputChannel", m_sink.Advise(m_pIVideoOutputChannel));
}

CTNXVideoOutputChannel::~CTNXVideoOutputChannel()
{
    if (m_sink.IsAdvised())
        m_sink.Unadvise();
}

// Rebuilds the source from a session. No session, or one without a URL, gives an empty address,
// which UpdateView treats as a channel that shows nothing. The input stays 1 when the session does
// not tell its source number.
void CTNXVideoOutputChannel::UpdateConnection(TNX::IMediaSession* session)
{
    QString url;
    LONG input = 1;
    if (session) {
        CComBSTR text;
        VT_SDK_CALL(u"CTNXVideoOutputChannel::UpdateConnection", session->get_SourceURL(&text));
        url = Text(text);
        CComPtr<TNX::IMediaSessionSource> source;
        if (SUCCEEDED(session->QueryInterface(&source.p)) && source)
            VT_SDK_CALL(u"CTNXVideoOutputChannel::UpdateConnection", source->get_SourceID(&input));
    }
    CUri record;
    if (!url.isEmpty()) {
        IDevice* device = m_pSystem ? m_pSystem->FindDeviceByAuthority(url) : nullptr;
        record.Parse(device ? device->GetPath() : QStringLiteral("http://") + url);
    }
    m_source = VideoOutputSource{record, input};
}

// Both known events first update the source and then tell the owner, which reads it back through
// GetSource. Other events return early and do not cause a rebuild of the view.
HRESULT CTNXVideoOutputChannel::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using D = TNX::_IVideoOutputChannelEvents::Dispid;
    switch (id) {
    case D::Connection: {
        CComPtr<TNX::IMediaSession> session = DispatchArgObject<TNX::IMediaSession>(args, 0);
        UpdateConnection(session);
        break;
    }
    case D::DisConnection:
        UpdateConnection(nullptr);
        break;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
    if (m_pOwner)
        m_pOwner->OnChannelChanged();
    return S_OK;
}

// ---- the output's two event sinks

class CTNXVideoOutput::OutputEvents final : public IDispatchEventHandler {
public:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>&) override
    {
        // The new name is not taken over.
        return id == TNX::_IVideoOutputEvents::Dispid::NameUpdated ? S_OK : DISP_E_MEMBERNOTFOUND;
    }
};

// Passes a layout change made at the output on to the owner. The pointer is not owned; the output
// ends the subscription in its destructor, before this object goes.
class CTNXVideoOutput::OutputEvents2 final : public IDispatchEventHandler {
public:
    explicit OutputEvents2(CTNXVideoOutput* owner) : m_owner(owner) {}
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        if (id != TNX::_IVideoOutputEvents2::Dispid::DisplayConfigurationChanged)
            return DISP_E_MEMBERNOTFOUND;
        CComPtr<TNX::IDisplayConfiguration> configuration = DispatchArgObject<TNX::IDisplayConfiguration>(args, 0);
        m_owner->DisplayConfigurationChanged(configuration);
        return S_OK;
    }

private:
    CTNXVideoOutput* m_owner;
};

// ---- the output

CTNXVideoOutput::CTNXVideoOutput(ISDKDeviceProxy* device, int number, ISystem* system)
    : m_pDevice(device), m_pSystem(system), m_events(std::make_unique<OutputEvents>()),
      m_events2(std::make_unique<OutputEvents2>(this)), m_sink(m_events.get(), vt::uuidof<TNX::_IVideoOutputEvents>()),
      m_sink2(m_events2.get(), vt::uuidof<TNX::_IVideoOutputEvents2>())
{
    LONG outputs = 0;
    CComPtr<TNX::IDeviceProxy> proxy;
    // Attach takes over the reference that the query returned without adding another, so the smart
    // pointer releases it exactly once.
    proxy.Attach(QuerySdkDeviceProxy(m_pDevice));
    CComPtr<TNX::IVideoOutputs> collection;
    if (proxy && SUCCEEDED(VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", proxy->get_VideoOutputs(&collection.p))) &&
        collection) {
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", collection->get_Count(&outputs));
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", collection->get_Item(ShortIndex(number), &m_pIVideoOutput.p));
    }

    if (m_pIVideoOutput) {
        CComBSTR name;
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", m_pIVideoOutput->get_Name(&name));
        m_strName = Text(name);
        IDevice* model = ModelDevice();
        // A wall decoder's own name is not used even when it has one. The name comes from the
        // model device, or from its host when that has no name, and gets the number added only if
        // there are several outputs: output 2 of 4 on "Lobby" is "Lobby/2", while a single output
        // is just "Lobby".
        if (m_strName.isEmpty() || (model && devicefamily::IsWallDecoder(model->GetTypeCode()))) {
            QString text = model ? model->GetName() : QString();
            if (text.isEmpty() && model)
                text = model->GetAddressRecord().m_strAuthority;
            m_strName = outputs < 2 ? text : QStringLiteral("%1/%2").arg(text).arg(number);
        }
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", m_sink.Advise(m_pIVideoOutput));
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", m_sink2.Advise(m_pIVideoOutput));

        CComPtr<TNX::IVideoOutputChannels> channels;
        VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", m_pIVideoOutput->get_Channels(&channels.p));
        SHORT count = 0;
        if (channels)
            VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", channels->get_Count(&count));
        for (int k = 1; k <= count; ++k) {
            CComPtr<TNX::IVideoOutputChannel> channel;
            VT_SDK_CALL(u"CTNXVideoOutput::CTNXVideoOutput", channels->get_Item(ShortIndex(k), &channel.p));
            // Keyed from 1 like the SDK's collection, since UpdateView uses the key as the cameo
            // number.
            m_channels[k] = std::make_unique<CTNXVideoOutputChannel>(this, channel, m_pSystem);
        }
        // Has to run before the current mode is asked for below: DescriptionToDisplayMode looks
        // into the list of supported modes to tell two layouts with the same text apart.
        _getDisplayModeList();
    }
    // Without an SDK output: no modes, layout 0, no channels.
    m_pView = std::make_unique<CTNXView>(m_pIVideoOutput ? _getCurrentDisplayMode() : 0);
    // Puts the cameras already running into the view and enters them in the shared counts.
    UpdateView();
}

// The counts are given back first, while everything else still exists for the release handler to
// ask about. With the view gone, UpdateView returns at once should a late event arrive. The sinks
// are ended before the SDK output they are attached to is released.
CTNXVideoOutput::~CTNXVideoOutput()
{
    // Takes back what this output's channels added to the shared counts.
    Recount(m_counted, {});
    m_counted.clear();
    m_pView.reset();
    m_displayModes.clear();
    if (m_sink.IsAdvised())
        m_sink.Unadvise();
    if (m_sink2.IsAdvised())
        m_sink2.Unadvise();
    m_channels.clear();
    m_pIVideoOutput.Release();
    m_aliases.clear();
}

IDevice* CTNXVideoOutput::ModelDevice() const
{
    return m_pDevice ? m_pDevice->GetDevice() : nullptr;
}

// Null and an observer already in the list are ignored, so each is told once per change. The
// pointers are not owned: an observer must detach before it is destroyed.
void CTNXVideoOutput::AttachObserver(ISDKVideoOutputEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CTNXVideoOutput::DetachObserver(ISDKVideoOutputEvents* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// The successful query adds a reference that passes to the caller, who has to release it.
IUnknown* CTNXVideoOutput::GetIUnknown()
{
    IUnknown* unknown = nullptr;
    if (m_pIVideoOutput)
        m_pIVideoOutput->QueryInterface(&unknown); // a failed query leaves null, the answer for no output
    return unknown;
}

// The output keeps ownership. It is the same object for the whole life of the output; SetView
// changes its content in place.
ISDKView* CTNXVideoOutput::GetView()
{
    return m_pView.get();
}

// True for a mode from the output's own list or for an alias of one. Mode 0 stands for no layout
// and is ruled out of the list search.
bool CTNXVideoOutput::IsDisplayModeSupported(int mode) const
{
    if (mode != 0 && std::find(m_displayModes.begin(), m_displayModes.end(), mode) != m_displayModes.end())
        return true;
    return m_aliases.count(mode) != 0;
}

// The mode to set in place of the given one, or 0 when there is no alias.
int CTNXVideoOutput::AliasOf(int mode) const
{
    const auto it = m_aliases.find(mode);
    return it == m_aliases.end() ? 0 : it->second;
}

// The first row with the text wins, and 0 means an unknown text. "1x1, 11 thumbs, Bottom Right"
// stands for both 26 and 33: its first row gives 26, but an output that also lists mode 38 gets
// 33. The answer therefore depends on how far m_displayModes is filled.
int CTNXVideoOutput::DescriptionToDisplayMode(const QString& description) const
{
    for (const ModeRow& row : kModeTable) {
        if (description != QStringView(row.description))
            continue;
        if (row.mode == 26 && std::find(m_displayModes.begin(), m_displayModes.end(), 38) != m_displayModes.end())
            return 33;
        return row.mode;
    }
    return 0;
}

// Not a strict inverse of DescriptionToDisplayMode: 26 and 33 both give the 11-thumb text. An
// unknown mode gives an empty text.
QString CTNXVideoOutput::DisplayModeToDescription(int mode)
{
    for (const ModeRow& row : kModeTable)
        if (row.mode == mode)
            return QString::fromUtf16(row.description);
    return {};
}

// Copies the SDK's array of layouts into smart pointers and destroys the array on every path once
// it was received. The query for each layout takes a reference of its own, so the results outlive
// the array. Any failure gives an empty list.
std::vector<CComPtr<TNX::IDisplayLayout>> CTNXVideoOutput::SupportedLayouts()
{
    std::vector<CComPtr<TNX::IDisplayLayout>> layouts;
    SAFEARRAY* array = nullptr;
    if (!m_pIVideoOutput ||
        FAILED(VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", m_pIVideoOutput->get_SupportedLayouts(&array))) ||
        !array)
        return layouts;
    // Dimensions are numbered from 1, so for a plain list the count of dimensions is also the
    // number of the one whose bounds are wanted.
    const UINT dims = SafeArrayGetDim(array);
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (FAILED(VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayGetLBound(array, dims, &lower))) ||
        FAILED(VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayGetUBound(array, dims, &upper)))) {
        SafeArrayDestroy(array);
        return layouts;
    }
    if (FAILED(VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayLock(array)))) {
        SafeArrayDestroy(array);
        return layouts;
    }
    // An empty list gives no data but is locked all the same: the access always ends, or the
    // array could not be destroyed.
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayAccessData(array, &data)))) {
        auto** elements = static_cast<IUnknown**>(data);
        for (LONG i = lower; elements && i <= upper; ++i) {
            // The data starts at the first element whatever the lower bound is: with bounds 1 to 3
            // the slots read are 0, 1 and 2.
            IUnknown* element = elements[i - lower];
            CComPtr<TNX::IDisplayLayout> layout;
            // An element that is no layout stays in the list as null, keeping the indexes.
            if (element)
                element->QueryInterface(&layout.p);
            layouts.push_back(layout);
        }
        VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayUnaccessData(array));
    }
    VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayUnlock(array));
    VT_SDK_CALL(u"CTNXVideoOutput::SupportedLayouts", SafeArrayDestroy(array));
    return layouts;
}

// Fills the supported modes and the aliases from the layouts the output offers. An alias is a
// number missing from the mode table that stands for one in it, and it exists only if the output
// has the target: 10 leads to 29 ("4x3") only where 4x3 is offered. Layouts with an unknown text
// are left out.
void CTNXVideoOutput::_getDisplayModeList()
{
    IDevice* model = ModelDevice();
    const int type = model ? model->GetTypeCode() : 0;
    // Only devices with these type codes also accept 15 for "Single" and 16 for "2x2".
    const bool wall = type == 73 || type == 84 || type == 254;
    for (const auto& layout : SupportedLayouts()) {
        const int mode = DescriptionToDisplayMode(LayoutDescription(layout));
        if (mode == 0)
            continue;
        m_displayModes.push_back(mode);
        switch (mode) {
        case 29:
            m_aliases[10] = 29;
            break;
        case 30:
            m_aliases[13] = 30;
            break;
        case 31:
            m_aliases[20] = 31;
            break;
        case 32:
            m_aliases[11] = 32;
            break;
        case 33:
            m_aliases[14] = 33;
            break;
        case 1:
            if (wall)
                m_aliases[15] = 1;
            break;
        case 2:
            if (wall)
                m_aliases[16] = 2;
            break;
        default:
            break;
        }
    }
    const auto has = [&](int mode) {
        return std::find(m_displayModes.begin(), m_displayModes.end(), mode) != m_displayModes.end();
    };
    // The 11-thumb text is resolved while the list is still growing. If it came before the layout
    // of mode 38 it went in as 26, so it is changed to 33 here, which is what
    // DescriptionToDisplayMode answers from now on.
    if (has(26) && has(38))
        std::replace(m_displayModes.begin(), m_displayModes.end(), 26, 33);
}

// Asks the SDK each time instead of using the view, which may differ from the output. 0 means no
// output, no configuration, no layout or a text the table does not know.
int CTNXVideoOutput::_getCurrentDisplayMode()
{
    if (!m_pIVideoOutput)
        return 0;
    CComPtr<TNX::IDisplayConfiguration> configuration;
    VT_SDK_CALL(u"CTNXVideoOutput::_getCurrentDisplayMode", m_pIVideoOutput->GetDisplayConfiguration(&configuration.p));
    if (!configuration)
        return 0;
    CComPtr<TNX::IDisplayLayout> layout;
    VT_SDK_CALL(u"CTNXVideoOutput::_getCurrentDisplayMode", configuration->get_Layout(&layout.p));
    return layout ? DescriptionToDisplayMode(LayoutDescription(layout)) : 0;
}

// Searches by text, as the layout object itself is needed for the configuration. True says that
// the output offers such a layout; the results of the SDK calls are only traced.
bool CTNXVideoOutput::SetRequestedDisplayMode(const QString& description)
{
    for (const auto& layout : SupportedLayouts()) {
        if (!layout || LayoutDescription(layout) != description)
            continue;
        CComPtr<TNX::IDisplayConfiguration> configuration;
        VT_SDK_CALL(u"CTNXVideoOutput::SetRequestedDisplayMode",
                    m_pIVideoOutput->GetDisplayConfiguration(&configuration.p));
        if (configuration) {
            VT_SDK_CALL(u"CTNXVideoOutput::SetRequestedDisplayMode", configuration->put_Layout(layout));
            VT_SDK_CALL(u"CTNXVideoOutput::SetRequestedDisplayMode",
                        m_pIVideoOutput->SetDisplayConfiguration(configuration));
        }
        return true;
    }
    return false;
}

// Shows a view on the output. A layout the output lacks is replaced by its alias, so layout 10 is
// requested as 29; without an alias nothing is sent. A null view only refreshes the mirror from
// the channels.
void CTNXVideoOutput::SetView(ISDKView* view, bool disconnectEmpty)
{
    if (view) {
        int mode = view->GetLayout();
        if (mode == 0 || std::find(m_displayModes.begin(), m_displayModes.end(), mode) == m_displayModes.end())
            mode = AliasOf(mode);
        if (mode != 0 && m_pIVideoOutput) {
            const QString description = DisplayModeToDescription(mode);
            const int current = _getCurrentDisplayMode();
            // Both sides go through DescriptionToDisplayMode, so two numbers with the same text
            // compare equal and cause no needless switch. The request to switch is made only if
            // the current layout is known and differs; if it is refused, no camera is assigned.
            if (current == 0 || DescriptionToDisplayMode(description) == current ||
                SetRequestedDisplayMode(description)) {
                MapCameos(*view, disconnectEmpty);
                AssignCameraToChannel(*view);
            }
            m_pView->CopyFrom(view);
        }
    }
    // Overwrites the copied cameras with what the channels really show. The new cameras come in
    // later through the channels' connection events, which also tell the observers.
    UpdateView();
}

// The SDK channel with this index, from 1, or null when there is no output, collection or item.
CComPtr<TNX::IVideoOutputChannel> CTNXVideoOutput::ChannelItem(int index)
{
    CComPtr<TNX::IVideoOutputChannel> channel;
    CComPtr<TNX::IVideoOutputChannels> channels;
    if (m_pIVideoOutput &&
        SUCCEEDED(VT_SDK_CALL(u"CTNXVideoOutput::ChannelItem", m_pIVideoOutput->get_Channels(&channels.p))) && channels)
        VT_SDK_CALL(u"CTNXVideoOutput::ChannelItem", channels->get_Item(ShortIndex(index), &channel.p));
    return channel;
}

// Prepares the output for AssignCameraToChannel by mapping each cameo with a camera to the channel
// of the same number. The caller must have checked that there is an SDK output.
void CTNXVideoOutput::MapCameos(ISDKView& view, bool disconnectEmpty)
{
    const int n = view.GetCameoCount();
    CComPtr<TNX::IVideoOutputChannels> channels;
    VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", m_pIVideoOutput->get_Channels(&channels.p));
    CComPtr<TNX::IDisplayConfiguration> configuration;
    VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", m_pIVideoOutput->GetDisplayConfiguration(&configuration.p));
    if (!channels || !configuration)
        return;
    CComPtr<TNX::IDisplayLayout> layout;
    VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", configuration->get_Layout(&layout.p));
    LONG cameos = 0;
    if (layout)
        VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", layout->get_CameoCount(&cameos));
    // Goes over the cameos of the output's layout and stops only channels that have a session
    // while the view has no camera there. With cameras at 1 and 3 of a 2x2 layout, 2 and 4 are
    // disconnected.
    if (disconnectEmpty) {
        for (int k = 1; k <= cameos; ++k) {
            CComPtr<TNX::IVideoOutputChannel> channel;
            VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", channels->get_Item(ShortIndex(k), &channel.p));
            if (!channel)
                continue;
            CComPtr<TNX::IMediaSession> session;
            VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", channel->get_MediaSession(&session.p));
            if (session && view.GetCamera(k).GetType() == CameraId::typeNone)
                VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", channel->Disconnect());
        }
    }
    for (int k = 1; k <= n; ++k)
        if (view.GetCamera(k).GetType() != CameraId::typeNone)
            VT_SDK_CALL(u"CTNXVideoOutput::MapCameos", configuration->put_CameoMapping(k, k));
}

// Connects the camera of cameo k to channel k, relying on the mapping made by MapCameos. A camera
// that fails any step is skipped, its channel keeps what it had, and the loop goes on with the
// next cameo.
void CTNXVideoOutput::AssignCameraToChannel(ISDKView& view)
{
    ISDKFacade* facade = FindFacade();
    for (int k = 1; k <= view.GetCameoCount(); ++k) {
        const CameraId camera = view.GetCamera(k);
        if (!facade || !facade->FindCamera(camera))
            continue;
        const QString path = camera.DeviceText();
        IDevice* model = m_pSystem ? m_pSystem->FindDevice(path) : nullptr;
        // Recorders and recording servers never feed a decoder.
        if (model &&
            (devicefamily::IsTavikRecorder(model->GetTypeCode()) || devicefamily::IsFenwo(model->GetTypeCode())))
            continue;
        // The camera's SDK input: the item of its connected device's collection.
        ISDKDeviceProxy* device = facade->GetDevice(path);
        CComPtr<TNX::IDeviceProxy> proxy;
        proxy.Attach(QuerySdkDeviceProxy(device));
        CComPtr<TNX::IVideoInputs> inputs;
        if (proxy)
            VT_SDK_CALL(u"CTNXVideoOutput::AssignCameraToChannel", proxy->get_VideoInputs(&inputs.p));
        CComPtr<TNX::IVideoInput> input;
        if (inputs)
            VT_SDK_CALL(u"CTNXVideoOutput::AssignCameraToChannel",
                        inputs->get_Item(ShortIndex(static_cast<int>(camera.GetNumber())), &input.p));
        if (!input)
            continue;
        CComPtr<TNX::IDataStream> stream;
        VT_SDK_CALL(u"CTNXVideoOutput::AssignCameraToChannel", input->CreateStream(&stream.p));
        if (!stream)
            continue;
        // Only stream 2 selects the second encoder; every other value, also an unset one, uses the
        // first.
        VT_SDK_CALL(u"CTNXVideoOutput::AssignCameraToChannel", stream->put_Encoder(camera.GetStream() == 2 ? 2 : 1));
        // Audio is asked for only when the model has an item for this input and that item's
        // GetDevice gives something that is not empty.
        TNX::AudioConnectFlags flags = TNX::acfNone;
        if (m_pSystem) {
            auto* entry = dynamic_cast<CVideoInput*>(m_pSystem->FindItemById(kItemVideoInput, camera));
            if (entry && entry->GetDevice() && *entry->GetDevice())
                flags = TNX::acfIncludeAudio;
        }
        CComPtr<TNX::IVideoOutputChannel> channel = ChannelItem(k);
        VARIANT_BOOL decoder = VARIANT_FALSE;
        if (channel)
            VT_SDK_CALL(u"CTNXVideoOutput::AssignCameraToChannel", channel->get_IsDecoder(&decoder));
        // The decoder flag starts as false, so a missing channel or a failed query also ends here
        // without a connection.
        if (decoder == VARIANT_TRUE)
            VT_SDK_OK(u"CTNXVideoOutput::AssignCameraToChannel", channel->ConnectTo(stream, flags));
    }
}

// Takes the sources of the channels over into the view and brings the shared counts in line. An
// empty source clears its cameo but is not counted.
void CTNXVideoOutput::UpdateView()
{
    if (!m_pView)
        return;
    const int n = m_pView->GetCameoCount();
    std::vector<VideoOutputSource> shown;
    for (const auto& [index, channel] : m_channels) {
        // Channels beyond the layout are not visible and do not count: with one cameo and four
        // connected channels only channel 1 is counted, and the cameras of the others may be
        // released.
        if (index > n)
            continue;
        const VideoOutputSource& source = channel->GetSource();
        const QString device = source.url.GetBaseUrl();
        m_pView->SetCamera(index, CameraId(device, static_cast<ULONG>(source.input), CameraId::typeVideo, 0));
        if (!device.isEmpty())
            shown.push_back(source);
    }
    // The new list is stored before Recount calls the release handler, so a handler that leads
    // back here finds the current state and nothing is subtracted twice.
    const std::vector<VideoOutputSource> before = std::exchange(m_counted, shown);
    Recount(before, shown);
}

// Works on a copy, since an observer may attach or detach others or itself during the call. The
// second look into the live list keeps an observer that was detached meanwhile from being called;
// one attached meanwhile is told from the next change on.
void CTNXVideoOutput::NotifyViewChanged()
{
    const std::vector<ISDKVideoOutputEvents*> observers = m_observers;
    for (ISDKVideoOutputEvents* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            observer->OnViewChanged(m_pView.get());
}

// The view is rebuilt first, because the observers receive the view itself and read it during the
// call.
void CTNXVideoOutput::OnChannelChanged()
{
    UpdateView();
    NotifyViewChanged();
}

// Follows a layout change made at the output. A view that has no layout is left as it is and
// nobody is told.
void CTNXVideoOutput::DisplayConfigurationChanged(TNX::IDisplayConfiguration* configuration)
{
    if (!m_pView || m_pView->GetLayout() == 0)
        return;
    int mode = 0;
    if (configuration) {
        CComPtr<TNX::IDisplayLayout> layout;
        VT_SDK_CALL(u"CTNXVideoOutput::DisplayConfigurationChanged", configuration->get_Layout(&layout.p));
        mode = DescriptionToDisplayMode(LayoutDescription(layout));
    }
    // The layout goes in before UpdateView, which takes from the view the number of cameos that
    // decides which channels are shown and counted.
    m_pView->SetLayout(mode);
    UpdateView();
    NotifyViewChanged();
}
