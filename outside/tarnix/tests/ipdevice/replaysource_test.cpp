#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipdevice/mediaitems.h"
#include "ipdevice/replaysource.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"

namespace {

using TNX::Kelta::ReplayItem;
using TNX::Kelta::ReplaySource;

// An item whose chain holds `held` bytes and reports `reported`.
class FakeItem final : public vt::UnknownImpl<TNX::IOpenMediaItem> {
public:
    // Splits the held bytes into linked blocks of at most 4000, so 9000 bytes become blocks of
    // 4000, 4000 and 1000. Zero bytes give no block at all.
    FakeItem(double time, bool key, LONG held, LONG reported) : m_time(time), m_key(key), m_reported(reported)
    {
        for (LONG done = 0; done < held;) {
            auto block = std::make_unique<TNX::MediaItemMemoryBlock>();
            block->used = std::min<LONG>(4000, held - done);
            // Each byte is the low byte of its offset in the whole item, so a reader that joins
            // the blocks wrongly shows up: offset 4500 holds 148.
            for (LONG i = 0; i < block->used; ++i)
                block->data[i] = static_cast<BYTE>(done + i);
            block->next = nullptr;
            // The link is a raw pointer to the block itself, which stays where it is when its
            // unique_ptr moves into the vector.
            if (!m_blocks.empty())
                m_blocks.back()->next = block.get();
            done += block->used;
            m_blocks.push_back(std::move(block));
        }
    }
    // Gives the size claimed at construction, not the length of the chain. Here and below, the
    // comma expression stores the value and then returns S_OK.
    HRESULT GetDataBufferSize(LONG* p) override { return *p = m_reported, S_OK; }
    HRESULT GetDataBufferPtr(BYTE** p) override
    {
        *p = m_blocks.empty() ? nullptr : reinterpret_cast<BYTE*>(m_blocks.front().get());
        // The caller gets the address of the first block's header, not of plain bytes, and has to
        // follow next and used. The item owns the blocks, so the pointer is good only while the
        // item lives.
        return S_OK;
    }
    HRESULT GetMetaDataBufferSize(LONG* p) override { return *p = 0, S_OK; }
    HRESULT GetMetaDataBufferPtr(BYTE** p) override { return *p = nullptr, S_OK; }
    HRESULT GetDiscontinuityFlag(VARIANT_BOOL* p) override { return *p = VARIANT_FALSE, S_OK; }
    HRESULT GetOwnerName(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT GetMacAddress(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT GetName(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT GetTimestamp(DATE* p) override { return *p = m_time, S_OK; }
    HRESULT GetLocalTimeOffset(LONG* p) override { return *p = 0, S_OK; }
    HRESULT GetUniqueId(BSTR* p) override { return *p = nullptr, S_OK; }
    HRESULT GetEventFlags(ULONG* p) override { return *p = 0x1000000, S_OK; }
    HRESULT GetWidth(ULONG* p) override { return *p = 704, S_OK; }
    HRESULT GetHeight(ULONG* p) override { return *p = 576, S_OK; }
    HRESULT GetSampleRate(ULONG* p) override { return *p = 0, S_OK; }
    HRESULT GetCompressionRatio(float* p) override { return *p = 1, S_OK; }
    HRESULT GetCoding(LONG* p) override { return *p = 5, S_OK; }
    HRESULT GetAuthenticityFlag(TNX::AuthenticityStateEnum* p) override
    {
        *p = static_cast<TNX::AuthenticityStateEnum>(0);
        return S_OK;
    }
    HRESULT GetKeyItemFlag(VARIANT_BOOL* p) override { return *p = m_key ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }

private:
    double m_time;
    bool m_key;
    LONG m_reported;
    std::vector<std::unique_ptr<TNX::MediaItemMemoryBlock>> m_blocks;
};

// What the plug-in object was asked.
struct Calls {
    std::vector<std::string> names;
    std::string address;
    // Starts at -1, so a transport preference that was never read differs from both 0 and 1.
    LONG tcp = -1;
    TNX::MediaTypeEnum type{};
    ULONG track = 0;
    // Kept for comparison only; no reference is taken and nothing is called through it, so a test
    // may pass a made-up pointer.
    IUnknown* session = nullptr;
    LONG flags = 0;
};
Calls g_calls;

// Stands in for the replay plug-in's data stream.
class FakeStream;
// Holds no reference. The constructor sets it and the destructor clears it, so a test that uses
// the stream after the source lets go must hold its own reference.
FakeStream* g_stream = nullptr; // the one made last

class FakeStream : public CComObjectRootEx<CComMultiThreadModel>,
                   public TNX::IFenwoDatastream,
                   public TNX::IOpenLiveStream2,
                   public TNX::IOpenDataStream2,
                   public TNX::IOpenPlaybackCursor,
                   public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IFenwoDatastream, TNX::IOpenLiveStream2, TNX::IOpenDataStream2,
                                           vt::Via<TNX::IOpenDataStream, TNX::IOpenDataStream2>,
                                           TNX::IOpenPlaybackCursor, IConnectionPointContainer>;
    // Several bases carry IUnknown, so the cast picks one of them as the owner of the connection
    // point.
    FakeStream() : events(static_cast<TNX::IFenwoDatastream*>(this), vt::uuidof<TNX::_IDataStreamEvents>())
    {
        AddConnectionPoint(events);
        g_stream = this;
    }
    ~FakeStream()
    {
        // Clears the pointer only if it still means this object; a newer stream may have replaced
        // it.
        if (g_stream == this)
            g_stream = nullptr;
    }
    void FinalRelease() { events.UnadviseAll(); }
    // The data stream's events as the plug-in fires them.
    void FireState(LONG state)
    {
        // The first argument is a null object pointer, so a listener has only the state to go by.
        vt::FireDispatchEvent(events, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged,
                              {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(state)});
    }
    void FireDisconnected()
    {
        // This event carries no state; the source is expected to report it as
        // creConnectionTerminated.
        vt::FireDispatchEvent(events, TNX::_IDataStreamEvents::Dispid::Disconnected,
                              {CComVariant(static_cast<IDispatch*>(nullptr))});
    }
    vt::ConnectionPoint<IDispatch> events;
    // Reads the address and transport back from the proxy it was given, which proves that the
    // source passed on the right one with its settings intact.
    HRESULT Bind(IUnknown* proxy, LONG, TNX::MediaTypeEnum type, ULONG track, LONG, IUnknown* session) override
    {
        g_calls.names.push_back("Bind");
        CComPtr<TNX::IKeltaDeviceProxy> p;
        proxy->QueryInterface(&p);
        BSTR address = nullptr;
        p->get_DeviceAddress(&address);
        g_calls.address = vt::FromBstr(address).toStdString();
        // The getter hands the string over to the caller, so it is freed here once its text has
        // been copied.
        SysFreeString(address);
        p->get_PreferTcp(&g_calls.tcp);
        g_calls.type = type;
        g_calls.track = track;
        g_calls.session = session;
        return S_OK;
    }
    HRESULT ReportConnectionState(TNX::ConnectResultEnum) override { return S_OK; }
    HRESULT ReleaseMediaSession() override { return note("ReleaseMediaSession"); }
    HRESULT Start() override { return note("Start"); }
    HRESULT Stop() override { return note("Stop"); }
    // Returns without noting the call, as Open and ReportConnectionState do, so the expected call
    // sequence doesn't mention them.
    HRESULT NotifyChanged() override { return S_OK; }
    HRESULT Open() override { return S_OK; }
    HRESULT GetFormatIdentifier(GUID* p) override
    {
        *p = TNX::CLSID_KeltaDataStream;
        return S_OK;
    }
    HRESULT GetPlaybackCursor(IUnknown** pp) override
    {
        *pp = static_cast<TNX::IOpenPlaybackCursor*>(this);
        (*pp)->AddRef();
        // The cursor is the stream object itself; the AddRef gives the caller a reference of its
        // own to release.
        return S_OK;
    }
    HRESULT GetFirstTimeStamp(DATE* p) override { return *p = 1000, S_OK; }
    HRESULT GetLastTimeStamp(DATE* p) override { return *p = 1001, S_OK; }
    HRESULT MovePrevious(TNX::IOpenMediaItems** pp, LONG) override { return *pp = nullptr, S_OK; }
    // Ignores the time asked for and always delivers the same two items. The first holds exactly
    // what it reports; the second holds 10000 bytes but reports 8192.
    HRESULT MoveTo(DATE, TNX::IOpenMediaItems** pp, LONG) override
    {
        TNX::Kelta::CreateOpenMediaItems(pp);
        for (auto* item : {new FakeItem(1000.5, true, 9000, 9000), new FakeItem(1000.6, false, 10000, 8192)}) {
            (*pp)->Add(item);
            // Drops the reference from creation, leaving the collection to keep the item alive.
            item->Release();
        }
        // A success code other than S_OK, so the test can see whether seek passes the result on
        // unchanged.
        return S_FALSE;
    }
    // Success with no collection at all, a case the source has to take as "no items".
    HRESULT MoveNext(TNX::IOpenMediaItems** pp, LONG) override { return *pp = nullptr, S_OK; }
    HRESULT SetKeyItemsOnly(VARIANT_BOOL) override { return S_OK; }
    HRESULT SetFlags(LONG flags) override
    {
        g_calls.flags = flags;
        return note("SetFlags");
    }
    HRESULT GetMaxKeyItemDistance(LONG* p) override { return *p = 60, S_OK; }
    HRESULT GetMaxItemTimeDistance(LONG* p) override { return *p = 2000, S_OK; }

private:
    // Records the call and succeeds, so the order of names is the order in which the source
    // called.
    HRESULT note(const char* name)
    {
        g_calls.names.push_back(name);
        return S_OK;
    }
};

class ReplaySourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is global and outlasts a test, so it is emptied before the source can make
        // any call.
        g_calls = {};
        // Must come before the open, which finds the stream class through this registration.
        m_cookie = vt::RegisterClassObject(
            TNX::CLSID_KeltaDataStream,
            [](REFIID riid, void** ppv) { return vt::CreateComInstance<FakeStream>(nullptr, riid, ppv); },
            {QStringLiteral("Kelta_QRN.KeltaDataStream.1"), QStringLiteral("Kelta_QRN.KeltaDataStream")});
        ASSERT_EQ(TNX::Kelta::CreateDeviceProxy(QStringLiteral("rtsp://127.0.0.1:8554/replay"), true, &proxy), S_OK);
    }
    // Takes the class away again; left registered, it would let ReplaySourceWithoutPlugIn open a
    // stream where it expects a failure.
    void TearDown() override { vt::RevokeClassObject(m_cookie); }

    CComPtr<TNX::IKeltaDeviceProxy> proxy;
    DWORD m_cookie = 0;
};

TEST_F(ReplaySourceTest, BindsStartsAndStopsThePlugInsStream)
{
    // No real object stands behind this address; it is only handed through and compared.
    IUnknown* session = reinterpret_cast<IUnknown*>(0x1234);
    {
        // The inner block ends the source's life before the call list is checked, because Stop and
        // ReleaseMediaSession come from its destruction, not from an explicit close.
        ReplaySource source;
        ASSERT_EQ(source.open(proxy, TNX::mteVideo, 7, session), S_OK);
        EXPECT_EQ(g_calls.address, "rtsp://127.0.0.1:8554/replay");
        EXPECT_EQ(g_calls.tcp, 1);
        EXPECT_EQ(g_calls.type, TNX::mteVideo);
        EXPECT_EQ(g_calls.track, 7u);
        EXPECT_EQ(g_calls.session, session);
        EXPECT_EQ(g_calls.flags, 3);
        GUID format{};
        EXPECT_EQ(source.format(&format), S_OK);
        DATE first = 0, last = 0;
        EXPECT_EQ(source.range(&first, &last), S_OK);
        EXPECT_EQ(last, 1001);
    }
    const std::vector<std::string> expected{"Bind", "Start", "SetFlags", "Stop", "ReleaseMediaSession"};
    EXPECT_EQ(g_calls.names, expected);
}

TEST_F(ReplaySourceTest, ItemsAreReadNoFurtherThanTheirSizeAndClippingIsCounted)
{
    ReplaySource source;
    ASSERT_EQ(source.open(proxy, TNX::mteVideo, 1, nullptr), S_OK);
    std::vector<ReplayItem> items;
    EXPECT_EQ(source.seek(1000.5, 3000, &items), S_FALSE);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].key);
    EXPECT_EQ(items[0].data.size(), 9000u);
    EXPECT_FALSE(items[0].clipped);
    // Offset 4500 lies 500 bytes into the second block, so this checks that the blocks were joined
    // without a gap or a stray header.
    EXPECT_EQ(items[0].data[4500], static_cast<std::uint8_t>(4500));
    // Reading ends at the reported size: 4000 and 4000 bytes, then 192 of the 2000 in the last
    // block. The rest is dropped and the item marked as clipped.
    EXPECT_EQ(items[1].data.size(), 8192u);
    EXPECT_TRUE(items[1].clipped);
    EXPECT_EQ(source.clippedItems(), 1);
    EXPECT_EQ(source.next(3000, &items), S_OK);
    // The vector still held two items from the seek, so next must empty it even when the stream
    // returns no collection.
    EXPECT_TRUE(items.empty());
}

// The source listens to the plug-in's stream from the open to the close: its connection states,
// and a disconnection as an ended connection.
TEST_F(ReplaySourceTest, ConnectionStatesOfThePlugInsStreamReachTheSource)
{
    std::vector<TNX::ConnectResultEnum> states;
    ReplaySource source;
    source.onConnectionState = [&](TNX::ConnectResultEnum state) { states.push_back(state); };
    ASSERT_EQ(source.open(proxy, TNX::mteVideo, 1, nullptr), S_OK);
    ASSERT_NE(g_stream, nullptr);
    // Keeps the stream alive past the close, so that it can still fire an event afterwards.
    CComPtr<IUnknown> keep(source.stream());
    FakeStream* stream = g_stream;
    stream->FireState(TNX::creInitialized);
    stream->FireState(TNX::creConnectionFailure);
    stream->FireDisconnected();
    EXPECT_EQ(states, (std::vector<TNX::ConnectResultEnum>{TNX::creInitialized, TNX::creConnectionFailure,
                                                           TNX::creConnectionTerminated}));
    source.close();
    // The stream still exists and fires, but the source has disconnected its sink, so the count
    // stays at three.
    stream->FireState(TNX::creConnectionLost);
    EXPECT_EQ(states.size(), 3u) << "no one listens after the close";
}

// A plain test without the fixture, so no stream class is registered by it.
TEST(ReplaySourceWithoutPlugIn, OpeningFailsCleanly)
{
    CComPtr<TNX::IKeltaDeviceProxy> proxy;
    TNX::Kelta::CreateDeviceProxy(QStringLiteral("rtsp://h/x"), false, &proxy);
    ReplaySource source;
    EXPECT_TRUE(FAILED(source.open(proxy, TNX::mteVideo, 1, nullptr)));
    // A failed open must leave no half-made stream behind in the source.
    EXPECT_EQ(source.stream(), nullptr);
}

} // namespace
