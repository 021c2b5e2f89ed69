// The simulated network devices' video outputs, contacts and relays as the SDK's objects: one set
// of items per placed device, layouts and display configurations, channels showing streams and
// sources, switches refusing what cannot be switched, and the events of each.
#include <gtest/gtest.h>

#include <vector>

#include "../event_sink.h"
#include "../stream_stubs.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/com/safearray.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/plugin.h"

namespace {

// Drives one simulated device from two sides: the tests call its COM interfaces as a client would,
// while the TNX::Net functions place the device, change it from its own side and read its state
// back. AddDevice comes before connecting, since the URL names the device by its host. Output,
// Channel and the collections lead from the fixture's proxy to the items under test. Events go to
// a Recorder, and the Advised that ties it to a source is declared after it, so that it unadvises
// first.
const QString kHost = QStringLiteral("10.7.0.1");

// Every event of one interface, its arguments in call order.
template <class Events> class Recorder final : public EventSinkOf<Events> {
public:
    struct Event {
        DISPID id;
        std::vector<CComVariant> args;
    };
    std::vector<Event> events;
    // DISPPARAMS holds the arguments last first, so the loop counts down to restore call order:
    // with two arguments it takes rgvarg[1], then rgvarg[0]. The CComVariant copies outlive the
    // call and hold a reference to an object they carry. Null params leave the event without
    // arguments.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Event event{id, {}};
        for (UINT i = params ? params->cArgs : 0; i > 0; --i)
            event.args.emplace_back(params->rgvarg[i - 1]);
        events.push_back(std::move(event));
        return S_OK;
    }
};

// A sink advised for the test's length. The events it keeps hold their sources, and a source
// holds its sinks: without the unadvise neither would ever go.
template <class Events> class Advised {
public:
    Advised(IUnknown* source, Recorder<Events>* sink) : m_source(source)
    {
        EXPECT_EQ(AtlAdvise(source, static_cast<IDispatch*>(sink), vt::uuidof<Events>(), &m_cookie), S_OK);
    }
    // Runs before the test's own sink and source pointers go, as those were declared earlier. Once
    // the source has dropped the sink, the sink's last release frees its events and with them
    // their references to the source.
    ~Advised()
    {
        if (m_cookie)
            AtlUnadvise(m_source, vt::uuidof<Events>(), m_cookie);
    }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

private:
    CComPtr<IUnknown> m_source;
    DWORD m_cookie = 0;
};

// Returns null when creating the connect object or connecting fails. The connection result is not
// looked at, so a caller learns of a failure from the pointer alone.
CComPtr<TNX::IDeviceProxy> Connect()
{
    CComPtr<TNX::IOpenDeviceConnect> connect;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_TavikBDeviceProxy, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenDeviceConnect>(),
                               reinterpret_cast<void**>(&connect.p)),
              S_OK);
    CComPtr<TNX::IDeviceProxy> proxy;
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    CComBSTR url(QStringLiteral("tavik://") + kHost);
    if (connect)
        connect->Connect(url, 1000, &result, &proxy.p);
    return proxy;
}

// A short makes the variant VT_I2, whereas a plain literal, as in CComVariant(1), makes it VT_I4.
// The collections count from 1.
CComVariant Index(short n)
{
    return CComVariant(n);
}

class SimulatedItems : public ::testing::Test {
protected:
    // The device list outlasts the fixture object and the tests share one host, so it is emptied
    // here. This body runs before the proxy member is released.
    ~SimulatedItems() override { TNX::Net::ClearDevices(); }

    // Places one output with three layouts and three channels, two contacts and one relay; the
    // counts agree with the item lists. List order sets the one-based item numbers, so Door is
    // contact 1 and the failing one contact 2.
    void Place()
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x602;
        spec.videoOutputs = 1;
        spec.alarmInputs = 2;
        spec.relays = 1;
        TNX::Net::OutputSpec output;
        output.name = QStringLiteral("Wall 1");
        output.layouts =
            QStringList{QStringLiteral("Single"), QStringLiteral("3x2"), QStringLiteral("1x1, 5 thumbs, Bottom Right")};
        output.channels = 3;
        spec.outputItems = {output};
        TNX::Net::SwitchSpec fixed;
        fixed.name = QStringLiteral("Door");
        fixed.controllable = false;
        TNX::Net::SwitchSpec failing;
        failing.failing = true;
        spec.contactItems = {fixed, failing};
        spec.relayItems = {TNX::Net::SwitchSpec{QStringLiteral("Siren"), true, false, false}};
        TNX::Net::AddDevice(kHost, spec);
        proxy = Connect();
        ASSERT_TRUE(proxy);
    }
    CComPtr<TNX::IVideoOutput> Output()
    {
        CComPtr<TNX::IVideoOutputs> outputs;
        EXPECT_EQ(proxy->get_VideoOutputs(&outputs.p), S_OK);
        CComPtr<TNX::IVideoOutput> output;
        EXPECT_EQ(outputs->get_Item(Index(1), &output.p), S_OK);
        return output;
    }
    // The result of get_Item is left unchecked, so a test has to assert the returned pointer
    // before using it.
    CComPtr<TNX::IVideoOutputChannel> Channel(short n)
    {
        CComPtr<TNX::IVideoOutputChannels> channels;
        EXPECT_EQ(Output()->get_Channels(&channels.p), S_OK);
        CComPtr<TNX::IVideoOutputChannel> channel;
        channels->get_Item(Index(n), &channel.p);
        return channel;
    }

    CComPtr<TNX::IDeviceProxy> proxy;
};

QString Description(TNX::IDisplayLayout* layout)
{
    CComBSTR text;
    EXPECT_EQ(layout->get_Description(&text), S_OK);
    return text.ToQString();
}

// Fetches the relay through two proxies and compares raw pointers: they are equal because the item
// belongs to the device, not to the proxy that asked. With one relay placed, index 2 is refused.
TEST_F(SimulatedItems, CollectionsServeTheSameItemsToEveryProxyOfTheDevice)
{
    Place();
    CComPtr<TNX::IDeviceProxy> other = Connect();
    CComPtr<TNX::IRelays> mine, theirs;
    ASSERT_EQ(proxy->get_Relays(&mine.p), S_OK);
    ASSERT_EQ(other->get_Relays(&theirs.p), S_OK);
    LONG count = 0;
    EXPECT_EQ(mine->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    CComPtr<TNX::IRelay> a, b, none;
    EXPECT_EQ(mine->get_Item(Index(1), &a.p), S_OK);
    EXPECT_EQ(theirs->get_Item(CComVariant(1), &b.p), S_OK) << "VT_I4 is taken too";
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(mine->get_Item(Index(2), &none.p), E_INVALIDARG);
    EXPECT_EQ(none.p, nullptr);
    CComBSTR name;
    EXPECT_EQ(a->get_Name(&name), S_OK);
    EXPECT_EQ(name.ToQString(), QStringLiteral("Siren"));
}

TEST_F(SimulatedItems, AnOutputListsItsLayoutsAndTakesAConfigurationOnlyWhenSet)
{
    Place();
    CComPtr<TNX::IVideoOutput> output = Output();
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(output->get_SupportedLayouts(&array), S_OK);
    ASSERT_EQ(SafeArrayGetDim(array), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    std::vector<CComPtr<TNX::IDisplayLayout>> layouts;
    std::vector<LONG> cameos;
    for (LONG i = lower; i <= upper; ++i) {
        CComPtr<IDispatch> element;
        // SafeArrayGetElement adds a reference to the object it copies out, and element releases
        // that one. The layouts kept in the vector hold their own, so they stay valid after
        // SafeArrayDestroy.
        ASSERT_EQ(SafeArrayGetElement(array, &i, &element.p), S_OK);
        CComPtr<TNX::IDisplayLayout> layout;
        ASSERT_EQ(element->QueryInterface(&layout), S_OK);
        LONG n = 0;
        layout->get_CameoCount(&n);
        cameos.push_back(n);
        layouts.push_back(layout);
    }
    SafeArrayDestroy(array);
    // Single has 1 cameo, the grid 3 * 2 = 6, and the last layout 1 + 5 thumbs = 6.
    EXPECT_EQ(cameos, (std::vector<LONG>{1, 6, 6}));
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("Single"));

    CComPtr<Recorder<TNX::_IVideoOutputEvents2>> sink;
    sink.Attach(new Recorder<TNX::_IVideoOutputEvents2>());
    const Advised advised(output, sink.p);
    CComPtr<TNX::IDisplayConfiguration> configuration;
    ASSERT_EQ(output->GetDisplayConfiguration(&configuration.p), S_OK);
    EXPECT_EQ(configuration->put_Layout(layouts[1]), S_OK);
    EXPECT_EQ(configuration->put_CameoMapping(2, 3), S_OK);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("Single")) << "a handed-out copy changes nothing";
    EXPECT_TRUE(sink->events.empty());

    // Applies the layout and the mapping together, which makes one write and one event rather than
    // one for each put.
    EXPECT_EQ(output->SetDisplayConfiguration(configuration), S_OK);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("3x2"));
    EXPECT_EQ(TNX::Net::OutputCameoMapping(kHost, 1), (std::map<LONG, LONG>{{2, 3}}));
    EXPECT_EQ(TNX::Net::ConfigurationWrites(kHost, 1), 1);
    ASSERT_EQ(sink->events.size(), 1u);
    ASSERT_EQ(sink->events[0].args.size(), 2u);
    CComPtr<TNX::IDisplayConfiguration> told;
    // The type is checked before pdispVal is read, since a variant is a union and another type
    // would make the pointer meaningless.
    ASSERT_EQ(sink->events[0].args[0].vt, VT_DISPATCH);
    sink->events[0].args[0].pdispVal->QueryInterface(&told);
    ASSERT_TRUE(told);
    CComPtr<TNX::IDisplayLayout> toldLayout;
    told->get_Layout(&toldLayout.p);
    EXPECT_EQ(Description(toldLayout), QStringLiteral("3x2"));

    // The device's own change is told too; a layout it lacks is not taken.
    EXPECT_TRUE(TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("1x1, 5 thumbs, Bottom Right")));
    EXPECT_FALSE(TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("2x2")));
    // One event came from SetDisplayConfiguration and one from the device's own change; the
    // refused 2x2 adds none.
    EXPECT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("1x1, 5 thumbs, Bottom Right"));
}

// Supplies a fixed URL and input number that the channel test finds again in the channel's state
// and in its media session. The caller frees the BSTR, as is usual for COM out parameters.
class Origin final : public vt::UnknownImpl<TNX::Net::IStreamOrigin> {
public:
    HRESULT GetOrigin(BSTR* url, LONG* input) override
    {
        *url = vt::ToBstr(QStringLiteral("10.8.0.4"));
        *input = 5;
        return S_OK;
    }
};

// A stream that only tells its origin and its encoder.
class Stream final : public DataStreamStub<vt::UnknownImpl<TNX::IDataStream, TNX::Net::IStreamOrigin>> {
public:
    HRESULT GetOrigin(BSTR* url, LONG* input) override { return m_origin.GetOrigin(url, input); }
    HRESULT get_Encoder(LONG* p) override { return *p = 2, S_OK; }

private:
    Origin m_origin;
};

// ConnectTo takes the stream's origin, encoder and audio flags into the channel's state, and the
// media session serves the same URL and number. Disconnect ends both and raises one event; a
// second Disconnect still returns S_OK.
TEST_F(SimulatedItems, AChannelShowsAConnectedStreamUntilDisconnected)
{
    Place();
    CComPtr<TNX::IVideoOutputChannel> channel = Channel(2);
    ASSERT_TRUE(channel);
    SHORT index = 0;
    channel->get_Index(&index);
    EXPECT_EQ(index, 2);
    CComPtr<Recorder<TNX::_IVideoOutputChannelEvents>> sink;
    sink.Attach(new Recorder<TNX::_IVideoOutputChannelEvents>());
    const Advised advised(channel, sink.p);

    CComPtr<TNX::IDataStream> stream;
    // Attach takes over the reference the new object starts with; assigning the pointer would add
    // one that nobody releases.
    stream.Attach(new Stream());
    ASSERT_EQ(channel->ConnectTo(stream, TNX::acfIncludeAudio), S_OK);
    const TNX::Net::ChannelState state = TNX::Net::ChannelStateOf(kHost, 1, 2);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.sourceUrl, QStringLiteral("10.8.0.4"));
    EXPECT_EQ(state.sourceId, 5);
    EXPECT_EQ(state.encoder, 2);
    EXPECT_EQ(state.audioFlags, TNX::acfIncludeAudio);
    CComPtr<TNX::IMediaSession> session;
    ASSERT_EQ(channel->get_MediaSession(&session.p), S_OK);
    ASSERT_TRUE(session);
    CComBSTR url;
    session->get_SourceURL(&url);
    EXPECT_EQ(url.ToQString(), QStringLiteral("10.8.0.4"));
    CComPtr<TNX::IMediaSessionSource> source;
    ASSERT_EQ(session->QueryInterface(&source), S_OK);
    LONG id = 0;
    source->get_SourceID(&id);
    EXPECT_EQ(id, 5);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].id, TNX::_IVideoOutputChannelEvents::Dispid::Connection);

    EXPECT_EQ(channel->Disconnect(), S_OK);
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kHost, 1, 2).connected);
    // The pointer must be let go before its address is passed again, or get_MediaSession would
    // overwrite it and leak the reference. With nothing connected the call succeeds and gives
    // null.
    session.Release();
    EXPECT_EQ(channel->get_MediaSession(&session.p), S_OK);
    EXPECT_FALSE(session);
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[1].id, TNX::_IVideoOutputChannelEvents::Dispid::DisConnection);
    ASSERT_EQ(sink->events[1].args.size(), 2u);
    EXPECT_EQ(sink->events[1].args[1].vt, VT_I2);
    EXPECT_EQ(channel->Disconnect(), S_OK);
    EXPECT_EQ(sink->events.size(), 2u) << "nothing to let go of";
}

// Builds its own spec instead of calling Place, and sets the fixture's proxy itself because
// Channel goes through it. The channel count stays at its default, which gives at least one.
TEST_F(SimulatedItems, ANonDecoderChannelRefusesStreams)
{
    TNX::Net::DeviceSpec spec;
    spec.videoOutputs = 1;
    TNX::Net::OutputSpec output;
    output.decoder = false;
    spec.outputItems = {output};
    TNX::Net::AddDevice(kHost, spec);
    proxy = Connect();
    ASSERT_TRUE(proxy);
    CComPtr<TNX::IVideoOutputChannel> channel = Channel(1);
    ASSERT_TRUE(channel);
    // Preset to the opposite of the expected answer, so that a call that wrote nothing would fail
    // the check.
    VARIANT_BOOL decoder = VARIANT_TRUE;
    channel->get_IsDecoder(&decoder);
    EXPECT_EQ(decoder, VARIANT_FALSE);
    CComPtr<TNX::IDataStream> stream;
    stream.Attach(new Stream());
    EXPECT_EQ(channel->ConnectTo(stream, TNX::acfNone), E_FAIL);
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kHost, 1, 1).connected);
}

// Covers two kinds of refusal: a contact that is not controllable answers SetState with
// E_ACCESSDENIED and keeps its state, while a failing one returns E_FAIL even when asked whether
// it can be switched.
TEST_F(SimulatedItems, SwitchesRefuseWhatCannotBeSwitchedAndTellEachChange)
{
    Place();
    CComPtr<TNX::IAlarmInputs> contacts;
    ASSERT_EQ(proxy->get_AlarmInputs(&contacts.p), S_OK);
    CComPtr<TNX::IAlarmInput> door, failing;
    contacts->get_Item(Index(1), &door.p);
    contacts->get_Item(Index(2), &failing.p);
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_EQ(door->get_IsControllable(&value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE);
    EXPECT_EQ(failing->get_IsControllable(&value), E_FAIL);
    EXPECT_EQ(door->SetState(VARIANT_TRUE), E_ACCESSDENIED);
    EXPECT_FALSE(TNX::Net::ContactState(kHost, 1));

    CComPtr<Recorder<TNX::_IAlarmInputEvents>> sink;
    sink.Attach(new Recorder<TNX::_IAlarmInputEvents>());
    const Advised advised(door, sink.p);
    // The device's side may change a contact that a client cannot switch. The second call returns
    // true as well, though the state is already set, but raises no event.
    EXPECT_TRUE(TNX::Net::SetContactState(kHost, 1, true));
    EXPECT_TRUE(TNX::Net::SetContactState(kHost, 1, true));
    ASSERT_EQ(sink->events.size(), 1u) << "only a change is told";
    ASSERT_EQ(sink->events[0].args.size(), 2u);
    EXPECT_EQ(sink->events[0].args[0].vt, VT_DISPATCH);
    EXPECT_EQ(static_cast<IUnknown*>(sink->events[0].args[0].pdispVal), static_cast<IUnknown*>(door.p))
        << "the source is the item's own interface pointer";
    EXPECT_EQ(sink->events[0].args[1].vt, VT_BOOL);
    EXPECT_EQ(sink->events[0].args[1].boolVal, VARIANT_TRUE);
    EXPECT_EQ(door->GetState(&value), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE);

    CComPtr<TNX::IRelays> relays;
    ASSERT_EQ(proxy->get_Relays(&relays.p), S_OK);
    CComPtr<TNX::IRelay> siren;
    relays->get_Item(Index(1), &siren.p);
    CComPtr<Recorder<TNX::_IRelayEvents>> relaySink;
    relaySink.Attach(new Recorder<TNX::_IRelayEvents>());
    const Advised relayAdvised(siren, relaySink.p);
    EXPECT_EQ(siren->SetState(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(TNX::Net::RelayState(kHost, 1));
    EXPECT_EQ(relaySink->events.size(), 1u);
    EXPECT_FALSE(TNX::Net::SetRelayState(kHost, 2, true)) << "no such relay";
}

} // namespace
