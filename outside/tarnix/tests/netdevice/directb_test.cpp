// The simulated direct control of family B and C recorders: scripted answers and failures, the
// user names that end at the first empty one (or never, for a recorder that repeats itself),
// and the archive writer whose estimate arrives later on the obtaining thread unless cancelled.
#include <gtest/gtest.h>

#include <vector>

#include <QDateTime>

#include "../event_sink.h"
#include "../pump_support.h"
#include "connect_support.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"

namespace {

// The device is placed under this host, and its activity record is asked for by the same name.
const QString kHost = QStringLiteral("10.9.2.1");

// Keeps the writer's events in order of arrival as pairs of id and value, so a test can check
// their sequence as well as their contents.
class Estimates final : public EventSinkOf<TavikB::_IArchiveWriterEvents> {
public:
    std::vector<std::pair<DISPID, unsigned long long>> events;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The value is the last argument, which arrives first.
        const VARIANT& v = params->rgvarg[0];
        // The size comes as a 64-bit VT_UI8, other values as a LONG; both are widened to one type
        // so that they fit the same list.
        events.emplace_back(id, v.vt == VT_UI8 ? v.ullVal : static_cast<unsigned long long>(v.lVal));
        return S_OK;
    }
};

class DirectB : public ::testing::Test {
protected:
    // Devices are placed in a network outside the fixture, so they are cleared here or the next
    // test would still find them.
    ~DirectB() override { TNX::Net::ClearDevices(); }

    // Places the recorder anew on each call and replaces the fixture's proxy. The result is null,
    // without a failure of its own, when the proxy does not offer the direct control.
    CComPtr<TavikB::IDeviceDirectControl> Connect(const TNX::Net::DirectBSpec& direct, LONG videoInputs = 4)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x602;
        spec.videoInputs = videoInputs;
        spec.directB = direct;
        EXPECT_EQ(PlaceAndConnect(kHost, spec, QStringLiteral("Yra.TavikB.DeviceProxy"), proxy), S_OK);
        CComPtr<TavikB::IDeviceDirectControl> control;
        if (proxy)
            proxy->QueryInterface(&control);
        return control;
    }

    // Held by the fixture so that a test can still examine the proxy when it got no control from
    // it.
    CComPtr<TNX::IDeviceProxy> proxy;
};

TEST_F(DirectB, AnswersItsScriptAndKeepsTheProxysIdentity)
{
    TNX::Net::DirectBSpec spec;
    spec.directControl = true;
    spec.userIndex = 3;
    spec.clockOffsetSeconds = 3600;
    spec.rusqel = true;
    CComPtr<TavikB::IDeviceDirectControl> control = Connect(spec);
    ASSERT_TRUE(control);
    LONG index = 0;
    EXPECT_EQ(control->get_UserIndex(&index), S_OK);
    EXPECT_EQ(index, 3);
    DATE clock = 0;
    // Milliseconds since 1970 to a DATE: 86,400,000 make a day, and 1970 begins on day 25569. Noon
    // of 1 January 1970, 43,200,000 ms, is 25569.5.
    const DATE now = QDateTime::currentMSecsSinceEpoch() / 86400000.0 + 25569.0;
    EXPECT_EQ(control->get_DVRTimeUtc(&clock), S_OK);
    // The difference is in days, hence the factor. Five seconds are allowed for the time between
    // reading the two clocks.
    EXPECT_NEAR((clock - now) * 86400.0, 3600.0, 5.0);
    VARIANT_BOOL rusqel = VARIANT_FALSE;
    EXPECT_EQ(control->GetRusqelStatus(&rusqel), S_OK);
    EXPECT_EQ(rusqel, VARIANT_TRUE);

    // COM's identity rule: asking any interface of one object for IUnknown gives the same pointer,
    // so the control has to answer as part of the proxy.
    CComPtr<IUnknown> fromControl, fromProxy;
    control->QueryInterface(&fromControl);
    proxy->QueryInterface(&fromProxy);
    EXPECT_EQ(fromControl.p, fromProxy.p);
}

TEST_F(DirectB, FailsAsScriptedWithoutWritingAnything)
{
    TNX::Net::DirectBSpec spec;
    spec.directControl = true;
    spec.userIndexResult = E_ACCESSDENIED;
    spec.clockResult = E_FAIL;
    spec.rusqelResult = E_UNEXPECTED;
    spec.userNameResult = E_FAIL;
    spec.archiveWriter = false;
    CComPtr<TavikB::IDeviceDirectControl> control = Connect(spec);
    ASSERT_TRUE(control);
    // An unlikely starting value here and in the reads below shows whether a failing call wrote to
    // its output. The 7 used for the VARIANT_BOOL is neither VARIANT_TRUE (-1) nor VARIANT_FALSE
    // (0).
    LONG index = 77;
    EXPECT_EQ(control->get_UserIndex(&index), E_ACCESSDENIED);
    EXPECT_EQ(index, 77);
    DATE clock = 5;
    EXPECT_EQ(control->get_DVRTimeUtc(&clock), E_FAIL);
    EXPECT_EQ(clock, 5);
    VARIANT_BOOL rusqel = 7;
    EXPECT_EQ(control->GetRusqelStatus(&rusqel), E_UNEXPECTED);
    EXPECT_EQ(rusqel, 7);
    CComBSTR name;
    EXPECT_EQ(control->GetUserNameAt(0, &name), E_FAIL);
    CComPtr<TavikB::IArchiveWriter> writer;
    EXPECT_EQ(control->GetArchiveWriter(&writer.p), E_FAIL);
    EXPECT_FALSE(writer);
}

TEST_F(DirectB, WithoutTheInterfaceTheProxyHasNone)
{
    // A default spec leaves the direct control off. Connecting must still succeed, which Connect
    // itself checks; only the interface is absent.
    EXPECT_FALSE(Connect(TNX::Net::DirectBSpec{}));
    EXPECT_TRUE(proxy);
}

TEST_F(DirectB, NamesEndAtTheListsEndUnlessTheRecorderRepeatsItself)
{
    TNX::Net::DirectBSpec spec;
    spec.directControl = true;
    // The empty name in the middle is returned like the others, so a caller that stops at the
    // first empty one never gets to "guest".
    spec.userNames = {QStringLiteral("admin"), QString(), QStringLiteral("guest")};
    CComPtr<TavikB::IDeviceDirectControl> control = Connect(spec);
    ASSERT_TRUE(control);
    // Takes control by reference, so after the second Connect it reads from the newly placed
    // recorder.
    auto nameAt = [&](LONG i) {
        CComBSTR name;
        EXPECT_EQ(control->GetUserNameAt(i, &name), S_OK);
        return name.ToQString();
    };
    EXPECT_EQ(nameAt(0), QStringLiteral("admin"));
    EXPECT_EQ(nameAt(1), QString());
    EXPECT_EQ(nameAt(2), QStringLiteral("guest"));
    // Past the end the call still succeeds and gives an empty name: the name, not the result code,
    // marks the end.
    EXPECT_EQ(nameAt(3), QString());
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).userNameReads, 4);

    spec.repeatLastName = true;
    control = Connect(spec);
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).userNameReads, 0) << "placed anew";
    // Such a recorder never gives an empty name at the end, so a loop over the names needs a limit
    // of its own.
    EXPECT_EQ(nameAt(1000), QStringLiteral("guest"));
}

TEST_F(DirectB, TheEstimateArrivesLaterOnTheObtainingThreadUnlessCancelled)
{
    TNX::Net::DirectBSpec spec;
    spec.directControl = true;
    // More than 32 bits can hold (4,294,967,296 values), so a size cut short on its way would
    // show.
    spec.estimatedBytes = 5'000'000'000ull;
    // Two video inputs make track 2 the last valid one, and the lambda below expects track 3 to be
    // refused.
    CComPtr<TavikB::IDeviceDirectControl> control = Connect(spec, 2);
    ASSERT_TRUE(control);
    // Sets a writer up in the order the events need: the sink is connected before the estimation
    // starts.
    auto start = [&](CComPtr<TavikB::IArchiveWriter>& writer, CComPtr<Estimates>& sink, DWORD& cookie) {
        ASSERT_EQ(control->GetArchiveWriter(&writer.p), S_OK);
        sink.Attach(new Estimates);
        ASSERT_EQ(
            AtlAdvise(writer, static_cast<IDispatch*>(sink.p), vt::uuidof<TavikB::_IArchiveWriterEvents>(), &cookie),
            S_OK);
        EXPECT_EQ(writer->put_StartTime(40000.0), S_OK);
        EXPECT_EQ(writer->put_EndTime(40001.0), S_OK);
        EXPECT_EQ(writer->AddTrack(2), S_OK);
        EXPECT_EQ(writer->AddTrack(3), E_INVALIDARG);
        EXPECT_EQ(writer->StartSizeEstimation(), S_OK);
    };

    CComPtr<TavikB::IArchiveWriter> writer;
    CComPtr<Estimates> sink;
    DWORD cookie = 0;
    start(writer, sink, cookie);
    // The estimate is delivered by this thread's message pump, which has not run yet.
    EXPECT_TRUE(sink->events.empty()) << "nothing inside the call";
    EXPECT_EQ(writer->StartSizeEstimation(), E_FAIL) << "estimating already";
    ASSERT_TRUE(tarnixtest::PumpUntil([&] { return sink->events.size() == 2; }));
    using D = TavikB::_IArchiveWriterEvents::Dispid;
    // Progress of 100 comes before the size, and the refused second start has added no events.
    EXPECT_EQ(sink->events, (std::vector<std::pair<DISPID, unsigned long long>>{
                                {D::EstimationProgress, 100}, {D::SizeEstimation, 5'000'000'000ull}}));
    const TNX::Net::DirectBActivity activity = TNX::Net::DirectBActivityOf(kHost);
    // The refused track 3 must not have been recorded.
    EXPECT_EQ(activity.tracksAdded, std::vector<LONG>{2});
    EXPECT_EQ(activity.writerStart, 40000.0);
    EXPECT_EQ(activity.writerEnd, 40001.0);
    AtlUnadvise(writer, vt::uuidof<TavikB::_IArchiveWriterEvents>(), cookie);

    CComPtr<TavikB::IArchiveWriter> cancelled;
    CComPtr<Estimates> quiet;
    start(cancelled, quiet, cookie);
    // Cancelled before the pump runs, so the estimate is still on its way and has to be dropped.
    EXPECT_EQ(cancelled->Cancel(), S_OK);
    // Pumps long enough for an estimate that escaped the cancelling to arrive.
    vt::testing::PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(quiet->events.empty());
    // The one counted is the first writer's; the cancelled one has added none.
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).estimatesFired, 1);
    AtlUnadvise(cancelled, vt::uuidof<TavikB::_IArchiveWriterEvents>(), cookie);
}

TEST_F(DirectB, AFailingEstimationFiresNothing)
{
    TNX::Net::DirectBSpec spec;
    spec.directControl = true;
    spec.estimationResult = E_FAIL;
    CComPtr<TavikB::IDeviceDirectControl> control = Connect(spec);
    ASSERT_TRUE(control);
    CComPtr<TavikB::IArchiveWriter> writer;
    ASSERT_EQ(control->GetArchiveWriter(&writer.p), S_OK);
    EXPECT_EQ(writer->StartSizeEstimation(), E_FAIL);
    // The failure is already known from the call; pumping would bring out an event queued in spite
    // of it.
    tarnixtest::PumpPending();
    // An estimation that fails still counts as started, but not as fired.
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).estimationsStarted, 1);
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).estimatesFired, 0);
}

} // namespace
