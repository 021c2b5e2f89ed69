// Recorded text during replay: the pending list of the text handler, delivery by the playback
// time in both directions, and the text events of a data stream fed by its replay stream.
#include "quendar/tests/replay_fixture.h"

#include "quendar/replay/mediasession.h"
#include "quendar/replay/textdata.h"

namespace replaytest {
namespace {

using connectortest::EventSink;
using connectortest::PumpUntil;
using Quendar::CTextDataHandler;
using Quendar::TextEntry;

// A DATE counts days, so one second is 1/86400; the tests multiply second offsets by this before
// adding them to a DATE.
constexpr double kSecond = 1.0 / 86400.0;

class Observer : public Quendar::ITextEventsObserver {
public:
    // Copies what arrives, so a test can check which texts came and in what order after the
    // handler has dropped them.
    void OnText(LONG key, DATE time, const QString& text) override { got.push_back({false, key, time, text}); }
    std::vector<TextEntry> got;
};

// The default key 1 matches the key the first two tests register their observer under; a test
// using another key must pass it here as well.
TextEntry Entry(DATE time, const QString& text = QStringLiteral("t"), LONG key = 1)
{
    return TextEntry{false, key, time, text};
}

TEST(TextDataHandler, KeepsTheFirstOfEqualTimesAndAtMostFiveThousand)
{
    auto h = CTextDataHandler::Create(nullptr);
    Observer o;
    h->RegisterTextObserver(&o, 1);
    // The fraction .5 is exact in a double, so both texts carry identical times. Near 45000 a
    // double still resolves under a microsecond, which keeps the 1 ms steps further down distinct.
    const DATE t = 45000.5;
    h->AddText(Entry(t, QStringLiteral("first")));
    h->AddText(Entry(t, QStringLiteral("second")));
    EXPECT_EQ(h->PendingCount(), 1u);
    // Delivery also takes the text off the pending list, so the loop below starts from an empty
    // list and may use time t again.
    h->OnPlaybackTime(t);
    ASSERT_EQ(o.got.size(), 1u);
    EXPECT_EQ(o.got[0].text, QStringLiteral("first"));

    // The index runs from 0 to 5000, which gives 5001 different times, one more than the list
    // holds. Equal times would not do here, as they are dropped as duplicates before the limit
    // matters.
    for (int i = 0; i < 5001; ++i)
        h->AddText(Entry(t + i * 0.001 * kSecond, QString::number(i)));
    EXPECT_EQ(h->PendingCount(), 5000u);
    o.got.clear();
    h->OnPlaybackTime(t); // entry 0 was pushed out; entry 1 (1 ms later) is due now
    ASSERT_FALSE(o.got.empty());
    EXPECT_EQ(o.got[0].text, QStringLiteral("1"));
    h->UnregisterTextObserver(1);
}

// Each case puts one text at a distance from the playback time and runs it forward and in reverse.
// The rows bracket three borders: 30 ms ahead is delivered but 50 ms is not; 9 s late is delivered
// but 11 s is not; a text 11 s late stays pending, while one 61 s late is discarded undelivered.
TEST(TextDataHandler, DeliversInsideTheWindowOfEachDirection)
{
    struct Case {
        double offsetSeconds; // text time minus playback time, in the forward direction
        bool delivered;
        bool kept; // still pending afterwards
    } const cases[] = {
        {0.030, true, false}, {0.050, false, true}, {-9, true, false}, {-11, false, true}, {-61, false, false},
    };
    for (bool reverse : {false, true})
        for (const Case& c : cases) {
            auto h = CTextDataHandler::Create(nullptr);
            Observer o;
            h->RegisterTextObserver(&o, 1);
            h->OnPlaybackSpeed(reverse ? -200 : 200);
            const DATE now = 45000.25;
            // In reverse, a text still to come has an earlier time, so the sign flips: the 0.030
            // row puts the text 30 ms before now, and the -9 row puts it 9 s after now.
            const double offset = (reverse ? -c.offsetSeconds : c.offsetSeconds) * kSecond;
            h->AddText(Entry(now + offset));
            h->OnPlaybackTime(now);
            EXPECT_EQ(o.got.size(), c.delivered ? 1u : 0u) << c.offsetSeconds << (reverse ? " reverse" : " forward");
            EXPECT_EQ(h->PendingCount(), c.kept ? 1u : 0u) << c.offsetSeconds << (reverse ? " reverse" : " forward");
        }
}

// Texts are added out of order and must come out in playing order, which in reverse means the
// latest time first. Texts whose key has no observer leave the list without being delivered.
TEST(TextDataHandler, ReverseKeepsDescendingOrderAndUnobservedTextsGo)
{
    auto h = CTextDataHandler::Create(nullptr);
    Observer o;
    h->RegisterTextObserver(&o, 2);
    h->OnPlaybackSpeed(-100);
    const DATE now = 45000.0;
    h->AddText(Entry(now - 1 * kSecond, QStringLiteral("b"), 2));
    h->AddText(Entry(now, QStringLiteral("a"), 2));
    h->AddText(Entry(now, QStringLiteral("x"), 3)); // same time: dropped
    h->AddText(Entry(now - 0.5 * kSecond, QStringLiteral("c"), 3));
    // Playing backwards, this moment is 1 s past a, 0.5 s past c and exactly at b, so all three
    // are due in one call. Key 3 has no observer, so c is consumed silently and the list ends up
    // empty.
    h->OnPlaybackTime(now - 1 * kSecond);
    std::vector<QString> texts;
    for (const auto& e : o.got)
        texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(h->PendingCount(), 0u);
    // Nothing is pending any more, so this exercises removal for a source that has no texts left.
    h->RemoveTextsOfSource(2);
}

// Here the handler is built on a controller, and the test reaches it through the controller's
// events instead of calling its playback methods directly.
TEST_F(ReplayTest, ControllerEventsDriveTheHandler)
{
    auto h = CTextDataHandler::Create(controller);
    Observer o;
    h->RegisterTextObserver(&o, 4);
    h->AddText(Entry(45000.0, QStringLiteral("due"), 4));
    controller->FireSpeed(-100);
    EXPECT_TRUE(h->Reverse());
    // The text lies exactly at the playback time, an offset of zero, so it is due in reverse just
    // as it would be forward.
    controller->FireTime(45000.0);
    ASSERT_EQ(o.got.size(), 1u);
    EXPECT_EQ(o.got[0].sourceKey, 4);
    // Gives up the test's reference without unregistering the observer first, so the silence
    // checked below must come from the handler's own departure.
    h = {};
    // The handler has left the controller: a later event reaches nobody.
    controller->FireTime(45000.0);
    EXPECT_EQ(o.got.size(), 1u);
}

// ---- Sessions and data streams

class SessionTest : public ReplayTest {
protected:
    // The result is checked with EXPECT because the fatal ASSERT macros need a function returning
    // void. After a failed creation the caller would therefore go on with whatever pointer came
    // back.
    CComPtr<TNX::IMediaSession> Session(LONG track)
    {
        CComPtr<TNX::IMediaSession> s;
        EXPECT_EQ(Quendar::CreateMediaSession(track, controller, wrapper.get(), &s.p), S_OK);
        return s;
    }
    // The fixture owns the reference that comes with new and gives it back in TearDown. Tests
    // disconnect the sinks themselves with AtlUnadvise.
    EventSink* sink = new EventSink(vt::uuidof<TNX::_IDataStreamEvents>());
    EventSink* textSink = new EventSink(vt::uuidof<TNX::_ITextEvents>());
    void TearDown() override
    {
        // The base goes first, so both sinks still exist while it tears down what might hold them.
        ReplayTest::TearDown();
        sink->Release();
        textSink->Release();
    }
};

TEST_F(SessionTest, SessionEntersTheControllerAndServesTheStreamsTheTrackHas)
{
    // Track 1 has video and no audio, track 2 audio and no video, so each session has one stream
    // to give and one to lack.
    Open({{1, true, false, {VideoGov(0, kStart)}}, {2, false, true, {VideoGov(0, kStart)}}});
    auto video = Session(1);
    auto audio = Session(2);
    EXPECT_EQ(controller->sessions->added.size(), 2u);
    CComPtr<TNX::IDataStream> v, none, a;
    EXPECT_EQ(video->GetVideoStream(&v.p), S_OK);
    ASSERT_TRUE(v);
    // A stream the track lacks is reported as S_OK with a null pointer. Callers have to test the
    // pointer, since the result code does not tell the two cases apart.
    EXPECT_EQ(video->GetAudioStream(&none.p), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(audio->GetVideoStream(&none.p), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(audio->GetAudioStream(&a.p), S_OK);
    ASSERT_TRUE(a);
    CComPtr<TNX::IDataStream> again;
    EXPECT_EQ(video->GetVideoStream(&again.p), S_OK);
    // Asking again yields the same COM object, so state set through one pointer is seen through
    // the other.
    EXPECT_TRUE(vt::IsSameObject(again, v));
    EXPECT_EQ(video->GetVideoStream(nullptr), E_INVALIDARG);

    CComPtr<TNX::IMediaSession> unknown;
    // No track 99 was opened, yet the session is created; the gap shows up only later, as a
    // missing stream.
    EXPECT_EQ(Quendar::CreateMediaSession(99, controller, wrapper.get(), &unknown.p), S_OK);
    EXPECT_EQ(unknown->GetVideoStream(&none.p), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(Quendar::CreateMediaSession(1, controller, wrapper.get(), nullptr), E_INVALIDARG);

    // The streams a data stream hands out.
    CComPtr<TNX::IOpenDataStream3> vs, as;
    ASSERT_EQ(v->QueryInterface(&vs.p), S_OK);
    ASSERT_EQ(a->QueryInterface(&as.p), S_OK);
    CComPtr<IUnknown> s1, s0, s0b, a1, a0, v3;
    // Index 0 gives the replay stream and index 1 the media information, which exists for video
    // but not for audio. An index with nothing behind it, such as 3, returns S_OK and null.
    EXPECT_EQ(vs->GetStream(1, &s1.p), S_OK);
    EXPECT_EQ(vs->GetStream(0, &s0.p), S_OK);
    EXPECT_EQ(vs->GetStream(0, &s0b.p), S_OK);
    EXPECT_EQ(vs->GetStream(3, &v3.p), S_OK);
    EXPECT_EQ(as->GetStream(1, &a1.p), S_OK);
    EXPECT_EQ(as->GetStream(0, &a0.p), S_OK);
    // A null out pointer is accepted here, unlike in GetVideoStream, which answers E_INVALIDARG.
    EXPECT_EQ(vs->GetStream(0, nullptr), S_OK);
    EXPECT_TRUE(s1 && s0 && a0);
    EXPECT_FALSE(v3);
    EXPECT_FALSE(a1);
    EXPECT_TRUE(vt::IsSameObject(s0, s0b));
    GUID type{};
    CComPtr<TNX::IOpenReplayStream> r1;
    ASSERT_EQ(s1->QueryInterface(&r1.p), S_OK);
    r1->get_LogicalType(&type);
    EXPECT_EQ(type, Quendar::Coding::kLogicalMediaInformation);
    v->Stop(nullptr);
    a->Stop(nullptr);
}

TEST_F(SessionTest, SessionDispatch)
{
    Open({{1, true, false, {VideoGov(0, kStart)}}});
    auto session = Session(1);
    struct Case {
        const char16_t* name;
        HRESULT hr;
        // Names match without regard to letter case. A parameter name such as ppVideoStream also
        // resolves, to its position 0 and not to a member id.
        DISPID id;
    } const cases[] = {
        {u"getvideostream", S_OK, 3},
        {u"GetAudioStream", S_OK, 4},
        {u"get_SinkURL", S_OK, 7},
        {u"ppVideoStream", S_OK, 0},
        {u"Play", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 12345;
        EXPECT_EQ(session->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(id, c.id);
        }
    }
    CComVariant result;
    // Null DISPPARAMS are refused before any call is made, with a code of their own; an empty
    // DISPPARAMS, as below, is the valid way to pass no arguments.
    EXPECT_EQ(session->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), DISP_E_BADVARTYPE);
    DISPPARAMS none{};
    EXPECT_EQ(session->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // The stream pointer is a return value and comes back in the result variant, so a caller
    // passes no argument and even one is too many.
    CComVariant arg(1);
    DISPPARAMS one{&arg, nullptr, 1, 0};
    EXPECT_EQ(session->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    ASSERT_EQ(session->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    CComPtr<TNX::IDataStream> v;
    ASSERT_EQ(result.pdispVal->QueryInterface(&v.p), S_OK);
    // The variant holds its own reference to the stream; v took another through QueryInterface and
    // stays valid after this.
    result.Clear();
    v->Stop(nullptr);
}

TEST_F(SessionTest, DataStreamProperties)
{
    Open({{1, true, true, {VideoGov(0, kStart)}}});
    auto session = Session(1);
    CComPtr<TNX::IDataStream> v, a;
    ASSERT_EQ(session->GetVideoStream(&v.p), S_OK);
    ASSERT_EQ(session->GetAudioStream(&a.p), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(v, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_IDataStreamEvents>(), &cookie), S_OK);
    LONG value = -1;
    EXPECT_EQ(v->put_Coding(5), S_OK);
    // The refused value leaves the 5 in place. The permitted codings depend on the kind of stream,
    // as 7 is what the audio stream reports.
    EXPECT_EQ(v->put_Coding(7), E_INVALIDARG);
    EXPECT_EQ(v->get_Coding(&value), S_OK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(a->get_Coding(&value), S_OK);
    EXPECT_EQ(value, 7);
    // Setting the volume of a video stream succeeds and raises the event checked below, but
    // reading it gives S_FALSE and leaves the caller's variable alone, hence the -1. The audio
    // stream still reads 50, so the 30 did not spread to it.
    EXPECT_EQ(v->put_Volume(30), S_OK);
    value = -1;
    EXPECT_EQ(v->get_Volume(&value), S_FALSE);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(a->get_Volume(&value), S_OK);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(v->put_Multicast(VARIANT_TRUE), E_NOTIMPL);
    EXPECT_EQ(v->put_Protocol(2), E_INVALIDARG);
    // The mode is accepted but not kept: it reads back as 0, not 3.
    EXPECT_EQ(v->put_KeyFrameMode(3), S_OK);
    EXPECT_EQ(v->get_KeyFrameMode(&value), S_OK);
    EXPECT_EQ(value, 0);
    TNX::MediaTypeEnum media{};
    EXPECT_EQ(a->get_MediaType(&media), S_OK);
    EXPECT_EQ(media, TNX::mteAudio);
    ASSERT_TRUE(PumpUntil([&] { return sink->Count() == 1; }));
    const auto fired = sink->Events();
    EXPECT_EQ(fired[0].id, TNX::_IDataStreamEvents::Dispid::VolumeChanged);
    EXPECT_EQ(fired[0].args[1].lVal, 30);
    sink->Clear();
    AtlUnadvise(v, vt::uuidof<TNX::_IDataStreamEvents>(), cookie);
    v->Stop(nullptr);
    a->Stop(nullptr);
}

TEST_F(SessionTest, ClosingTheArchiveDisconnectsThenReportsTheTermination)
{
    Open({{1, true, false, {VideoGov(0, kStart)}}});
    auto session = Session(1);
    CComPtr<TNX::IDataStream> v;
    ASSERT_EQ(session->GetVideoStream(&v.p), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(v, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_IDataStreamEvents>(), &cookie), S_OK);
    ASSERT_EQ(wrapper->Close(), S_OK);
    // Waits for both events before looking at either, because the order is what is being tested: a
    // client hears Disconnected first and the terminated state second.
    ASSERT_TRUE(PumpUntil([&] { return sink->Count() == 2; }));
    const auto fired = sink->Events();
    EXPECT_EQ(fired[0].id, TNX::_IDataStreamEvents::Dispid::Disconnected);
    EXPECT_EQ(fired[1].id, TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged);
    EXPECT_EQ(fired[1].args[1].lVal, TNX::creConnectionTerminated);
    sink->Clear();
    AtlUnadvise(v, vt::uuidof<TNX::_IDataStreamEvents>(), cookie);
    v->Stop(nullptr);
}

TEST_F(SessionTest, TextsReadAheadArriveWhenThePlaybackTimeReachesThem)
{
    // Texts from source 1 lie at 500 and 1600 ms and one from source 2 at 1500 ms, placed between
    // video at 0, 1000 and 2000 ms. The stream of track 1 should report the source 1 texts alone.
    Open({{1,
           true,
           false,
           {VideoGov(0, kStart), TextGov(kStart + 500 * kMs, QStringLiteral("first receipt"), 1),
            VideoGov(1, kStart + 1000 * kMs), TextGov(kStart + 1500 * kMs, QStringLiteral("other till"), 2),
            TextGov(kStart + 1600 * kMs, QStringLiteral("second receipt"), 1), VideoGov(2, kStart + 2000 * kMs)}}});
    auto session = Session(1);
    CComPtr<TNX::IDataStream> v;
    ASSERT_EQ(session->GetVideoStream(&v.p), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(v, static_cast<IDispatch*>(textSink), vt::uuidof<TNX::_ITextEvents>(), &cookie), S_OK);
    CComPtr<TNX::IOpenDataStream3> ds;
    ASSERT_EQ(v->QueryInterface(&ds.p), S_OK);
    CComPtr<IUnknown> unk;
    ASSERT_EQ(ds->GetStream(0, &unk.p), S_OK);
    CComPtr<TNX::IOpenReplayStream> s;
    ASSERT_EQ(unk->QueryInterface(&s.p), S_OK);

    s->put_PlaybackRate(100);
    s->put_PlaybackTime(Date(kStart));
    controller->displayTime = Date(kStart);
    ASSERT_EQ(s->MoveTo(1), S_OK);
    CComPtr<TNX::IOpenStreamItems> batch;
    LONG flags = 0;
    ULONGLONG tid = 0;
    // This is the test's single read, so every text expected below must have been picked up by it
    // and held until its time comes.
    ASSERT_EQ(s->Next(2, &batch.p, &flags, &tid), S_OK);
    // Nothing is due before the playback time reaches the texts.
    controller->FireTime(Date(kStart + 400 * kMs));
    // At 400 ms the first receipt was still 100 ms ahead, too early; now it is 10 ms past and due.
    // At 1610 ms the second receipt is due too, along with the other till's text, which raises no
    // event here.
    controller->FireTime(Date(kStart + 510 * kMs));
    controller->FireTime(Date(kStart + 1610 * kMs));
    ASSERT_TRUE(PumpUntil([&] { return textSink->Count() == 2; }));
    const auto fired = textSink->Events();
    EXPECT_EQ(fired[0].id, TNX::_ITextEvents::Dispid::TextMessage);
    EXPECT_EQ(fired[0].args[0].vt, VT_DATE);
    // The event carries the text's own time, 500 ms, not the 510 ms at which playback triggered
    // it.
    EXPECT_TRUE(Near(fired[0].args[0].date, Date(kStart + 500 * kMs)));
    EXPECT_EQ(QString::fromUtf16(fired[0].args[1].bstrVal), QStringLiteral("first receipt"));
    EXPECT_EQ(QString::fromUtf16(fired[1].args[1].bstrVal), QStringLiteral("second receipt"));
    textSink->Clear();
    AtlUnadvise(v, vt::uuidof<TNX::_ITextEvents>(), cookie);
    v->Stop(nullptr);
}

} // namespace
} // namespace replaytest
