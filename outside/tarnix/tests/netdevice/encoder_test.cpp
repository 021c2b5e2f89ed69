// Encoders on the simulated network: "Yra.Hesk.DeviceProxy" reaches the device at a URL's host
// while paths and file URLs stay with the .mp4 plug-in; the device's video inputs are real
// items that fire their state events and whose camera controllers record every call.
#include <gtest/gtest.h>

#include <vector>

#include "../event_sink.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/mediadb.h"
#include "tarnix/plugin.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "testsupport/fakeplugin.h"
#include "testsupport/pump.h"

namespace {

using TNX::Net::ControllerCalls;

// The URL table further down spells this address out as a literal, and the test there counts
// connections by searching a URL for kHost, so the two must change together.
const QString kHost = QStringLiteral("10.7.0.1");

// Stands in for the .mp4 plug-in's proxy class: it takes every URL it is given and tells
// which it got, so a test sees where the connector sent a connection.
QStringList& FileProxyUrls()
{
    // The list is built on first use and outlives each test, so the fixture's constructor has to
    // empty it before a test reads it.
    static QStringList urls;
    return urls;
}

class CFileProxy final
    : public vt::RefCountedObject<vt::InterfaceMap<TNX::IOpenDeviceConnect>, TNX::IOpenDeviceConnect> {
public:
    // Notes the URL exactly as received, then refuses with a null proxy. The creConnectionFailure
    // set here is the result that the file rows of the URL table expect to come back through the
    // connector.
    HRESULT Connect(BSTR url, LONG, TNX::ConnectResultEnum* result, TNX::IDeviceProxy** pp) override
    {
        FileProxyUrls().append(vt::FromBstr(url));
        *pp = nullptr;
        *result = TNX::creConnectionFailure;
        return E_FAIL;
    }
};

// Runs during static initialisation, so the class is known under its CLSID and ProgID before a
// test body starts. Attach adopts the new object without another AddRef; QueryInterface then gives
// the caller its own reference, and p drops the first one on return, which also frees the object
// when riid is not supported.
const vt::ClassRegistration g_fileProxy(TNX::CLSID_HeskDeviceProxy,
                                        [](REFIID riid, void** ppv) {
                                            CComPtr<TNX::IOpenDeviceConnect> p;
                                            p.Attach(new CFileProxy);
                                            return p->QueryInterface(riid, ppv);
                                        },
                                        {QStringLiteral("Yra.Hesk.DeviceProxy")});

// Records the connector's results.
class ResultSink final : public EventSinkOf<TNX::_IDeviceConnectorEvents> {
public:
    std::vector<LONG> results;
    // The dispid is not looked at: an event counts as a result only if it has three arguments and
    // the first declared one is a VT_I4. Other shapes are ignored but still answered with S_OK.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: the result is at index 2.
        if (params && params->cArgs == 3 && params->rgvarg[2].vt == VT_I4)
            results.push_back(params->rgvarg[2].lVal);
        return S_OK;
    }
};

// Sets up one device whose three inputs behave differently, and the tests rely on their numbers: 1
// works fully, 2 has no camera controller, and 3 has a controller whose calls fail. A test that
// needs another device adds its own spec.
class Encoder : public ::testing::Test {
protected:
    Encoder()
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 22; // an encoder
        spec.name = QStringLiteral("Encoder");
        spec.videoInputs = 3;
        TNX::Net::VideoInputSpec first;
        first.name = QStringLiteral("Gate");
        first.motion = true;
        TNX::Net::VideoInputSpec absent;
        // This HRESULT is what get_CameraController itself returns for the input, so no controller
        // object is handed out.
        absent.controller = E_NOTIMPL;
        TNX::Net::VideoInputSpec failing;
        // Here the controller does exist, but its calls return E_FAIL. With secondInterface off, a
        // query for ICameraController2 gives E_NOINTERFACE as well.
        failing.callResult = E_FAIL;
        failing.secondInterface = false;
        // Position decides the number clients use: index 0 becomes input 1, index 2 becomes input
        // 3.
        spec.inputs = {first, absent, failing};
        TNX::Net::AddDevice(kHost, spec);
        FileProxyUrls().clear();
        // A fatal ASSERT cannot be used in a constructor, so a failure here is only reported and
        // the test body still runs, with an empty connector.
        EXPECT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
    }
    // The simulated devices live outside the fixture, so without this they would still be there
    // for the next test. The body runs before the members are destroyed, so the connector is
    // released after the devices are cleared.
    ~Encoder() override { TNX::Net::ClearDevices(); }

    // Connects synchronously. The raw &proxy.p bypasses the smart pointer, so proxy must be empty
    // on entry; a reference it already held would be overwritten without a Release.
    HRESULT Connect(const QString& url, CComPtr<TNX::IDeviceProxy>& proxy)
    {
        CComBSTR u(url), progId(QStringLiteral("Yra.Hesk.DeviceProxy"));
        return connector->Connect(u, progId, &proxy.p);
    }

    // Goes through the connector anew on each call and lets the proxy go on return; the input
    // lives on through its own reference. The result is empty if a step fails. Numbers start at 1
    // and are passed as a VT_I2 variant.
    CComPtr<TNX::IVideoInput> Input(LONG number)
    {
        CComPtr<TNX::IDeviceProxy> proxy;
        EXPECT_EQ(Connect(QStringLiteral("tcp://") + kHost, proxy), S_OK);
        CComPtr<TNX::IVideoInputs> inputs;
        CComPtr<TNX::IVideoInput> input;
        if (proxy && SUCCEEDED(proxy->get_VideoInputs(&inputs.p))) {
            CComVariant index(static_cast<short>(number));
            inputs->get_Item(index, &input.p);
        }
        return input;
    }

    // No plug-in is registered: the file proxy above is the class of its ProgID.
    connectortest::TempRegistry registry;
    // Declared after the registry so that it is destroyed first: members go in reverse order, and
    // the connector is released while the temporary registry still exists.
    CComPtr<TNX::IDeviceConnector> connector;
};

struct ConnectCase {
    const char* url;
    bool simulated; // reaches the simulated network (else the .mp4 plug-in)
    LONG result; // the connector's result
};
// Encoder already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EncoderConnect : public Encoder, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(EncoderConnect, GoesToTheNetworkOrToTheFilePlugIn)
{
    const ConnectCase c = GetParam();
    CComPtr<ResultSink> sink;
    sink.Attach(new ResultSink);
    const IID& events = vt::uuidof<TNX::_IDeviceConnectorEvents>();
    DWORD cookie = 0;
    // The sink is advised before ConnectAsync so that the result cannot be fired while nobody is
    // listening.
    ASSERT_EQ(AtlAdvise(connector, static_cast<IDispatch*>(sink.p), events, &cookie), S_OK);

    const QString url = QString::fromLatin1(c.url);
    CComBSTR u(url), progId(QStringLiteral("Yra.Hesk.DeviceProxy"));
    ASSERT_EQ(connector->ConnectAsync(u, progId), S_OK);
    // The result may come after ConnectAsync has returned, so the test pumps until the sink holds
    // one.
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return !sink->results.empty(); }));
    // Unadvising comes before the checks because a failing ASSERT leaves the test body at once and
    // would skip it.
    AtlUnadvise(connector, events, cookie);

    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_EQ(sink->results.front(), c.result);
    // A file URL must reach the plug-in character for character and just once; a network URL must
    // not reach it at all.
    EXPECT_EQ(FileProxyUrls(), c.simulated ? QStringList() : QStringList{url});
    EXPECT_EQ(TNX::Net::ConnectCount(kHost), c.simulated && url.contains(kHost) ? 1 : 0);
}
// The file rows probe what might be mistaken for a network scheme: an upper-case FILE with a
// localhost authority, a drive letter before the colon, and a "://" in the middle of a path that
// starts with a slash. The device has no password set, yet the row that supplies credentials is
// refused.
INSTANTIATE_TEST_SUITE_P(Urls, EncoderConnect,
                         ::testing::Values(ConnectCase{"tcp://10.7.0.1", true, TNX::creInitialized},
                                           ConnectCase{"quarm://live@10.7.0.1?ABC", true, TNX::creInitialized},
                                           ConnectCase{"tcp://user@10.7.0.1:ipw=any", true, TNX::creInvalidCredentials},
                                           ConnectCase{"tcp://10.7.0.99", true, TNX::creConnectionUnavailable},
                                           ConnectCase{"/exports/day1.mp4", false, TNX::creConnectionFailure},
                                           ConnectCase{"file:///exports/day1.mp4", false, TNX::creConnectionFailure},
                                           ConnectCase{"FILE://localhost/exports/day1.mp4", false,
                                                       TNX::creConnectionFailure},
                                           ConnectCase{"C:/exports/day1.mp4", false, TNX::creConnectionFailure},
                                           ConnectCase{"/exports/a://b.mp4", false, TNX::creConnectionFailure}));

TEST_F(Encoder, ReportsItsTypeAndServesItsInputsFromOne)
{
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(Connect(QStringLiteral("tcp://") + kHost, proxy), S_OK);
    CComPtr<TNX::IDeviceInfo> info;
    ASSERT_EQ(proxy->get_Info(&info.p), S_OK);
    LONG type = 0;
    info->get_Type(&type);
    EXPECT_EQ(type, 22);

    CComPtr<TNX::IVideoInputs> inputs;
    ASSERT_EQ(proxy->get_VideoInputs(&inputs.p), S_OK);
    LONG count = 0;
    inputs->get_Count(&count);
    EXPECT_EQ(count, 3);
    CComPtr<TNX::IVideoInput> first, again, none;
    ASSERT_EQ(inputs->get_Item(CComVariant(short{1}), &first.p), S_OK);
    ASSERT_EQ(inputs->get_Item(CComVariant(short{1}), &again.p), S_OK);
    EXPECT_EQ(first.p, again.p); // one object per input, whoever asks
    // The valid range is 1 to 3, so 0 and 4 are the nearest numbers outside it. Both must leave
    // the output pointer untouched or null.
    EXPECT_EQ(inputs->get_Item(CComVariant(short{0}), &none.p), E_INVALIDARG);
    EXPECT_EQ(inputs->get_Item(CComVariant(short{4}), &none.p), E_INVALIDARG);
    EXPECT_FALSE(none);

    CComBSTR name;
    first->get_Name(&name);
    EXPECT_EQ(name.ToQString(), QStringLiteral("Gate"));
    CComPtr<TNX::IVideoInput> second;
    ASSERT_EQ(inputs->get_Item(CComVariant(short{2}), &second.p), S_OK);
    CComBSTR noName;
    second->get_Name(&noName);
    // An input without a name in its spec gives a null BSTR.
    EXPECT_EQ(noName.m_str, nullptr);
    // Each variable starts at the opposite of the value expected below, so a getter that fails to
    // write its result is caught.
    VARIANT_BOOL signal = VARIANT_FALSE, motion = VARIANT_FALSE, alarm = VARIANT_TRUE;
    first->GetSignalState(&signal);
    first->GetMotionState(&motion);
    first->GetAlarmState(&alarm);
    EXPECT_EQ(signal, VARIANT_TRUE);
    EXPECT_EQ(motion, VARIANT_TRUE);
    EXPECT_EQ(alarm, VARIANT_FALSE);
}

// Records the events of one input's event interface: dispid, source and the values.
template <class Events> class InputListener final : public EventSinkOf<Events> {
public:
    struct Event {
        // Not a counted reference: it serves only for comparing addresses and must not be called
        // through.
        IUnknown* source;
        std::vector<LONG> values;
    };
    std::vector<Event> events;
    // Walks the arguments from the highest index down, which restores their declared order: with
    // cArgs at 4 it visits 3, 2, 1, 0. The source is kept apart from the values, and arguments of
    // other types are skipped.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Event e{nullptr, {}};
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            if (v.vt == VT_DISPATCH) {
                // COM guarantees a stable pointer only for IUnknown, so the source is reduced to
                // that before it is stored. The reference ends with this block; the address alone
                // is kept.
                CComPtr<IUnknown> unk;
                v.pdispVal->QueryInterface(&unk);
                e.source = unk.p;
            } else if (v.vt == VT_BOOL) {
                e.values.push_back(v.boolVal == VARIANT_TRUE ? 1 : 0);
            } else if (v.vt == VT_I4) {
                e.values.push_back(v.lVal);
            }
        }
        events.push_back(e);
        return S_OK;
    }
};

// Returns a value, so it has to use EXPECT: a fatal ASSERT works only in void functions. After a
// failure the test carries on.
template <class Sink> DWORD Advise(IUnknown* source, REFIID iid, Sink* sink)
{
    DWORD cookie = 0;
    EXPECT_EQ(AtlAdvise(source, static_cast<IDispatch*>(sink), iid, &cookie), S_OK);
    return cookie;
}

TEST_F(Encoder, InputsFireTheirSignalAndStateEventsWithThemselvesAsSource)
{
    CComPtr<TNX::IVideoInput> input = Input(1);
    ASSERT_TRUE(input);
    // The listeners store the source as its IUnknown, so the input is queried the same way to make
    // the addresses comparable.
    CComPtr<IUnknown> identity;
    input->QueryInterface(&identity);
    CComPtr<InputListener<TNX::_IVideoInputEvents>> signalSink;
    signalSink.Attach(new InputListener<TNX::_IVideoInputEvents>);
    CComPtr<InputListener<TNX::_IVideoInputStateEvents>> stateSink;
    stateSink.Attach(new InputListener<TNX::_IVideoInputStateEvents>);
    Advise(input, vt::uuidof<TNX::_IVideoInputEvents>(), signalSink.p);
    Advise(input, vt::uuidof<TNX::_IVideoInputStateEvents>(), stateSink.p);
    // Sinks are counted per input and per event interface: advising input 1 leaves the count of
    // input 2 at 0.
    EXPECT_EQ(TNX::Net::SignalSinkCount(kHost, 1), 1);
    EXPECT_EQ(TNX::Net::StateSinkCount(kHost, 1), 1);
    EXPECT_EQ(TNX::Net::SignalSinkCount(kHost, 2), 0);

    EXPECT_TRUE(TNX::Net::SetSignalState(kHost, 1, false, false, true));
    EXPECT_TRUE(TNX::Net::FireVideoInputState(kHost, 1, TNX::visAlarm | TNX::visMotion));
    EXPECT_FALSE(TNX::Net::SetSignalState(kHost, 4, true, false, false));
    EXPECT_FALSE(TNX::Net::FireVideoInputState(QStringLiteral("10.7.0.2"), 1, 0));

    ASSERT_EQ(signalSink->events.size(), 1u);
    EXPECT_EQ(signalSink->events[0].source, identity.p);
    EXPECT_EQ(signalSink->events[0].values, (std::vector<LONG>{0, 0, 1}));
    ASSERT_EQ(stateSink->events.size(), 1u);
    EXPECT_EQ(stateSink->events[0].source, identity.p);
    // 0x180 is visAlarm and visMotion combined, delivered as one VT_I4 value.
    EXPECT_EQ(stateSink->events[0].values, (std::vector<LONG>{0x180}));
    VARIANT_BOOL signal = VARIANT_TRUE, alarm = VARIANT_FALSE;
    input->GetSignalState(&signal);
    input->GetAlarmState(&alarm);
    EXPECT_EQ(signal, VARIANT_FALSE);
    EXPECT_EQ(alarm, VARIANT_TRUE);
}

TEST_F(Encoder, ControllerRecordsEveryCallInOrder)
{
    CComPtr<TNX::IVideoInput> input = Input(1);
    ASSERT_TRUE(input);
    CComPtr<TNX::ICameraController> controller;
    ASSERT_EQ(input->get_CameraController(&controller.p), S_OK);
    CComPtr<TNX::ICameraController2> second;
    // Both interfaces belong to the same controller, so the SendCommand made through this one ends
    // up in the same call list as the others.
    ASSERT_EQ(controller->QueryInterface(&second), S_OK);

    controller->SetController(CComBSTR(QStringLiteral("Pelco-D")), CComBSTR(QStringLiteral("9600")), 1);
    VARIANT_BOOL controllable = VARIANT_FALSE;
    controller->get_IsControllable(&controllable);
    EXPECT_EQ(controllable, VARIANT_TRUE);
    controller->PTZ(20, 0, -3, TNX::ptzNormalized);
    controller->Iris(-5);
    controller->Focus(5);
    controller->SetPreset(3);
    controller->GotoPreset(3);
    CComPtr<TNX::IAuxCommands> aux;
    ASSERT_EQ(controller->get_AuxCommands(&aux.p), S_OK);
    CComPtr<TNX::IAuxCommand> command;
    // Fetching the collection, fetching the item and activating it are recorded as three separate
    // calls, with the number 4 carried into the command's own entry.
    ASSERT_EQ(aux->get_Item(CComVariant(short{4}), &command.p), S_OK);
    command->Activate(VARIANT_TRUE);
    CComPtr<TNX::ICameraCapabilities> capabilities;
    ASSERT_EQ(controller->get_Capabilities(&capabilities.p), S_OK);
    SHORT value = 0;
    capabilities->get_Value(&value);
    EXPECT_EQ(value, -1);
    second->SendCommand(7, TNX::cfcShot);

    // Enumerators are logged as numbers: ptzNormalized as 1 and cfcShot as 2. QueryInterface and
    // the capabilities' get_Value leave no entry.
    EXPECT_EQ(ControllerCalls(kHost, 1),
              (QStringList{QStringLiteral("SetController(\"Pelco-D\", \"9600\", 1)"),
                           QStringLiteral("get_IsControllable()"), QStringLiteral("PTZ(20, 0, -3, 1)"),
                           QStringLiteral("Iris(-5)"), QStringLiteral("Focus(5)"), QStringLiteral("SetPreset(3)"),
                           QStringLiteral("GotoPreset(3)"), QStringLiteral("get_AuxCommands()"),
                           QStringLiteral("AuxCommands.get_Item(4)"), QStringLiteral("AuxCommand(4).Activate(true)"),
                           QStringLiteral("get_Capabilities()"), QStringLiteral("SendCommand(7, 2)")}));
    EXPECT_TRUE(ControllerCalls(kHost, 2).isEmpty());
    TNX::Net::ClearControllerCalls(kHost, 1);
    EXPECT_TRUE(ControllerCalls(kHost, 1).isEmpty());
}

TEST_F(Encoder, ControllerCanBeAbsentOrFailing)
{
    CComPtr<TNX::ICameraController> none;
    EXPECT_EQ(Input(2)->get_CameraController(&none.p), E_NOTIMPL);
    EXPECT_FALSE(none);

    CComPtr<TNX::ICameraController> failing;
    ASSERT_EQ(Input(3)->get_CameraController(&failing.p), S_OK);
    CComPtr<TNX::ICameraController2> second;
    EXPECT_EQ(failing->QueryInterface(&second), E_NOINTERFACE);
    // A failing call is still recorded, as the list below shows; the failed query before it is
    // not.
    EXPECT_EQ(failing->PTZ(1, 0, 0, TNX::ptzNormalized), E_FAIL);
    CComPtr<TNX::IAuxCommands> aux;
    EXPECT_EQ(failing->get_AuxCommands(&aux.p), E_FAIL);
    EXPECT_FALSE(aux);
    EXPECT_EQ(ControllerCalls(kHost, 3),
              (QStringList{QStringLiteral("PTZ(1, 0, 0, 1)"), QStringLiteral("get_AuxCommands()")}));

    // A controller whose query fails.
    TNX::Net::DeviceSpec spec;
    spec.type = 22;
    spec.videoInputs = 1;
    spec.inputs.resize(1);
    spec.inputs[0].controller = E_FAIL;
    // Adding a device for a host already in use replaces its spec: input 1, which had a working
    // controller, now answers with E_FAIL.
    TNX::Net::AddDevice(kHost, spec);
    CComPtr<TNX::ICameraController> broken;
    EXPECT_EQ(Input(1)->get_CameraController(&broken.p), E_FAIL);
    EXPECT_FALSE(broken);
}

} // namespace

namespace {

TEST_F(Encoder, InputsWithoutAReadableArchiveGiveNoLiveStream)
{
    CComPtr<TNX::IDataStream> stream;
    EXPECT_EQ(Input(1)->CreateStream(&stream.p), E_FAIL); // no archive given
    EXPECT_EQ(Input(1)->get_Stream(&stream.p), E_FAIL);
    EXPECT_FALSE(stream);

    TNX::Net::DeviceSpec spec;
    spec.type = 22;
    spec.videoInputs = 1;
    spec.inputs.resize(1);
    spec.inputs[0].archive = QStringLiteral("/nonexistent/live.qzt");
    TNX::Net::AddDevice(kHost, spec);
    // An archive that is named but cannot be opened gives its own code, distinct from the E_FAIL
    // for no archive at all.
    EXPECT_EQ(Input(1)->CreateStream(&stream.p), TNX::hrFileOpenFailure);
    EXPECT_FALSE(stream);
    // A failed attempt must not be counted as an open stream.
    EXPECT_EQ(TNX::Net::OpenLiveStreams(kHost, 1), 0);
}

// Audio inputs are items from 1 with their names; one without a readable archive has no stream
// (the live audio itself is played end to end by the tile tests).
TEST_F(Encoder, AudioInputsAreServedFromOneAndWithoutAnArchiveGiveNoStream)
{
    TNX::Net::DeviceSpec spec;
    spec.type = 22;
    spec.audio = true;
    // Each entry is a name and an archive: the first has only a name, the second only an archive
    // path that does not exist. The reported count of 2 follows from this list.
    spec.audioInputs = {{QStringLiteral("Gate microphone"), {}}, {{}, QStringLiteral("/nonexistent/live.qzt")}};
    TNX::Net::AddDevice(kHost, spec);
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(Connect(QStringLiteral("tcp://") + kHost, proxy), S_OK);
    CComPtr<TNX::IAudioInputs> inputs;
    ASSERT_EQ(proxy->get_AudioInputs(&inputs.p), S_OK);
    LONG count = 0;
    EXPECT_EQ(inputs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    CComPtr<TNX::IAudioInput> first, second, none;
    ASSERT_EQ(inputs->get_Item(CComVariant(short{1}), &first.p), S_OK);
    // The index is a LONG here and a short above; the collection must accept both VT_I2 and VT_I4.
    ASSERT_EQ(inputs->get_Item(CComVariant(LONG{2}), &second.p), S_OK);
    for (const LONG n : {0, 3})
        EXPECT_EQ(inputs->get_Item(CComVariant(n), &none.p), E_INVALIDARG) << n;
    EXPECT_FALSE(none);
    CComBSTR name;
    EXPECT_EQ(first->get_Name(&name), S_OK);
    EXPECT_EQ(vt::FromBstr(name), QStringLiteral("Gate microphone"));

    CComPtr<TNX::IDataStream> stream;
    EXPECT_EQ(first->get_Stream(&stream.p), E_FAIL);
    EXPECT_EQ(second->get_Stream(&stream.p), TNX::hrFileOpenFailure);
    EXPECT_FALSE(stream);
    EXPECT_EQ(TNX::Net::OpenLiveAudioStreams(kHost, 2), 0);
}

} // namespace

namespace {

// Counts AvailabilityChanged.
class SessionsListener final : public EventSinkOf<TNX::_ITranscoderSessionsEvents> {
public:
    int fired = 0;
    // Only the one dispid is counted; other events of the interface are accepted and ignored.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == TNX::_ITranscoderSessionsEvents::Dispid::AvailabilityChanged)
            ++fired;
        return S_OK;
    }
};

TEST_F(Encoder, ATranscodingDeviceAnswersItsSessionsAndTellsOfChanges)
{
    // The plain encoder has neither sessions nor a media database.
    CComPtr<TNX::IDeviceProxy> plain;
    ASSERT_EQ(Connect(QStringLiteral("tcp://") + kHost, plain), S_OK);
    CComPtr<TNX::ITranscoderSessions> none;
    EXPECT_EQ(plain->QueryInterface(&none), E_NOINTERFACE);
    CComPtr<TNX::IMediaDatabase> noDatabase;
    // Lacking a database is not an error: the call succeeds with a null pointer, so callers must
    // test the pointer as well as the result.
    EXPECT_EQ(plain->get_MediaDatabase(&noDatabase.p), S_OK);
    EXPECT_FALSE(noDatabase);
    // -1 means the device has no sessions object, as opposed to 0 for one without listeners.
    EXPECT_EQ(TNX::Net::TranscoderSinkCount(kHost), -1);

    const QString hub = QStringLiteral("10.7.0.5");
    TNX::Net::DeviceSpec spec;
    spec.type = 78; // an intermediate device
    spec.mediaDatabase = true;
    spec.transcoder.present = true;
    spec.transcoder.maxSessions = 8;
    spec.transcoder.availableSessions = 3;
    // Overrides the getter's result, so get_MaxSessions fails although maxSessions is set to 8.
    spec.transcoder.maxResult = E_NOTIMPL;
    TNX::Net::AddDevice(hub, spec);
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(Connect(QStringLiteral("tcp://") + hub, proxy), S_OK);
    CComPtr<TNX::IMediaDatabase> database;
    ASSERT_EQ(proxy->get_MediaDatabase(&database.p), S_OK);
    ASSERT_TRUE(database);
    CComPtr<TNX::ISearchSession> search;
    EXPECT_EQ(database->CreateSearchSession(TNX::steTrack, &search.p), E_NOTIMPL);

    CComPtr<TNX::ITranscoderSessions> sessions;
    ASSERT_EQ(proxy->QueryInterface(&sessions), S_OK);
    LONG max = 0, available = 0;
    EXPECT_EQ(sessions->get_MaxSessions(&max), E_NOTIMPL);
    EXPECT_EQ(sessions->get_AvailableSessions(&available), S_OK);
    EXPECT_EQ(available, 3);

    CComPtr<SessionsListener> listener;
    listener.Attach(new SessionsListener);
    const IID& events = vt::uuidof<TNX::_ITranscoderSessionsEvents>();
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(sessions, static_cast<IDispatch*>(listener.p), events, &cookie), S_OK);
    EXPECT_EQ(TNX::Net::TranscoderSinkCount(hub), 1);
    // Lowers the available sessions from 3 to 1. The listener is checked straight afterwards
    // without pumping, so the event has to be fired before this call returns.
    EXPECT_TRUE(TNX::Net::SetTranscoderSessions(hub, 8, 1));
    EXPECT_EQ(listener->fired, 1);
    sessions->get_AvailableSessions(&available);
    EXPECT_EQ(available, 1);
    // The plain encoder has no sessions to change, so the call reports false.
    EXPECT_FALSE(TNX::Net::SetTranscoderSessions(kHost, 8, 1));
    AtlUnadvise(sessions, events, cookie);
}

} // namespace
