// The replay data stream object as the SDK's device proxy uses it: binding, the shared pipeline
// of a media session, property rules, the format, and Stop while a cursor call waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "halvik/replay/fenwocursor.h"
#include "halvik/replay/keltadatastream.h"
#include "kelta/log.h"
#include "platform/base/bstr.h"
#include "platform/base/locations.h"
#include "platform/com/comobject.h"
#include "platform/system/registry.h"

using namespace std::chrono_literals;
using Kelta::DataStream;
using Kelta::KeltaDataStream;

namespace {

// A replay client that connects and then sends nothing.
class SilentConnection final : public Kelta::ReplayConnection {
public:
    // The pointer is borrowed and must be set before connect, whose thread calls through it
    // without a null check.
    void registerCallback(vorpplus::media::ReplayClientCallback* callback) override { m_callback = callback; }
    // Accepts at once and reports success later from a second thread, so the caller can meet the
    // result while connect is still returning. The result echoes the requested method.
    bool connect(int, int method, int) override
    {
        vorpplus::media::ConnectResultRecord r;
        r.connectMethod = method;
        // The record is captured by value because the local is gone once connect returns. Each
        // connect needs a disconnect before the next: assigning over a thread that is still
        // joinable ends the process.
        m_answer = std::thread([this, r] { m_callback->onConnectResult(vorpplus::media::kConnected, r); });
        return true;
    }
    bool play(int, bool) override { return true; }
    // Claims success, yet no callback follows. That is what leaves a cursor call waiting in the
    // Stop test.
    bool seekAndPlay(std::uint32_t, int, bool) override { return true; }
    std::uint32_t getTrackStartTime() override { return 850000000; }
    std::uint32_t getTrackEndTime() override { return 850000100; }
    void disconnect() override
    {
        // A std::thread destroyed while joinable ends the process, so the answer is joined here.
        // The check lets disconnect run twice, or without a connect before it.
        if (m_answer.joinable())
            m_answer.join();
    }

private:
    vorpplus::media::ReplayClientCallback* m_callback = nullptr;
    std::thread m_answer;
};

// Gives a stream the two settings it asks of its device. The fixture also uses this object as the
// media session key.
class DeviceProxy : public CComObjectRootEx<CComMultiThreadModel>, public TNX::IKeltaDeviceProxy {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IKeltaDeviceProxy>;
    // Hands over a newly made string that the caller must free. The address need not be reachable,
    // since the connection factory of the fixture ignores its arguments.
    HRESULT get_DeviceAddress(BSTR* pValue) override
    {
        *pValue = vt::ToBstr(QStringLiteral("127.0.0.1:1"));
        return S_OK;
    }
    // The value 1 is what makes get_Protocol answer spTcp in the first test.
    HRESULT get_PreferTcp(LONG* pValue) override
    {
        *pValue = 1;
        return S_OK;
    }
};

// A sink of the stream's events: the dispid and the arguments of every call, in order.
class EventSink final : public IDispatch {
public:
    struct Call {
        DISPID id;
        std::vector<CComVariant> args; // as passed: the last argument first
    };
    std::vector<Call> calls;

    // All three identifiers get the same IDispatch pointer, because the events arrive through
    // Invoke and need no interface of their own. As COM requires, a successful query adds a
    // reference and a failed one clears the output.
    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == vt::uuidof<IUnknown>() || iid == vt::uuidof<IDispatch>() ||
            iid == vt::uuidof<TNX::_IDataStreamEvents>()) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Reaching zero deletes nothing: the sink lives on the test's stack, so its scope and not its
    // count decides its lifetime. The count is a plain integer, meant for calls from one thread.
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Copies each argument into a CComVariant, since the caller's array is only good during the
    // call. Null params record a call with no arguments.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Call call{id, {}};
        for (UINT i = 0; params && i < params->cArgs; ++i)
            call.args.emplace_back(params->rgvarg[i]);
        calls.push_back(std::move(call));
        return S_OK;
    }
    // Reduces the calls to their ids, so that one comparison checks which events came, how many
    // and in what order.
    std::vector<DISPID> ids() const
    {
        std::vector<DISPID> out;
        for (const Call& c : calls)
            out.push_back(c.id);
        return out;
    }

private:
    ULONG m_refs = 0;
};

// Turns each log message into one line of text. Category "Kelta_Device", class
// "Kelta::KeltaDataStream", method "get_ViProcId" and a message become "Kelta_Device
// Kelta::KeltaDataStream::get_ViProcId" followed by a space and the message. The integer argument
// is dropped.
struct CaptureSink : Kelta::ILogSink {
    // Borrowed: the vector belongs to the test and must outlive the sink.
    std::vector<std::string>* lines;
    explicit CaptureSink(std::vector<std::string>* out) : lines(out) {}
    void LogMessage(const std::string& c, const std::string& m, const std::string& category, int,
                    const std::string& message) override
    {
        lines->push_back(category + " " + c + "::" + m + " " + message);
    }
};

class StreamObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be in place before a stream starts, so that pipelines are built on SilentConnection
        // and no test needs a network or a recorder.
        DataStream::setConnectionFactory(
            [](const std::string&, std::uint32_t) { return std::make_unique<SilentConnection>(); });
        ASSERT_EQ(vt::CreateComInstance<DeviceProxy>(nullptr, vt::uuidof<TNX::IKeltaDeviceProxy>(),
                                                     reinterpret_cast<void**>(&proxy)),
                  S_OK);
    }
    void TearDown() override
    {
        proxy.Release();
        DataStream::setConnectionFactory(nullptr);
        // The streams of a test are locals and already released here, so a data stream still alive
        // means a test left a pipeline or a reference behind.
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    // Makes a stream and binds it to the shared proxy on track 1. It uses EXPECT because the
    // ASSERT macros return without a value and do not compile in a function that returns one;
    // after a failed creation the Bind line would still run.
    CComPtr<TNX::IFenwoDatastream> bound(TNX::MediaTypeEnum type)
    {
        CComPtr<TNX::IFenwoDatastream> s;
        EXPECT_EQ(vt::CreateComInstance<KeltaDataStream>(nullptr, vt::uuidof<TNX::IFenwoDatastream>(),
                                                         reinterpret_cast<void**>(&s)),
                  S_OK);
        // Every stream gets the same session key, which is what lets a video and an audio stream
        // of one test meet in one pipeline.
        EXPECT_EQ(s->Bind(proxy, 0, type, 1, 0, session()), S_OK);
        return s;
    }
    // The pointer is not counted for the caller; the fixture's proxy member keeps it alive.
    IUnknown* session() { return proxy.p; } // any counted object serves as the key
    // Returns an empty pointer when the interface is not supported, and the tests use the result
    // unchecked. In a chained call the temporary keeps its reference until the end of the full
    // statement.
    template <class I> static CComPtr<I> as(IUnknown* p)
    {
        CComPtr<I> q;
        p->QueryInterface(&q);
        return q;
    }

    CComPtr<TNX::IKeltaDeviceProxy> proxy;
};

TEST_F(StreamObject, VideoAndAudioOfOneSessionShareOnePipelineUntilBothStopped)
{
    auto video = bound(TNX::mteVideo);
    auto audio = bound(TNX::mteAudio);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(video)->Start(), S_OK);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(audio)->Start(), S_OK);
    // Two starts, one entry: the second stream joined the pipeline the first had made.
    EXPECT_EQ(DataStream::registered(), 1u);
    LONG protocol = 0;
    as<TNX::IDataStream>(video)->get_Protocol(&protocol);
    EXPECT_EQ(protocol, Kelta::spTcp) << "the device proxy prefers TCP";
    // The session has to be given up before Stop. A stream that still holds it keeps its pipeline,
    // and the count would not get down to 0.
    video->ReleaseMediaSession();
    audio->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
    // The audio stream still uses the pipeline, so the stop of the video stream alone must not
    // remove it.
    EXPECT_EQ(DataStream::registered(), 1u);
    as<TNX::IOpenLiveStream2>(audio)->Stop();
    EXPECT_EQ(DataStream::registered(), 0u);
}

TEST_F(StreamObject, CodingRulesAndFormat)
{
    auto audio = bound(TNX::mteAudio);
    auto ds = as<TNX::IDataStream>(audio);
    EXPECT_EQ(ds->put_Coding(2), E_FAIL);
    // Accepted, though it reads back as 0. The variable starts at -1, so the 0 proves that
    // get_Coding wrote it.
    EXPECT_EQ(ds->put_Coding(0x8000), S_OK);
    LONG coding = -1;
    ds->get_Coding(&coding);
    EXPECT_EQ(coding, 0);
    GUID format{};
    // Asked before Start: the format of an audio stream is known without a pipeline.
    EXPECT_EQ(as<TNX::IOpenDataStream2>(audio)->GetFormatIdentifier(&format), S_OK);
    EXPECT_EQ(format, TNX::FormatG711);
    LONG distance = 0;
    as<TNX::IOpenPlaybackCursor>(audio)->GetMaxKeyItemDistance(&distance);
    EXPECT_EQ(distance, 1);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(audio)->Start(), S_OK);
    EXPECT_EQ(ds->put_Coding(5), E_FAIL) << "not while a pipeline exists";
    EXPECT_EQ(ds->put_Multicast(VARIANT_TRUE), E_FAIL);
    audio->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(audio)->Stop();
}

TEST_F(StreamObject, StopEndsAWaitingCursorCallBeforeItWaitsForIt)
{
    auto video = bound(TNX::mteVideo);
    auto cursor = as<TNX::IOpenPlaybackCursor>(video);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(video)->Start(), S_OK);
    // The recorder never answers the seek: the call waits for its whole time-out.
    auto moved = std::async(std::launch::async, [&] {
        // Starts as null so that the release below is right even if the call fails without
        // touching it.
        TNX::IOpenMediaItems* items = nullptr;
        // In OLE dates 36526 is the start of the year 2000, so the target is midnight 9838 days
        // later, 46364.0. The last argument is the time-out. It must stay well above the limits
        // checked below, or the call could end by itself and the test would pass without any
        // cancelling.
        const HRESULT hr = cursor->MoveTo(36526.0 + 9838.0, &items, 60000);
        if (items)
            items->Release();
        return hr;
    });
    // Gives the other thread time to get into its wait. There is no signal for that moment, and a
    // Stop that came earlier would find no call to cancel.
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    // The session is still held: Stop cancels the pending calls and keeps the pipeline.
    EXPECT_EQ(as<TNX::IDataStream>(video)->Stop(nullptr), S_OK);
    // A Stop that waited for the cursor call before cancelling it would be held up for the call's
    // time-out and miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // Checked before get, which would block without a limit. Even when this fails, the future's
    // destructor waits for the call, because the future comes from std::async.
    ASSERT_EQ(moved.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(moved.get(), E_FAIL);
    EXPECT_EQ(DataStream::registered(), 1u);
    // With the session given up, the second Stop can drop the pipeline, as TearDown requires.
    video->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
}

// The events go to the connected sinks when a value really changes: a volume set again, or a
// connection state reported twice, is not told again.
TEST_F(StreamObject, EventsAreFiredForChangesOnly)
{
    EventSink sink; // outlives the stream, which lets go of it when released
    auto video = bound(TNX::mteVideo);
    DWORD cookie = 0;
    // The cookie identifies this connection and is needed again for AtlUnadvise at the end.
    ASSERT_EQ(AtlAdvise(video, &sink, vt::uuidof<TNX::_IDataStreamEvents>(), &cookie), S_OK);
    auto ds = as<TNX::IDataStream>(video);
    using Events = TNX::_IDataStreamEvents::Dispid;
    EXPECT_EQ(ds->put_Volume(50), S_OK) << "the volume it starts with";
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(ds->put_Volume(80), S_OK);
    EXPECT_EQ(ds->put_Volume(80), S_OK);
    // Three calls, one event: 50 equals the starting value, the first 80 is a change and the
    // second 80 is not.
    ASSERT_EQ(sink.ids(), std::vector<DISPID>{Events::VolumeChanged});
    ASSERT_EQ(sink.calls[0].args.size(), 2u);
    // Arguments are stored last first, so index 0 is the new volume and index 1 the stream that
    // raised the event.
    EXPECT_EQ(sink.calls[0].args[0].lVal, 80);
    EXPECT_EQ(sink.calls[0].args[1].pdispVal, static_cast<IDispatch*>(ds.p));
    LONG volume = 0;
    ds->get_Volume(&volume);
    EXPECT_EQ(volume, 80);

    // Cleared so that the indices below count from the first connection event.
    sink.calls.clear();
    EXPECT_EQ(video->ReportConnectionState(TNX::creConnectionTerminated), S_OK);
    EXPECT_EQ(video->ReportConnectionState(TNX::creConnectionTerminated), S_OK);
    // The first report gives two events, the state change and then Disconnected; the repeated
    // report gives none.
    EXPECT_EQ(sink.ids(), (std::vector<DISPID>{Events::ConnectionStateChanged, Events::Disconnected}));
    EXPECT_EQ(sink.calls[0].args[0].lVal, TNX::creConnectionTerminated);
    EXPECT_EQ(video->ReportConnectionState(TNX::creInitialized), S_OK);
    // Leaving the terminated state is a change too, but brings no second Disconnected. The list
    // grows from two entries to three, so the new one is at index 2.
    EXPECT_EQ(sink.ids(), (std::vector<DISPID>{Events::ConnectionStateChanged, Events::Disconnected,
                                               Events::ConnectionStateChanged}));
    EXPECT_EQ(sink.calls[2].args[0].lVal, TNX::creInitialized);
    EXPECT_EQ(AtlUnadvise(video, vt::uuidof<TNX::_IDataStreamEvents>(), cookie), S_OK);
}

// The VCA configuration members only answer once the stream has its data stream; before, each
// refuses and says why in the module log.
TEST_F(StreamObject, TheVcaConfigurationNeedsTheDataStream)
{
    std::vector<std::string> lines;
    Kelta::ModuleLog::release();
    // The factory captures the local vector by reference. It and the sink it makes must be out of
    // use before the test returns, hence the release and reset at the end.
    Kelta::ModuleLog::setSinkFactory([&lines] { return std::make_unique<CaptureSink>(&lines); });
    auto video = bound(TNX::mteVideo);
    auto vca = as<TNX::IOpenVcaConfiguration>(video);
    ULONG id = 77;
    TNX::IVcaConfigData* data = nullptr;
    // Runs the four members in the written order, which a braced list guarantees, and collects
    // their results. The same calls can so be compared before and after Start.
    const auto calls = [&] {
        return std::vector<HRESULT>{vca->get_ViProcId(&id), vca->put_DisplayMode(1), vca->UploadConfiguration(nullptr),
                                    vca->DownloadConfiguration(&data)};
    };
    EXPECT_EQ(calls(), std::vector<HRESULT>(4, E_FAIL));
    int refusals = 0;
    // Adds 1 for each line that matches exactly. The four members log their refusal with the same
    // text, under the name get_ViProcId, so four matches are expected and not one.
    for (const std::string& line : lines)
        refusals += line == "Kelta_Device Kelta::KeltaDataStream::get_ViProcId Datastream not yet connected";
    EXPECT_EQ(refusals, 4);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(video)->Start(), S_OK);
    // Drops the refusals, so that the emptiness check covers only the calls made with a data
    // stream.
    lines.clear();
    EXPECT_EQ(calls(), std::vector<HRESULT>(4, S_OK));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(id, 77u) << "the identity is left as it was";
    EXPECT_EQ(data, nullptr);
    video->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
    Kelta::ModuleLog::release();
    Kelta::ModuleLog::setSinkFactory(nullptr);
}

// Key frame mode and key items only both reach the compatibility cursor, as their OR: set
// before the data stream exists when it is made, afterwards at once.
TEST_F(StreamObject, KeySwitchesReachTheCompatibilityCursor)
{
    auto video = bound(TNX::mteVideo);
    auto ds = as<TNX::IDataStream>(video);
    auto cursor = as<TNX::IOpenPlaybackCursor>(video);
    // There is no compatibility cursor yet, so the stream has to remember the value until Start.
    EXPECT_EQ(ds->put_KeyFrameMode(1), S_OK);
    ASSERT_EQ(as<TNX::IOpenLiveStream2>(video)->Start(), S_OK);
    // Borrowed from the pipeline: usable only while the pipeline exists, so not after the final
    // Stop.
    Kelta::FenwoPlaybackCursor* compatibility =
        static_cast<KeltaDataStream*>(video.p)->pipeline()->compatibilityCursor();
    ASSERT_NE(compatibility, nullptr);
    EXPECT_TRUE(compatibility->keyItemsOnly());
    // Each step builds on the state the one before left, so the order matters. From key frames on
    // and key items off, the pairs run 0|0 false, 0|1 true, 5|1 true, 5|0 true and -1|0 false: a
    // mode of 5 counts as on, one of -1 as off.
    const struct {
        const char* step;
        std::function<void()> set;
        bool keyItemsOnly;
    } steps[] = {
        {"key frames off", [&] { ds->put_KeyFrameMode(0); }, false},
        {"key items on", [&] { cursor->SetKeyItemsOnly(VARIANT_TRUE); }, true},
        {"key frames on too", [&] { ds->put_KeyFrameMode(5); }, true},
        {"key items off, key frames on", [&] { cursor->SetKeyItemsOnly(VARIANT_FALSE); }, true},
        {"both off", [&] { ds->put_KeyFrameMode(-1); }, false},
    };
    for (const auto& step : steps) {
        step.set();
        EXPECT_EQ(compatibility->keyItemsOnly(), step.keyItemsOnly) << step.step;
    }
    LONG mode = -1;
    ds->get_KeyFrameMode(&mode);
    // The last step set -1, which is stored as 0.
    EXPECT_EQ(mode, 0);
    video->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
}

// Binding hooks the stream's asynchronous receivers, the connection-state one and the flag
// one, to the binding thread; releasing the stream unhooks both.
TEST_F(StreamObject, BindingHooksBothAsynchronousReceivers)
{
    // Counted relative to the start, so receivers that exist for other reasons do not disturb the
    // test.
    const std::size_t before = Kelta::AsyncCallbackHandlerBase::instances();
    {
        // The inner scope releases the stream before the final count is taken.
        auto video = bound(TNX::mteVideo);
        auto* object = static_cast<KeltaDataStream*>(video.p);
        EXPECT_EQ(Kelta::AsyncCallbackHandlerBase::instances(), before + 2);
        // The stream object is itself one of the two receivers; flagReceiver() gives the other.
        EXPECT_EQ(static_cast<Kelta::AsyncCallbackHandlerBase*>(object)->thread(), std::this_thread::get_id());
        EXPECT_EQ(object->flagReceiver().thread(), std::this_thread::get_id());
        EXPECT_TRUE(object->flagReceiver().registered());
    }
    EXPECT_EQ(Kelta::AsyncCallbackHandlerBase::instances(), before);
}

// With debugging on, every request for the playback cursor gives a new monitor around the
// stream's own cursor, whatever the cursor mode says; without, the stream's cursor itself.
TEST_F(StreamObject, UnderDebugThePlaybackCursorIsANewMonitor)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const std::filesystem::path hives =
        vt::WritableLocation(vt::Writable::Config) / ("stream-object-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(hives / "machine");
    std::filesystem::create_directories(hives / "user");
    // Has to come before the first write, so that the values go to the temporary folders and not
    // to the user's own settings.
    vt::SetRegistryRootsForTesting(hives / "machine", hives / "user");
    const QString key = QStringLiteral("Software\\Zolvo\\Tarnix5");
    for (const DWORD debug : {0u, 1u}) {
        ASSERT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, key, QStringLiteral("KeltaDebug"), debug), ERROR_SUCCESS);
        // The cursor mode is 0 in both rounds, so only the debug value can account for a
        // difference between them.
        ASSERT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, key, QStringLiteral("KeltaPlaybackCursorMode"), 0), ERROR_SUCCESS);
        // Bound anew in each round, after the registry values are written.
        auto video = bound(TNX::mteVideo);
        auto open = as<TNX::IOpenDataStream2>(video);
        CComPtr<IUnknown> first, second;
        ASSERT_EQ(open->GetPlaybackCursor(&first.p), S_OK);
        ASSERT_EQ(open->GetPlaybackCursor(&second.p), S_OK);
        CComPtr<TNX::INameValuePair> monitor;
        // INameValuePair tells the two apart: the monitor supports it, the stream's own cursor
        // does not.
        const bool isMonitor = SUCCEEDED(first->QueryInterface(&monitor.p));
        if (debug) {
            EXPECT_TRUE(isMonitor);
            EXPECT_NE(first.p, second.p) << "a new monitor each time";
            // COM promises one fixed pointer per object only for IUnknown. Both sides are
            // therefore queried for it, since other interface pointers of the same object may
            // differ.
            EXPECT_NE(as<IUnknown>(first).p, as<IUnknown>(video).p);
        } else {
            EXPECT_FALSE(isMonitor);
            EXPECT_EQ(as<IUnknown>(first).p, as<IUnknown>(video).p);
            EXPECT_EQ(as<IUnknown>(second).p, as<IUnknown>(video).p);
        }
    }
    // The registry is pointed back to the normal folder before the temporary one is deleted, so
    // later tests do not use a folder that is gone.
    vt::SetRegistryFolders({}, vt::WritableLocation(vt::Writable::Config));
    std::filesystem::remove_all(hives);
}

} // namespace

// The operations the SDK calls on the object's class, in their order.
TEST_F(StreamObject, ClassOperationsOfABoundStream)
{
    auto video = bound(TNX::mteVideo);
    Kelta::IKeltaDataStreamClass* c = static_cast<KeltaDataStream*>(video.p);
    EXPECT_EQ(c->ClassUnknown(), as<IUnknown>(video).p);
    // The pair leaves the count as it was. Only the difference is checked, because the total
    // depends on who else holds the stream.
    const ULONG added = c->ClassAddRef();
    EXPECT_EQ(c->ClassRelease(), added - 1);
    CComBSTR address;
    ASSERT_EQ(c->GetDeviceAddress(&address), S_OK);
    EXPECT_EQ(address.ToQString(), "127.0.0.1:1");
    ULONG track = 0;
    EXPECT_EQ(c->GetTrack(&track), S_OK);
    EXPECT_EQ(track, 1u);
    CComPtr<IUnknown> session;
    EXPECT_EQ(c->GetMediaSession(&session.p), S_OK);
    // The local variable hides the fixture's function of the same name, hence this->.
    EXPECT_EQ(session.p, this->session());
    EXPECT_EQ(c->GetMediaSession(nullptr), E_POINTER);
    // Starts at -1 so that the 0 expected next shows the member really wrote its output.
    LONG value = -1;
    EXPECT_EQ(c->GetReserved7(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c->GetValue25(&value), S_OK);
    EXPECT_EQ(value, 256);
    CComBSTR text;
    EXPECT_EQ(c->GetText19(&text), S_OK);
    // The length alone would not do, because SysStringLen also gives 0 for a null string.
    EXPECT_TRUE(text.m_str != nullptr && SysStringLen(text) == 0) << "empty, not null";
    for (HRESULT (Kelta::IKeltaDataStreamClass::*op)() :
         {&Kelta::IKeltaDataStreamClass::Reserved9, &Kelta::IKeltaDataStreamClass::Reserved12,
          &Kelta::IKeltaDataStreamClass::Reserved14, &Kelta::IKeltaDataStreamClass::Reserved17,
          &Kelta::IKeltaDataStreamClass::Reserved22})
        EXPECT_EQ((c->*op)(), E_NOTIMPL);
    // Kept out of the loop above because it answers E_FAIL and not E_NOTIMPL.
    EXPECT_EQ(c->Reserved20(), E_FAIL);
    EXPECT_EQ(c->Check23(nullptr), E_POINTER);
    EXPECT_EQ(c->Check24(&value), S_OK);
    EXPECT_EQ(c->Notify8(), S_OK);
    // Preset to the opposite of the expected answer, so an output left untouched would fail the
    // check.
    VARIANT_BOOL has = VARIANT_TRUE;
    EXPECT_EQ(c->HasDataStream(&has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    // Creates and registers the data stream without a call to Start, which turns HasDataStream
    // from false to true.
    ASSERT_EQ(c->ConnectStream(), S_OK);
    EXPECT_EQ(c->HasDataStream(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    EXPECT_EQ(DataStream::registered(), 1u);
    // Released before Stop for the same reason as in the other tests: otherwise the pipeline would
    // stay registered.
    video->ReleaseMediaSession();
    as<TNX::IDataStream>(video)->Stop(nullptr);
    EXPECT_EQ(DataStream::registered(), 0u);
}

// The structure initialisation binds medium, track and session but no device proxy: the stream
// cannot connect by itself.
TEST_F(StreamObject, ClassInitialisationFromAStructure)
{
    CComPtr<TNX::IFenwoDatastream> s;
    ASSERT_EQ(vt::CreateComInstance<KeltaDataStream>(nullptr, vt::uuidof<TNX::IFenwoDatastream>(),
                                                     reinterpret_cast<void**>(&s)),
              S_OK);
    Kelta::IKeltaDataStreamClass* c = static_cast<KeltaDataStream*>(s.p);
    EXPECT_EQ(c->InitializeFrom(nullptr), E_POINTER);
    Kelta::KeltaDataStreamSetup setup{TNX::mteAudio, 7, session(), nullptr};
    ASSERT_EQ(c->InitializeFrom(&setup), S_OK);
    ULONG track = 0;
    c->GetTrack(&track);
    EXPECT_EQ(track, 7u);
    // This and the outputs below start with values other than the expected ones, so each getter
    // must really write.
    TNX::MediaTypeEnum type = TNX::mteVideo;
    as<TNX::IDataStream>(s)->get_MediaType(&type);
    EXPECT_EQ(type, TNX::mteAudio);
    LONG protocol = -1;
    as<TNX::IDataStream>(s)->get_Protocol(&protocol);
    // No proxy means no TCP preference to read, and the protocol is spDirect where a bound stream
    // of this fixture has spTcp.
    EXPECT_EQ(protocol, Kelta::spDirect);
    VARIANT_BOOL multicast = VARIANT_TRUE;
    as<TNX::IDataStream>(s)->get_Multicast(&multicast);
    EXPECT_EQ(multicast, VARIANT_FALSE);
    EXPECT_EQ(c->ConnectStream(), E_FAIL);
    CComBSTR address;
    // A missing device proxy is not an error here: the call succeeds with an empty address, while
    // ConnectStream fails.
    EXPECT_EQ(c->GetDeviceAddress(&address), S_OK);
    EXPECT_EQ(address.ToQString(), "");
}
