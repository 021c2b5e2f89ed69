// The replay data stream object as the SDK's device proxy uses it: binding, the shared pipeline
// of a media session, property rules, the format, and Stop while a cursor call waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "halvik/replay/keltadatastream.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"

using namespace std::chrono_literals;
using Kelta::DataStream;
using Kelta::KeltaDataStream;

namespace {

// A replay client that connects and then sends nothing.
class SilentConnection final : public Kelta::ReplayConnection {
public:
    void registerCallback(vorpplus::media::ReplayClientCallback* callback) override { m_callback = callback; }
    bool connect(int, int method, int) override
    {
        vorpplus::media::ConnectResultRecord r;
        r.connectMethod = method;
        m_answer = std::thread([this, r] { m_callback->onConnectResult(vorpplus::media::kConnected, r); });
        return true;
    }
    bool play(int, bool) override { return true; }
    bool seekAndPlay(std::uint32_t, int, bool) override { return true; }
    std::uint32_t getTrackStartTime() override { return 850000000; }
    std::uint32_t getTrackEndTime() override { return 850000100; }
    void disconnect() override
    {
        if (m_answer.joinable())
            m_answer.join();
    }

private:
    vorpplus::media::ReplayClientCallback* m_callback = nullptr;
    std::thread m_answer;
};

class DeviceProxy : public CComObjectRootEx<CComMultiThreadModel>, public TNX::IKeltaDeviceProxy {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IKeltaDeviceProxy>;
    HRESULT get_DeviceAddress(BSTR* pValue) override
    {
        *pValue = vt::ToBstr(QStringLiteral("127.0.0.1:1"));
        return S_OK;
    }
    HRESULT get_PreferTcp(LONG* pValue) override
    {
        *pValue = 1;
        return S_OK;
    }
};

class StreamObject : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    CComPtr<TNX::IFenwoDatastream> bound(TNX::MediaTypeEnum type)
    {
        CComPtr<TNX::IFenwoDatastream> s;
        EXPECT_EQ(vt::CreateComInstance<KeltaDataStream>(nullptr, vt::uuidof<TNX::IFenwoDatastream>(),
                                                         reinterpret_cast<void**>(&s)),
                  S_OK);
        EXPECT_EQ(s->Bind(proxy, 0, type, 1, 0, session()), S_OK);
        return s;
    }
    IUnknown* session() { return proxy.p; } // any counted object serves as the key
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
    EXPECT_EQ(DataStream::registered(), 1u);
    LONG protocol = 0;
    as<TNX::IDataStream>(video)->get_Protocol(&protocol);
    EXPECT_EQ(protocol, Kelta::spTcp) << "the device proxy prefers TCP";
    video->ReleaseMediaSession();
    audio->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
    EXPECT_EQ(DataStream::registered(), 1u);
    as<TNX::IOpenLiveStream2>(audio)->Stop();
    EXPECT_EQ(DataStream::registered(), 0u);
}

TEST_F(StreamObject, CodingRulesAndFormat)
{
    auto audio = bound(TNX::mteAudio);
    auto ds = as<TNX::IDataStream>(audio);
    EXPECT_EQ(ds->put_Coding(2), E_FAIL);
    EXPECT_EQ(ds->put_Coding(0x8000), S_OK);
    LONG coding = -1;
    ds->get_Coding(&coding);
    EXPECT_EQ(coding, 0);
    GUID format{};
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
        TNX::IOpenMediaItems* items = nullptr;
        const HRESULT hr = cursor->MoveTo(36526.0 + 9838.0, &items, 60000);
        if (items)
            items->Release();
        return hr;
    });
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    // The session is still held: Stop cancels the pending calls and keeps the pipeline.
    EXPECT_EQ(as<TNX::IDataStream>(video)->Stop(nullptr), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_EQ(moved.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(moved.get(), E_FAIL);
    EXPECT_EQ(DataStream::registered(), 1u);
    video->ReleaseMediaSession();
    as<TNX::IOpenLiveStream2>(video)->Stop();
}

} // namespace

// The operations the SDK calls on the object's class, in their order.
TEST_F(StreamObject, ClassOperationsOfABoundStream)
{
    auto video = bound(TNX::mteVideo);
    Kelta::IKeltaDataStreamClass* c = static_cast<KeltaDataStream*>(video.p);
    EXPECT_EQ(c->ClassUnknown(), as<IUnknown>(video).p);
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
    EXPECT_EQ(session.p, this->session());
    EXPECT_EQ(c->GetMediaSession(nullptr), E_POINTER);
    LONG value = -1;
    EXPECT_EQ(c->GetReserved7(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c->GetValue25(&value), S_OK);
    EXPECT_EQ(value, 256);
    CComBSTR text;
    EXPECT_EQ(c->GetText19(&text), S_OK);
    EXPECT_TRUE(text.m_str != nullptr && SysStringLen(text) == 0) << "empty, not null";
    for (HRESULT (Kelta::IKeltaDataStreamClass::*op)() :
         {&Kelta::IKeltaDataStreamClass::Reserved9, &Kelta::IKeltaDataStreamClass::Reserved12,
          &Kelta::IKeltaDataStreamClass::Reserved14, &Kelta::IKeltaDataStreamClass::Reserved17,
          &Kelta::IKeltaDataStreamClass::Reserved22})
        EXPECT_EQ((c->*op)(), E_NOTIMPL);
    EXPECT_EQ(c->Reserved20(), E_FAIL);
    EXPECT_EQ(c->Check23(nullptr), E_POINTER);
    EXPECT_EQ(c->Check24(&value), S_OK);
    EXPECT_EQ(c->Notify8(), S_OK);
    VARIANT_BOOL has = VARIANT_TRUE;
    EXPECT_EQ(c->HasDataStream(&has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    ASSERT_EQ(c->ConnectStream(), S_OK);
    EXPECT_EQ(c->HasDataStream(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    EXPECT_EQ(DataStream::registered(), 1u);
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
    TNX::MediaTypeEnum type = TNX::mteVideo;
    as<TNX::IDataStream>(s)->get_MediaType(&type);
    EXPECT_EQ(type, TNX::mteAudio);
    LONG protocol = -1;
    as<TNX::IDataStream>(s)->get_Protocol(&protocol);
    EXPECT_EQ(protocol, Kelta::spDirect);
    VARIANT_BOOL multicast = VARIANT_TRUE;
    as<TNX::IDataStream>(s)->get_Multicast(&multicast);
    EXPECT_EQ(multicast, VARIANT_FALSE);
    EXPECT_EQ(c->ConnectStream(), E_FAIL);
    CComBSTR address;
    EXPECT_EQ(c->GetDeviceAddress(&address), S_OK);
    EXPECT_EQ(address.ToQString(), "");
}
