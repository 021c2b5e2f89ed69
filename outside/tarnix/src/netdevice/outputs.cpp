/*
 * Builds the video outputs, contacts and relays of a simulated device as reference-counted COM
 * objects and lets callers read and change them by host and number. MakeDeviceItems creates the
 * objects from a DeviceSpec; VideoOutputsOf, AlarmInputsOf and RelaysOf wrap them in collections
 * for clients, while the host functions reach them through ItemsOfHost. Both ways end in the same
 * objects, so a change made on one side is seen and signalled on the other. Changing state sits
 * behind a mutex in its object, and events are fired only after that mutex is released, because a
 * sink may call straight back and std::mutex is not recursive. Item numbers count from 1 at the
 * interfaces and are turned into vector positions by subtracting 1.
 */
#include "netdevice/outputs.h"

#include <mutex>
#include <vector>

#include "netdevice/simobject.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/com/safearray.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace TNX::Net {
namespace {

// Returns an interface pointer the COM way: the caller gets a reference of its own and must
// release it. A null object is a valid answer, stored as null with S_OK, so "nothing there"
// differs from the E_POINTER of a missing out parameter.
template <class T> HRESULT Hand(T* object, T** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = object;
    if (object)
        object->AddRef();
    return S_OK;
}

// The 1-based number of a collection index (VT_I2 as the program asks, or another integer).
int NumberOf(const VARIANT& index)
{
    switch (index.vt) {
    case VT_I2:
        return index.iVal;
    case VT_UI2:
        return index.uiVal;
    case VT_I4:
    case VT_INT:
        return static_cast<int>(index.lVal);
    case VT_UI4:
    case VT_UINT:
        return static_cast<int>(index.ulVal);
    // Zero is below the first valid number, so the get_Item methods turn an unsupported index type
    // into E_INVALIDARG through their ordinary range check.
    default:
        return 0;
    }
}

// Cameos of a layout description: "Single", "CxR" or "1x1, N thumbs, ...".
LONG CameosOf(const QString& description)
{
    if (description == QStringLiteral("Single"))
        return 1;
    // The comma form must be tested before the grid form, since it contains an 'x' too. "1x1, 5
    // thumbs" leaves "5 thumbs", whose first word gives 5, and the large cameo makes 6. Text
    // without a leading number there counts as 1.
    const qsizetype comma = description.indexOf(u',');
    if (comma >= 0) {
        const QString rest = description.mid(comma + 1).trimmed();
        bool ok = false;
        const int thumbs = rest.section(u' ', 0, 0).toInt(&ok);
        return ok ? thumbs + 1 : 1;
    }
    // "2x2" splits at position 1 into 2 and 2 and gives 4.
    const qsizetype x = description.indexOf(u'x');
    bool okC = false, okR = false;
    const int c = description.left(x).toInt(&okC);
    const int r = description.mid(x + 1).toInt(&okR);
    // The test x > 0 also covers a missing 'x': with -1, left() and mid(0) both return the whole
    // text, so "7" would otherwise parse twice and give 49 instead of 1.
    return x > 0 && okC && okR ? c * r : 1;
}

// Its description never changes after construction, so one layout object can be shared by the
// output and the configurations it hands out without a lock.
class CLayout final : public vt::RefCountedObject<vt::InterfaceMap<IDisplayLayout, vt::Via<IDispatch, IDisplayLayout>>,
                                                  NoDispatch<IDisplayLayout>> {
public:
    explicit CLayout(QString description) : m_description(std::move(description)) {}
    HRESULT get_Description(BSTR* p) override { return Text(m_description, p); }
    HRESULT get_CameoCount(LONG* p) override { return p ? (*p = CameosOf(m_description), S_OK) : E_POINTER; }
    const QString& Description() const { return m_description; }

private:
    QString m_description;
};

// A configuration handed out by the output: a copy; the output takes it over only through
// SetDisplayConfiguration.
class CConfiguration final
    : public vt::RefCountedObject<vt::InterfaceMap<IDisplayConfiguration, vt::Via<IDispatch, IDisplayConfiguration>>,
                                  NoDispatch<IDisplayConfiguration>> {
public:
    // Takes the layout by reference count and the mapping by value, so later put_ calls on this
    // object leave the output's own map alone.
    CConfiguration(CComPtr<IDisplayLayout> layout, std::map<LONG, LONG> mapping)
        : m_layout(std::move(layout)), m_mapping(std::move(mapping))
    {
    }
    HRESULT get_Layout(IDisplayLayout** pp) override { return Hand(m_layout.p, pp); }
    // Accepts any layout object, even one the output does not support; that is decided when the
    // configuration reaches SetDisplayConfiguration.
    HRESULT put_Layout(IDisplayLayout* layout) override
    {
        if (!layout)
            return E_INVALIDARG;
        m_layout = layout;
        return S_OK;
    }
    HRESULT put_CameoMapping(LONG cameo, LONG channel) override
    {
        // A second call for the same cameo replaces its channel. Entries for other cameos stay,
        // also after put_Layout.
        m_mapping[cameo] = channel;
        return S_OK;
    }
    const CComPtr<IDisplayLayout>& Layout() const { return m_layout; }
    const std::map<LONG, LONG>& Mapping() const { return m_mapping; }

private:
    CComPtr<IDisplayLayout> m_layout;
    std::map<LONG, LONG> m_mapping;
};

// Describes one source on one channel. Nothing in it changes after construction, so it needs no
// lock, and it holds its stream for as long as anyone holds the session, even after the channel
// has dropped it.
class CSession final : public vt::RefCountedObject<
                           vt::InterfaceMap<IMediaSession, vt::Via<IDispatch, IMediaSession>, IMediaSessionSource>,
                           IMediaSession, IMediaSessionSource> {
public:
    CSession(QString url, LONG input, CComPtr<IDataStream> stream)
        : m_url(std::move(url)), m_input(input), m_stream(std::move(stream))
    {
    }
    // Both interfaces are duals: one IDispatch answer for the two.
    HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // The text is the same for every session, so it cannot be used to tell two of them apart.
    HRESULT get_SessionID(BSTR* p) override { return Text(QStringLiteral("simulated decoder session"), p); }
    // Gives null with S_OK for a source placed by ShowOnChannel, which brings no stream.
    HRESULT GetVideoStream(IDataStream** pp) override { return Hand(m_stream.p, pp); }
    // The template argument is spelled out because T cannot be deduced from nullptr. Clients see a
    // successful call with a null stream, whatever audio flags ConnectTo was given.
    HRESULT GetAudioStream(IDataStream** pp) override { return Hand<IDataStream>(nullptr, pp); }
    HRESULT get_SourceURL(BSTR* p) override { return Text(m_url, p); }
    HRESULT get_SinkURL(BSTR* p) override { return Text(QString(), p); }
    HRESULT get_SourceID(LONG* p) override { return p ? (*p = m_input, S_OK) : E_POINTER; }

private:
    QString m_url;
    LONG m_input;
    CComPtr<IDataStream> m_stream;
};

// A decoder channel. m_session and m_state describe the same source and are replaced together
// under m_lock, so a reader of either finds the outcome of a whole Show or Clear.
class CChannel final
    : public vt::RefCountedObject<
          vt::InterfaceMap<IVideoOutputChannel, vt::Via<IDispatch, IVideoOutputChannel>, IConnectionPointContainer>,
          NoDispatch<IVideoOutputChannel>, vt::ConnectionPointContainerImpl> {
public:
    CChannel(SHORT index, bool decoder) : m_index(index), m_decoder(decoder) { AddConnectionPoint(m_events); }
    ~CChannel() override { m_events.UnadviseAll(); }

    HRESULT get_MediaSession(IMediaSession** pp) override
    {
        std::lock_guard guard(m_lock);
        return Hand(m_session.p, pp);
    }
    HRESULT get_Index(SHORT* p) override { return p ? (*p = m_index, S_OK) : E_POINTER; }
    HRESULT Disconnect() override
    {
        // Clear's result is dropped on purpose of the interface: disconnecting an empty channel
        // succeeds too, it just fires no event.
        Clear();
        return S_OK;
    }
    HRESULT get_IsDecoder(VARIANT_BOOL* p) override { return Flag(m_decoder, p); }
    // Client path to Show: it gathers the origin and encoder from the stream first, so that Show
    // itself never has to call into the stream and can serve sources without one.
    HRESULT ConnectTo(IDataStream* stream, AudioConnectFlags flags) override
    {
        if (!stream)
            return E_INVALIDARG;
        // Only clients are held to the decoder flag; ShowOnChannel calls Show directly and so
        // works on such a channel as well.
        if (!m_decoder)
            return E_FAIL;
        CComBSTR url;
        LONG input = 0;
        CComPtr<IStreamOrigin> origin;
        // The origin is optional. If the stream lacks the interface, url stays empty and input
        // stays 0, and the connection still goes ahead.
        if (SUCCEEDED(stream->QueryInterface(&origin)) && origin)
            origin->GetOrigin(&url, &input);
        // Preset because the result of get_Encoder is not checked: a call that fails without
        // writing leaves 0.
        LONG encoder = 0;
        stream->get_Encoder(&encoder);
        Show(url.ToQString(), input, CComPtr<IDataStream>(stream), encoder, static_cast<LONG>(flags));
        return S_OK;
    }

    // Takes the source and tells the sinks (Connection).
    void Show(const QString& url, LONG input, CComPtr<IDataStream> stream, LONG encoder, LONG flags)
    {
        CComPtr<IMediaSession> session;
        // Attach takes over the reference a new object starts with; assigning the raw pointer
        // would add a second one that nobody releases.
        session.Attach(static_cast<IMediaSession*>(new CSession(url, input, std::move(stream))));
        {
            // A source already on the channel is replaced here without a DisConnection; the sinks
            // hear only the Connection of the new session.
            std::lock_guard guard(m_lock);
            m_session = session;
            m_state = {true, url, input, encoder, flags};
        }
        // The cast starts from IMediaSession because CSession has two dual bases, each with an
        // IDispatch of its own. The local reference also keeps the session alive during the event
        // if a sink clears the channel.
        CComPtr<IDispatch> dispatch(static_cast<IDispatch*>(session.p));
        vt::FireDispatchEvent(m_events, _IVideoOutputChannelEvents::Dispid::Connection, {CComVariant(dispatch.p)});
    }
    // Drops the source, telling the sinks (DisConnection, status 0) when there was one.
    bool Clear()
    {
        CComPtr<IMediaSession> session;
        {
            std::lock_guard guard(m_lock);
            // Moving the pointer out under the lock lets just one of two concurrent calls find the
            // session, so DisConnection is fired once for it. The session is then released after
            // the lock is gone.
            session.Attach(m_session.Detach());
            m_state = {};
        }
        if (!session)
            return false;
        CComPtr<IDispatch> dispatch(static_cast<IDispatch*>(session.p));
        vt::FireDispatchEvent(m_events, _IVideoOutputChannelEvents::Dispid::DisConnection,
                              {CComVariant(dispatch.p), CComVariant(SHORT{0})});
        return true;
    }
    ChannelState State() const
    {
        std::lock_guard guard(m_lock);
        return m_state;
    }

private:
    vt::ConnectionPoint<IDispatch> m_events{static_cast<IVideoOutputChannel*>(this),
                                            vt::uuidof<_IVideoOutputChannelEvents>()};
    const SHORT m_index;
    const bool m_decoder;
    mutable std::mutex m_lock;
    CComPtr<IMediaSession> m_session;
    ChannelState m_state;
};

// A collection made afresh for each get_Channels call. It copies the references, not the channels,
// so items from different collections are the same objects with the same sinks and state.
class CChannels final
    : public vt::RefCountedObject<vt::InterfaceMap<IVideoOutputChannels, vt::Via<IDispatch, IVideoOutputChannels>>,
                                  NoDispatch<IVideoOutputChannels>> {
public:
    explicit CChannels(std::vector<CComPtr<CChannel>> channels) : m_channels(std::move(channels)) {}
    HRESULT get_Count(SHORT* p) override { return p ? (*p = static_cast<SHORT>(m_channels.size()), S_OK) : E_POINTER; }
    HRESULT get_Item(VARIANT index, IVideoOutputChannel** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // Valid numbers run from 1 to the size, so with 4 channels 0 and 5 are both refused, and
        // *pp has already been set to null by then.
        const int n = NumberOf(index);
        if (n < 1 || n > static_cast<int>(m_channels.size()))
            return E_INVALIDARG;
        return Hand(static_cast<IVideoOutputChannel*>(m_channels[n - 1].p), pp);
    }

private:
    std::vector<CComPtr<CChannel>> m_channels;
};

// One video output with its layouts and channels. Name, layouts and channels are fixed by the
// constructor and read without a lock; m_lock guards what can change: the current layout, the
// cameo mapping and the write count.
class COutput final : public vt::RefCountedObject<
                          vt::InterfaceMap<IVideoOutput, vt::Via<IDispatch, IVideoOutput>, IConnectionPointContainer>,
                          NoDispatch<IVideoOutput>, vt::ConnectionPointContainerImpl> {
public:
    explicit COutput(const OutputSpec& spec) : m_name(spec.name)
    {
        AddConnectionPoint(m_events);
        AddConnectionPoint(m_events2);
        for (const QString& description : spec.layouts)
            m_layouts.emplace_back().Attach(new CLayout(description));
        // An empty spec.layout selects the first supported one, "Single" with the default spec. A
        // name that is not in the list leaves m_current null, and Layout() then gives an empty
        // string.
        m_current = FindLayout(spec.layout.isEmpty() && !spec.layouts.isEmpty() ? spec.layouts.front() : spec.layout);
        // Channel k lands at position k - 1, which Channel() and the collection rely on, and
        // get_Index reports the same k. A count of 0 or less gives no channels.
        for (SHORT k = 1; k <= spec.channels; ++k)
            m_channels.emplace_back().Attach(new CChannel(k, spec.decoder));
    }
    ~COutput() override
    {
        m_events.UnadviseAll();
        m_events2.UnadviseAll();
    }

    HRESULT get_Name(BSTR* p) override { return Text(m_name, p); }
    // The new collection's first reference goes straight to the caller, which is why there is no
    // AddRef here.
    HRESULT get_Channels(IVideoOutputChannels** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = new CChannels(m_channels);
        return S_OK;
    }
    HRESULT get_SupportedLayouts(SAFEARRAY** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<ULONG>(m_layouts.size()));
        if (!*pp)
            return E_OUTOFMEMORY;
        // The element is passed as an untyped pointer, so it must be converted to IDispatch*
        // explicitly. SafeArrayPutElement adds a reference of its own to each VT_DISPATCH element,
        // and the caller gives them back by destroying the array.
        for (LONG i = 0; i < static_cast<LONG>(m_layouts.size()); ++i)
            SafeArrayPutElement(*pp, &i, static_cast<IDispatch*>(m_layouts[static_cast<std::size_t>(i)].p));
        return S_OK;
    }
    HRESULT GetDisplayConfiguration(IDisplayConfiguration** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = MakeConfiguration();
        return S_OK;
    }
    // Validates everything before touching any state, so a refused configuration changes nothing,
    // is not counted and fires no event.
    HRESULT SetDisplayConfiguration(IDisplayConfiguration* configuration) override
    {
        if (!configuration)
            return E_INVALIDARG;
        CComPtr<IDisplayLayout> layout;
        configuration->get_Layout(&layout.p);
        CComBSTR description;
        // Checking the pointer also covers a failed get_Layout, whose result is not looked at.
        if (!layout || FAILED(layout->get_Description(&description)))
            return E_INVALIDARG;
        // Layouts are matched by description, not by object, so a client's own IDisplayLayout is
        // accepted if its text is supported. The output keeps its own layout object rather than
        // the client's.
        CComPtr<CLayout> known = FindLayout(description.ToQString());
        if (!known)
            return E_INVALIDARG;
        // The mapping is read through the class, not the interface, so another implementation of
        // IDisplayConfiguration yields null here: its layout is taken and the previous mapping
        // stays.
        const auto* ours = dynamic_cast<CConfiguration*>(configuration);
        {
            std::lock_guard guard(m_lock);
            m_current = known;
            if (ours)
                m_mapping = ours->Mapping();
            // Counts accepted calls, including those that set what was already in force.
            ++m_writes;
        }
        // Must stay outside the block above, because MakeConfiguration locks m_lock again.
        FireConfigurationChanged();
        return S_OK;
    }

    // Changes the layout from the device's side: the cameo mapping is kept and the write count
    // does not move. The event is fired even if the description was already the current one.
    bool ChangeLayout(const QString& description)
    {
        CComPtr<CLayout> known = FindLayout(description);
        if (!known)
            return false;
        {
            std::lock_guard guard(m_lock);
            m_current = known;
        }
        FireConfigurationChanged();
        return true;
    }
    QString Layout() const
    {
        std::lock_guard guard(m_lock);
        return m_current ? m_current->Description() : QString();
    }
    std::map<LONG, LONG> Mapping() const
    {
        std::lock_guard guard(m_lock);
        return m_mapping;
    }
    int Writes() const
    {
        std::lock_guard guard(m_lock);
        return m_writes;
    }
    // Returns a borrowed pointer, or null when out of range. It stays valid while the caller holds
    // the output, because the channel list is not altered after construction.
    CChannel* Channel(int n) const
    {
        return n >= 1 && n <= static_cast<int>(m_channels.size()) ? m_channels[static_cast<std::size_t>(n - 1)].p
                                                                  : nullptr;
    }

private:
    // An exact, case-sensitive comparison; a null result means that the output does not support
    // the layout.
    CComPtr<CLayout> FindLayout(const QString& description) const
    {
        for (const auto& layout : m_layouts)
            if (layout->Description() == description)
                return layout;
        return {};
    }
    // Copies layout and mapping under one lock so that they belong together. The result carries a
    // reference that the caller must pass on or take over with Attach.
    IDisplayConfiguration* MakeConfiguration() const
    {
        std::lock_guard guard(m_lock);
        return new CConfiguration(CComPtr<IDisplayLayout>(m_current.p), m_mapping);
    }
    void FireConfigurationChanged()
    {
        CComPtr<IDisplayConfiguration> configuration;
        // The snapshot is taken now, not at the time of the change, so if another thread has
        // changed the output in between, the event carries the newer configuration.
        configuration.Attach(MakeConfiguration());
        CComPtr<IDispatch> config(static_cast<IDispatch*>(configuration.p));
        // Holding a reference to itself keeps the output alive until the sinks have returned.
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<IVideoOutput*>(this)));
        vt::FireDispatchEvent(m_events2, _IVideoOutputEvents2::Dispid::DisplayConfigurationChanged,
                              {CComVariant(config.p), CComVariant(self.p)});
    }

    vt::ConnectionPoint<IDispatch> m_events{static_cast<IVideoOutput*>(this), vt::uuidof<_IVideoOutputEvents>()};
    vt::ConnectionPoint<IDispatch> m_events2{static_cast<IVideoOutput*>(this), vt::uuidof<_IVideoOutputEvents2>()};
    const QString m_name;
    std::vector<CComPtr<CLayout>> m_layouts;
    std::vector<CComPtr<CChannel>> m_channels;
    mutable std::mutex m_lock;
    CComPtr<CLayout> m_current;
    std::map<LONG, LONG> m_mapping;
    int m_writes = 0;
};

// The state of a contact or relay; the device fires StateChanged (the item's IDispatch, the new
// state) whenever it changes.
class CSwitchState {
public:
    CSwitchState(const SwitchSpec& spec, IUnknown* owner, REFIID events)
        : m_spec(spec), m_on(spec.on), m_events(owner, events)
    {
    }
    ~CSwitchState() { m_events.UnadviseAll(); }
    vt::ConnectionPoint<IDispatch>& Events() { return m_events; }

    HRESULT Name(BSTR* p) const { return Text(m_spec.name, p); }
    // Answers both IsControllable and Enabled. A failing item still writes VARIANT_FALSE when it
    // can, so a caller that ignores the E_FAIL reads a defined value.
    HRESULT Controllable(VARIANT_BOOL* p) const
    {
        if (m_spec.failing) {
            if (p)
                *p = VARIANT_FALSE;
            return E_FAIL;
        }
        return Flag(m_spec.controllable, p);
    }
    // Not affected by the failing flag: the state of such an item can still be read.
    HRESULT Get(VARIANT_BOOL* p) const
    {
        std::lock_guard guard(m_lock);
        return Flag(m_on, p);
    }
    // A switch by a client: refused for an item that is not controllable.
    HRESULT Request(IDispatch* self, VARIANT_BOOL on)
    {
        // An item whose query fails is refused as well, even if its spec calls it controllable.
        if (m_spec.failing || !m_spec.controllable)
            return E_ACCESSDENIED;
        // Compared with VARIANT_FALSE because VARIANT_TRUE is -1; this way 1 and any other nonzero
        // value also switch on.
        Change(self, on != VARIANT_FALSE);
        return S_OK;
    }
    // Common end of client requests and changes at the device. It does not ask whether the item is
    // controllable, so the device can change an item that clients may not.
    void Change(IDispatch* self, bool on)
    {
        {
            std::lock_guard guard(m_lock);
            // Comparing and setting under one lock means that two threads switching the same item
            // on cause one event, not two.
            if (m_on == on)
                return;
            m_on = on;
        }
        CComPtr<IDispatch> source(self);
        // Contacts and relays both fire from here, so the dispatch id and the order of the
        // arguments must suit both event interfaces.
        vt::FireDispatchEvent(m_events, 1, {CComVariant(source.p), CComVariant(on)});
    }
    bool IsOn() const
    {
        std::lock_guard guard(m_lock);
        return m_on;
    }

private:
    // Constant, so the queries above read it without the lock; only m_on needs it.
    const SwitchSpec m_spec;
    mutable std::mutex m_lock;
    bool m_on;
    vt::ConnectionPoint<IDispatch> m_events;
};

// An alarm contact: a COM shell around CSwitchState, which holds the state and the sinks. It needs
// no destructor like CChannel's because CSwitchState drops the sinks in its own.
class CContact final : public vt::RefCountedObject<
                           vt::InterfaceMap<IAlarmInput, vt::Via<IDispatch, IAlarmInput>, IConnectionPointContainer>,
                           NoDispatch<IAlarmInput>, vt::ConnectionPointContainerImpl> {
public:
    explicit CContact(const SwitchSpec& spec)
        : m_state(spec, static_cast<IAlarmInput*>(this), vt::uuidof<_IAlarmInputEvents>())
    {
        // Registers a connection point that lives inside m_state, so clients can advise through
        // this object while CSwitchState does the firing.
        AddConnectionPoint(m_state.Events());
    }
    HRESULT get_Name(BSTR* p) override { return m_state.Name(p); }
    HRESULT get_IsControllable(VARIANT_BOOL* p) override { return m_state.Controllable(p); }
    HRESULT GetState(VARIANT_BOOL* p) override { return m_state.Get(p); }
    HRESULT SetState(VARIANT_BOOL on) override { return m_state.Request(Self(), on); }
    void Change(bool on) { m_state.Change(Self(), on); }
    bool IsOn() const { return m_state.IsOn(); }

private:
    // The sender passed with StateChanged. It goes through IAlarmInput, the same route the
    // interface map names for IDispatch.
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IAlarmInput*>(this)); }
    CSwitchState m_state;
};

// The relay counterpart of CContact, with the same rules. Here the controllable flag of the spec
// appears as Enabled, so a relay that is not enabled refuses SetState with E_ACCESSDENIED.
class CRelay final
    : public vt::RefCountedObject<vt::InterfaceMap<IRelay, vt::Via<IDispatch, IRelay>, IConnectionPointContainer>,
                                  NoDispatch<IRelay>, vt::ConnectionPointContainerImpl> {
public:
    explicit CRelay(const SwitchSpec& spec) : m_state(spec, static_cast<IRelay*>(this), vt::uuidof<_IRelayEvents>())
    {
        AddConnectionPoint(m_state.Events());
    }
    HRESULT get_Name(BSTR* p) override { return m_state.Name(p); }
    HRESULT get_Enabled(VARIANT_BOOL* p) override { return m_state.Controllable(p); }
    HRESULT GetState(VARIANT_BOOL* p) override { return m_state.Get(p); }
    HRESULT SetState(VARIANT_BOOL on) override { return m_state.Request(Self(), on); }
    void Change(bool on) { m_state.Change(Self(), on); }
    bool IsOn() const { return m_state.IsOn(); }

private:
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IRelay*>(this)); }
    CSwitchState m_state;
};

// Collection for outputs, contacts and relays: Collection is its interface, Item the interface of
// an element and Object the class stored. It holds references, so its items remain usable after
// the device has been removed.
template <class Collection, class Item, class Object>
class CItems final : public vt::RefCountedObject<vt::InterfaceMap<Collection, vt::Via<IDispatch, Collection>>,
                                                 NoDispatch<Collection>> {
public:
    explicit CItems(std::vector<CComPtr<Object>> items) : m_items(std::move(items)) {}
    HRESULT get_Count(LONG* p) override { return p ? (*p = static_cast<LONG>(m_items.size()), S_OK) : E_POINTER; }
    HRESULT get_Item(VARIANT index, Item** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // As in CChannels, an index of an unsupported type becomes 0 and is refused here.
        const int n = NumberOf(index);
        if (n < 1 || n > static_cast<int>(m_items.size()))
            return E_INVALIDARG;
        return Hand(static_cast<Item*>(m_items[static_cast<std::size_t>(n - 1)].p), pp);
    }

private:
    std::vector<CComPtr<Object>> m_items;
};

// Returns by value because the fallback is a temporary. With three outputs and one entry, index 0
// gets the entry and indexes 1 and 2 a default Spec.
template <class Spec> Spec EntryOf(const std::vector<Spec>& entries, LONG i)
{
    return i < static_cast<LONG>(entries.size()) ? entries[static_cast<std::size_t>(i)] : Spec{};
}

// A null vector, meaning no device items, gives an empty collection and S_OK, so clients can loop
// over it without a special case. Item cannot be deduced from the arguments, so callers name it.
template <class Collection, class Item, class Object>
HRESULT Collect(const std::vector<CComPtr<Object>>* items, Collection** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = new CItems<Collection, Item, Object>(items ? *items : std::vector<CComPtr<Object>>{});
    return S_OK;
}

} // namespace

// The objects behind one placed device, held through a shared_ptr. The lists are filled by
// MakeDeviceItems and only read afterwards in this code, so they carry no lock; each object guards
// its own state.
class DeviceItems {
public:
    std::vector<CComPtr<COutput>> outputs;
    std::vector<CComPtr<CContact>> contacts;
    std::vector<CComPtr<CRelay>> relays;

    // Gives a borrowed pointer for a number counted from 1, null for 0, negative or too large
    // ones. Callers keep the shared_ptr or take a reference while they use it.
    template <class T> static T* At(const std::vector<CComPtr<T>>& items, int n)
    {
        return n >= 1 && n <= static_cast<int>(items.size()) ? items[static_cast<std::size_t>(n - 1)].p : nullptr;
    }
};

// The counts decide how many objects exist, not the entry lists: one relay with two relayItems
// gives one relay and ignores the second entry, and a count of 0 gives none.
std::shared_ptr<DeviceItems> MakeDeviceItems(const DeviceSpec& spec)
{
    auto items = std::make_shared<DeviceItems>();
    for (LONG i = 0; i < spec.videoOutputs; ++i)
        items->outputs.emplace_back().Attach(new COutput(EntryOf(spec.outputItems, i)));
    for (LONG i = 0; i < spec.alarmInputs; ++i)
        items->contacts.emplace_back().Attach(new CContact(EntryOf(spec.contactItems, i)));
    for (LONG i = 0; i < spec.relays; ++i)
        items->relays.emplace_back().Attach(new CRelay(EntryOf(spec.relayItems, i)));
    return items;
}

// Null items are allowed here and in the two functions below; the result is then an empty
// collection, not an error.
HRESULT VideoOutputsOf(const std::shared_ptr<DeviceItems>& items, IVideoOutputs** pp)
{
    return Collect<IVideoOutputs, IVideoOutput>(items ? &items->outputs : nullptr, pp);
}

HRESULT AlarmInputsOf(const std::shared_ptr<DeviceItems>& items, IAlarmInputs** pp)
{
    return Collect<IAlarmInputs, IAlarmInput>(items ? &items->contacts : nullptr, pp);
}

HRESULT RelaysOf(const std::shared_ptr<DeviceItems>& items, IRelays** pp)
{
    return Collect<IRelays, IRelay>(items ? &items->relays : nullptr, pp);
}

namespace {

// The output of a host with a reference, so that it outlives a concurrent RemoveDevice.
CComPtr<COutput> OutputOf(const QString& host, int output)
{
    const auto items = ItemsOfHost(host);
    // The reference is taken while the local shared_ptr still holds the items; after the return it
    // alone keeps the output alive.
    return CComPtr<COutput>(items ? DeviceItems::At(items->outputs, output) : nullptr);
}

} // namespace

QString OutputLayout(const QString& host, int output)
{
    const auto o = OutputOf(host, output);
    return o ? o->Layout() : QString();
}

std::map<LONG, LONG> OutputCameoMapping(const QString& host, int output)
{
    const auto o = OutputOf(host, output);
    return o ? o->Mapping() : std::map<LONG, LONG>{};
}

// Zero can mean an unknown host or output as well as one that was never written.
int ConfigurationWrites(const QString& host, int output)
{
    const auto o = OutputOf(host, output);
    return o ? o->Writes() : 0;
}

bool SetOutputLayout(const QString& host, int output, const QString& description)
{
    const auto o = OutputOf(host, output);
    // False for an unknown output and for a layout it does not support; in both cases no event is
    // fired.
    return o && o->ChangeLayout(description);
}

ChannelState ChannelStateOf(const QString& host, int output, int channel)
{
    const auto o = OutputOf(host, output);
    // A plain pointer is enough, since o holds the output and the output holds its channels until
    // the return.
    CChannel* c = o ? o->Channel(channel) : nullptr;
    return c ? c->State() : ChannelState{};
}

bool ShowOnChannel(const QString& host, int output, int channel, const QString& url, LONG input)
{
    const auto o = OutputOf(host, output);
    CComPtr<CChannel> c(o ? o->Channel(channel) : nullptr);
    if (!c)
        return false;
    // No stream, encoder or audio flags: the session made for this source has a null video stream,
    // and ChannelState reports 0 for the other two.
    c->Show(url, input, {}, 0, 0);
    return true;
}

bool ClearChannel(const QString& host, int output, int channel)
{
    const auto o = OutputOf(host, output);
    CComPtr<CChannel> c(o ? o->Channel(channel) : nullptr);
    // Also false when the channel exists but showed nothing, as Clear reports whether there was a
    // source to drop.
    return c && c->Clear();
}

// The result tells whether the contact exists, not whether it changed: setting a state it already
// has returns true without an event. A contact that is not controllable is changed all the same.
bool SetContactState(const QString& host, int number, bool on)
{
    const auto items = ItemsOfHost(host);
    CComPtr<CContact> c(items ? DeviceItems::At(items->contacts, number) : nullptr);
    if (c)
        c->Change(on);
    return c != nullptr;
}

// Follows the same rules as SetContactState, for relays.
bool SetRelayState(const QString& host, int number, bool on)
{
    const auto items = ItemsOfHost(host);
    CComPtr<CRelay> r(items ? DeviceItems::At(items->relays, number) : nullptr);
    if (r)
        r->Change(on);
    return r != nullptr;
}

bool ContactState(const QString& host, int number)
{
    const auto items = ItemsOfHost(host);
    // The local shared_ptr keeps the contact alive until the return, so no reference of its own is
    // needed.
    CContact* c = items ? DeviceItems::At(items->contacts, number) : nullptr;
    return c && c->IsOn();
}

bool RelayState(const QString& host, int number)
{
    const auto items = ItemsOfHost(host);
    CRelay* r = items ? DeviceItems::At(items->relays, number) : nullptr;
    // False stands for a relay that is off and for one that does not exist; a test that must tell
    // them apart can use the result of SetRelayState.
    return r && r->IsOn();
}

} // namespace TNX::Net
