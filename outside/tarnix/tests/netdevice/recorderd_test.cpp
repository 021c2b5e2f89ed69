// The simulated family D recorder: its command language answers what the device was scripted
// with, decodes escaped values after splitting, streams the authenticity job in the job's chunk
// size, and estimates sizes with its archive writer on the thread that asked.
#include <gtest/gtest.h>

#include <vector>

#include "../event_sink.h"
#include "../pump_support.h"
#include "connect_support.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"

namespace {

using namespace TavikADirect;
// Scripts a recorder through RecorderDSpec, talks to it through the proxy's direct control
// interface and reads back what it received with RecorderDActivityOf. Plain commands go through
// Execute and answer at once with a response that Code and AtKey take apart. The authentication
// job and the size estimation answer later by events: their tests advise a sink, start the work
// and then pump messages until the events have come, so the sink must be connected before the
// start.
const QString kHost = QStringLiteral("10.9.6.1");

class RecorderD : public ::testing::Test {
protected:
    // The QueryInterface result is not checked here because a recorder scripted without direct
    // control leaves direct null, which one test expects; the others assert the pointer before
    // using it.
    void Place(const TNX::Net::RecorderDSpec& recorder)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x600;
        spec.videoInputs = 4;
        spec.recorderD = recorder;
        ASSERT_EQ(PlaceAndConnect(kHost, spec, QStringLiteral("Yra.TavikA.DeviceProxy"), proxy), S_OK);
        proxy->QueryInterface(&direct.p);
    }
    ~RecorderD() override { TNX::Net::ClearDevices(); }

    // The expected value is the result of the call itself, not the command's return code; a
    // refused command fails the call and yields no response.
    CComPtr<IVXLResponseData> Execute(const QString& command, const QString& argument, HRESULT expected = S_OK)
    {
        CComPtr<IVXLResponseData> response;
        CComBSTR c(command), a(argument);
        EXPECT_EQ(direct->ExecuteVXL(c, a, VARIANT_FALSE, 0, &response.p), expected);
        return response;
    }
    static LONG Code(IVXLResponseData* r)
    {
        // Starts at -1 because 0 is the code of a failed command, and an unwritten value would
        // otherwise look like one.
        LONG code = -1;
        EXPECT_EQ(r->get_ReturnCode(&code), S_OK);
        return code;
    }
    static QString AtKey(IVXLResponseData* r, const char* key)
    {
        CComBSTR k(QString::fromLatin1(key)), value;
        EXPECT_EQ(r->GetValueAtKey(k, &value), S_OK);
        // A null BSTR becomes a null QString, which keeps a key without a value apart from an
        // empty value.
        return value.m_str ? value.ToQString() : QString();
    }

    CComPtr<TNX::IDeviceProxy> proxy;
    CComPtr<IDeviceDirectControl> direct;
};

TEST_F(RecorderD, HasNoDirectControlUnlessScripted)
{
    Place({});
    EXPECT_FALSE(direct);
}

TEST_F(RecorderD, AnswersConfigKeysItKnowsAndKeepsTheProxysIdentity)
{
    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    spec.config = {{QStringLiteral("User.Users(0).Name"), QStringLiteral("ann")},
                   {QStringLiteral("User.Users(2).Name"), QStringLiteral("cy")}};
    Place(spec);
    ASSERT_TRUE(direct);
    CComPtr<IUnknown> a, b;
    // By COM's identity rule, asking two interfaces of one object for IUnknown gives the same
    // pointer, so direct control has to be part of the proxy's own object.
    proxy->QueryInterface(&a);
    direct->QueryInterface(&b);
    EXPECT_EQ(a.p, b.p);

    CComPtr<IVXLResponseData> r =
        Execute(QStringLiteral("config"), QStringLiteral("User.Users(0).Name&User.Users(1).Name&User.Users(2).Name&"));
    ASSERT_TRUE(r);
    EXPECT_EQ(Code(r), VXLSuccess);
    EXPECT_EQ(AtKey(r, "User.Users(0).Name"), QStringLiteral("ann"));
    // A key the recorder lacks does not fail the command: the code is still VXLSuccess and the
    // value is null.
    EXPECT_TRUE(AtKey(r, "User.Users(1).Name").isNull());
    EXPECT_EQ(AtKey(r, "User.Users(2).Name"), QStringLiteral("cy"));
    CComBSTR first;
    EXPECT_EQ(r->GetValueAtIndex(1, &first), S_OK);
    EXPECT_EQ(first.ToQString(), QStringLiteral("ann"));
}

// A failing or unknown command is still answered, with S_OK and code 0, whereas a refused one
// fails with E_FAIL and no response. All four count among the recorded commands.
TEST_F(RecorderD, FailsScriptedAndUnknownCommandsAndRefusesScriptedOnes)
{
    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    spec.userNumber = QStringLiteral("3");
    spec.failingCommands = {QStringLiteral("ZP-TIME")};
    spec.refusedCommands = {QStringLiteral("config")};
    Place(spec);
    ASSERT_TRUE(direct);
    EXPECT_EQ(AtKey(Execute(QStringLiteral("zp-remote-user-number"), {}), "userNumber"), QStringLiteral("3"));
    EXPECT_EQ(Code(Execute(QStringLiteral("ZP-TIME"), {})), 0);
    EXPECT_EQ(Code(Execute(QStringLiteral("NO-SUCH-COMMAND"), {})), 0);
    EXPECT_FALSE(Execute(QStringLiteral("config"), QStringLiteral("schema.version"), E_FAIL));
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(kHost).commands.size(), 4u);
}

TEST_F(RecorderD, DecodesEscapedValuesAfterSplitting)
{
    // Splitting leaves a=x%26y%3Dz, b, an empty piece that is dropped, and c=%25%4. Decoding comes
    // after, so %26 and %3D turn into & and = inside the value without cutting it. In %25%4 the
    // first escape gives % and the incomplete %4 stays as it is, hence %%4.
    const auto pieces = TNX::Net::SplitVxlArgument(u"a=x%26y%3Dz&b&&c=%25%4");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::make_pair(QStringLiteral("a"), QStringLiteral("x&y=z")));
    EXPECT_EQ(pieces[1].first, QStringLiteral("b"));
    EXPECT_TRUE(pieces[1].second.isNull());
    EXPECT_EQ(pieces[2], std::make_pair(QStringLiteral("c"), QStringLiteral("%%4")));

    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    Place(spec);
    ASSERT_TRUE(direct);
    Execute(QStringLiteral("MS-SLOG-ADD"), QStringLiteral("door%26x%3D1%0Aok"));
    const auto log = TNX::Net::RecorderDActivityOf(kHost).serviceLog;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], QStringLiteral("door&x=1\nok"));
}

class JobEvents final : public EventSinkOf<_IVXLJobEvents> {
public:
    std::vector<std::pair<LONG, QByteArray>> events;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: (size, chunk, status).
        if (!params || params->cArgs != 3)
            return E_INVALIDARG;
        const LONG size = params->rgvarg[0].lVal;
        const BYTE* chunk = params->rgvarg[1].pbVal;
        // This constructor copies the bytes, so the chunk need not live beyond the call.
        events.emplace_back(params->rgvarg[2].lVal, QByteArray(reinterpret_cast<const char*>(chunk), size));
        return S_OK;
    }
};

TEST_F(RecorderD, StreamsTheAuthenticationJobInChunksOnTheStartingThread)
{
    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    // 40 records of 16 bytes are 640 bytes, so chunks of 500 come as 500 and 140. A chunk may end
    // inside a record: 500 bytes hold 31 whole ones and 4 bytes of the next.
    for (int i = 0; i < 40; ++i)
        spec.authenticationRecords.append(QByteArray(16, static_cast<char>(i)));
    spec.authenticationEnd = VXLJobError;
    Place(spec);
    ASSERT_TRUE(direct);
    CComPtr<IVXLJob> job;
    CComBSTR c(QStringLiteral("MS-AUTHENTICATE-LIST")), a(QStringLiteral("x&y&1"));
    ASSERT_EQ(direct->ExecuteVXLJob(c, a, 500, VARIANT_TRUE, &job.p), S_OK);
    CComPtr<JobEvents> sink;
    sink.Attach(new JobEvents);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(job, sink, vt::uuidof<_IVXLJobEvents>(), &cookie), S_OK);
    ASSERT_EQ(job->Start(), S_OK);
    EXPECT_TRUE(sink->events.empty()); // nothing inside Start
    ASSERT_TRUE(tarnixtest::PumpUntil([&] { return sink->events.size() == 3; }));
    EXPECT_EQ(sink->events[0].first, VXLJobRunning);
    EXPECT_EQ(sink->events[0].second.size(), 500);
    EXPECT_EQ(sink->events[1].second.size(), 140);
    EXPECT_EQ(sink->events[0].second + sink->events[1].second, spec.authenticationRecords);
    // The end is an event of its own without data, carrying the scripted end status. Progress
    // reads 100 even when that status is an error.
    EXPECT_EQ(sink->events[2], std::make_pair(LONG{VXLJobError}, QByteArray()));
    float progress = 0;
    EXPECT_EQ(job->get_Progress(&progress), S_OK);
    EXPECT_FLOAT_EQ(progress, 100.0f);
    AtlUnadvise(job, vt::uuidof<_IVXLJobEvents>(), cookie);
}

class WriterEvents final : public EventSinkOf<_IArchiveWriterEvents> {
public:
    std::vector<LONGLONG> estimates;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == _IArchiveWriterEvents::Dispid::SizeEstimation && params && params->cArgs == 2)
            estimates.push_back(params->rgvarg[0].llVal);
        return S_OK;
    }
};

TEST_F(RecorderD, EstimatesBytesPerTrackSecondOfTheSpan)
{
    TNX::Net::RecorderDSpec spec;
    spec.directControl = true;
    spec.bytesPerTrackSecond = 1000;
    Place(spec);
    ASSERT_TRUE(direct);
    CComPtr<IArchiveWriter> writer;
    ASSERT_EQ(direct->GetArchiveWriter(&writer.p), S_OK);
    writer->put_StartTime(42000.0);
    writer->put_EndTime(42000.0 + 60.0 / 86400.0);
    EXPECT_EQ(writer->AddTrack(2), S_OK);
    EXPECT_EQ(writer->AddTrack(3), S_OK);
    EXPECT_EQ(writer->AddTrack(5), E_INVALIDARG); // the recorder has four
    CComPtr<WriterEvents> sink;
    sink.Attach(new WriterEvents);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(writer, sink, vt::uuidof<_IArchiveWriterEvents>(), &cookie), S_OK);
    ASSERT_EQ(writer->StartSizeEstimation(), S_OK);
    ASSERT_TRUE(tarnixtest::PumpUntil([&] { return !sink->estimates.empty(); }));
    // DATE counts days, so 60 / 86400 is one minute: 1000 bytes * 60 seconds * 2 accepted tracks =
    // 120000. The refused track adds nothing. The span is not exact as a double, yet the estimate
    // must be.
    EXPECT_EQ(sink->estimates[0], 1000 * 60 * 2);
    AtlUnadvise(writer, vt::uuidof<_IArchiveWriterEvents>(), cookie);
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(kHost).tracksAdded, (std::vector<LONG>{2, 3}));
}

} // namespace
