// What the replay tests share: archives of GOV records written unit by unit, a stand-in for the
// SDK's playback controller (its display time, its MediaSessions with the collection editor and
// its PlaybackTime/PlaybackSpeed events), the started plug-in core that hands out buffers, and
// a replay stream opened on a track.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "core/opencore.h"
#include "items/items.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "quendar/core.h"
#include "quendar/readerwrapper.h"
#include "quendar/replay/datastream.h"
#include "quendar/replay/replaystream.h"
#include "quendar/replay/streamitem.h"
#include "quendar/search/searchtools.h"
#include "quendar/tests/archive_fixture.h"
#include "records/format.h"
#include "records/payload.h"
#include "records/writer.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"
#include "testsupport/fakeplugin.h"

namespace replaytest {

using archivetest::StampOf;
using Quendar::ByteVector;

// 2024-01-01 00:00 in the 100 ns base.
inline constexpr std::int64_t kStart = 756'864'000'000'000;
// One millisecond in 100 ns units. Times stay whole numbers until Date converts them, so sums such
// as kStart + 1000 * kMs are exact.
inline constexpr std::int64_t kMs = 10'000;
// A DATE counts days, so a difference of two DATEs times this gives milliseconds, and 40 ms is 40
// / 86,400,000 of a day.
inline constexpr double kDayMs = 86'400'000.0;

inline DATE Date(std::int64_t units)
{
    return Quendar::UnitsToDate(units);
}

// One unit of a record to be written.
struct UnitSpec {
    // VideoGov writes its frames as type 1 and TextGov its text as type 4.
    std::uint8_t type = 1;
    std::int64_t time = 0; // 100 ns base
    ByteVector payload;
    std::uint8_t textSource = 0;
};

// The sample's time and the times of its units are set separately and nothing here ties them
// together; a test that moves the units has to keep the two consistent itself.
struct GovSpec {
    std::int64_t time = 0; // the sample's time
    std::vector<UnitSpec> units;
    std::uint32_t flags = 0;
    std::uint8_t segment = 0;
    std::uint8_t pictureSize = 0;
    std::uint8_t videoStandard = 0;
};

// Encodes one GOV with the record writer. It returns a value, so failures are reported with
// EXPECT, which lets the function go on; an ASSERT would need a void function.
inline ByteVector Record(const GovSpec& g)
{
    Quendar::GovFields f;
    // The media information test expects this address back as 00:1b:7a:51:00:01, so the two change
    // together.
    f.mac = {0x00, 0x1B, 0x7A, 0x51, 0x00, 0x01};
    f.owner = QStringLiteral("owner");
    f.name = QStringLiteral("Camera");
    f.flags = g.flags;
    f.segment = g.segment;
    f.pictureSize = g.pictureSize;
    f.videoStandard = g.videoStandard;
    f.frameRate = 1; // 25 frames per second
    Quendar::GovRecordWriter w(f);
    for (const UnitSpec& u : g.units) {
        Quendar::UnitInput in;
        in.type = u.type;
        in.stamp = StampOf(u.time);
        in.payload = u.payload;
        in.textSource = u.textSource;
        EXPECT_EQ(w.AddUnit(std::move(in)), S_OK);
    }
    ByteVector out;
    EXPECT_EQ(w.Build(&out), S_OK);
    return out;
}

// A video frame whose coded bytes name its GOV and frame.
inline ByteVector Frame(int gov, int frame)
{
    // GOV 3, frame 2 becomes 00 00 00 01 65 03 02. FrameId reads the numbers back from bytes 5 and
    // 6, and the damage test searches the data files for this same pattern, so the layout is
    // shared by all three. The casts keep eight bits, so numbers above 255 would wrap.
    const ByteVector coded = {0, 0, 0, 1, 0x65, static_cast<std::uint8_t>(gov), static_cast<std::uint8_t>(frame)};
    return Quendar::VideoPayloadWithMarker(coded);
}

// A video GOV of `frames` frames 40 ms apart from `time`.
inline GovSpec VideoGov(int index, std::int64_t time, int frames = 5)
{
    // Frame k stands at time + k * 40 ms. Five frames end with one at 160 ms, and as a frame lasts
    // 40 ms, the tests expect a gap after such a GOV to begin at 200 ms.
    GovSpec g;
    g.time = time;
    for (int k = 0; k < frames; ++k)
        g.units.push_back({1, time + k * 40 * kMs, Frame(index, k)});
    return g;
}

// The record holds a single unit at the sample's own time. On a video stream it yields no item,
// which the tests use to put samples without output between the GOVs.
inline GovSpec TextGov(std::int64_t time, const QString& text, std::uint8_t source)
{
    GovSpec g;
    g.time = time;
    g.flags = Quendar::Format::kGovFlagText;
    g.units.push_back({4, time, Quendar::TextPayloadDelivering(text), source});
    return g;
}

// Tests fill this by position, as in {1, true, false, govs}, so reordering the fields would change
// their meaning without a compile error between the two flags.
struct TrackSpec {
    std::uint32_t id = 1;
    bool video = true;
    bool audio = false;
    std::vector<GovSpec> govs;
};

// Turns each GovSpec into one encoded sample and returns the path to open. The file name is fixed,
// so a second call with the same directory aims at the same file.
inline QString WriteTracks(const QTemporaryDir& dir, const std::vector<TrackSpec>& tracks)
{
    std::vector<archivetest::ArchiveTrack> archive;
    for (const TrackSpec& t : tracks) {
        // The reference is used only within this pass; the next emplace_back may move the elements
        // and leave it dangling.
        archivetest::ArchiveTrack& a = archive.emplace_back();
        a.info.id = t.id;
        a.info.name = QStringLiteral("Track %1").arg(t.id);
        a.info.video = t.video;
        a.info.audio = t.audio;
        for (const GovSpec& g : t.govs)
            a.samples.emplace_back(g.time, Record(g));
    }
    return archivetest::WriteArchive(dir.filePath(QStringLiteral("replay.qzt")), archive);
}

// ---- The playback controller of the tests

class FakeSessions : public connectortest::FakeUnknown<TNX::IMediaSessions>, public TNX::ICollectionEditor {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The editor is a second base with its own vtable, so the pointer handed out must be cast
        // to that base; the other interfaces are left to Answer.
        if (riid == vt::uuidof<TNX::ICollectionEditor>()) {
            *ppv = static_cast<TNX::ICollectionEditor*>(this);
            AddRef();
            return S_OK;
        }
        return Answer(riid, ppv, {vt::uuidof<IDispatch>(), vt::uuidof<TNX::IMediaSessions>()});
    }
    // Both bases declare AddRef and Release. These overrides lead both to the one count in
    // FakeUnknown, so a reference taken through either interface can be released through the
    // other.
    ULONG AddRef() override { return FakeUnknown::AddRef(); }
    ULONG Release() override { return FakeUnknown::Release(); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG* pCount) override
    {
        *pCount = static_cast<LONG>(added.size());
        return S_OK;
    }
    HRESULT get_Item(LONG index, TNX::IMediaSession** pp) override
    {
        // Indexes start at 1: with two sessions added, 1 and 2 are valid while 0 and 3 are
        // refused.
        if (index < 1 || index > static_cast<LONG>(added.size()))
            return E_INVALIDARG;
        // Entries are kept as plain IUnknown, so the session interface is asked for here, and the
        // caller receives its own reference.
        return added[static_cast<std::size_t>(index - 1)]->QueryInterface(pp);
    }
    HRESULT Remove(TNX::IMediaSession*) override { return E_NOTIMPL; }
    HRESULT Add(IUnknown* item) override
    {
        // The stored smart pointer holds a reference until the list is cleared, which TearDown
        // does.
        added.emplace_back(item);
        return S_OK;
    }
    std::vector<CComPtr<IUnknown>> added;
};

// Answers only the display time and the media sessions and can fire the two events; Play, Seek and
// Step are not implemented, so tests drive a stream directly instead of through the controller.
class FakeController : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<FakeController, TNX::IPlaybackController>,
                       public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IPlaybackController, vt::Via<IDispatch, TNX::IPlaybackController>,
                                           IConnectionPointContainer>;
    static inline const vt::DispatchTable<FakeController> kDispatchTable{{}, {}, u"FakeController"};

    FakeController()
        : events(static_cast<TNX::IPlaybackController*>(this), vt::uuidof<TNX::_IPlaybackControllerEvents>())
    {
        // A listener finds the event source through the connection point container, so the point
        // must be registered before anyone tries to subscribe.
        AddConnectionPoint(events);
    }
    // Runs when the last reference to the controller is gone: the listeners are dropped first,
    // then the controller's own reference to the sessions.
    void FinalRelease()
    {
        events.UnadviseAll();
        sessions->Release();
    }

    HRESULT Play(LONG) override { return E_NOTIMPL; }
    HRESULT Seek(TNX::ITime64*) override { return E_NOTIMPL; }
    HRESULT Step(TNX::IDataStream*, LONG) override { return E_NOTIMPL; }
    HRESULT GetCurrentDisplayTime(TNX::ITime64** pp) override
    {
        // Each call makes a new time object, so one handed out earlier does not change when
        // displayTime does.
        HRESULT hr = CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_INPROC_SERVER, vt::uuidof<TNX::ITime64>(),
                                      reinterpret_cast<void**>(pp));
        if (SUCCEEDED(hr))
            (*pp)->put_UTC(displayTime);
        return hr;
    }
    HRESULT get_MediaSessions(TNX::IMediaSessions** pp) override
    {
        *pp = sessions;
        sessions->AddRef();
        return S_OK;
    }

    // Fires the two events as the SDK's controller does.
    void FireTime(DATE t)
    {
        CComPtr<TNX::ITime64> time;
        ASSERT_EQ(GetCurrentDisplayTime(&time.p), S_OK);
        // The call above serves only to create a time object; its value is replaced by t, and
        // displayTime itself stays as it was.
        time->put_UTC(t);
        vt::FireDispatchEvent(events, TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime,
                              {CComVariant(static_cast<IUnknown*>(time.p))});
    }
    void FireSpeed(LONG rate)
    {
        vt::FireDispatchEvent(events, TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed, {CComVariant(rate)});
    }

    // PlayAll sets this once to the starting position and does not advance it while items are
    // read.
    DATE displayTime = 0;
    FakeSessions* sessions = new FakeSessions;
    vt::ConnectionPoint<IDispatch> events;
};

inline CComPtr<CComObject<FakeController>> NewController()
{
    CComObject<FakeController>* p = nullptr;
    EXPECT_EQ(CComObject<FakeController>::CreateInstance(&p), S_OK);
    return CComPtr<CComObject<FakeController>>(p);
}

// ---- Items

struct Seen {
    // A copy of one delivered item, so that checks can run after its batch has been released.
    GUID coding;
    DATE time;
    ULONG flags;
    ByteVector payload;
};

inline std::vector<Seen> Read(TNX::IOpenStreamItems* batch)
{
    std::vector<Seen> out;
    for (const auto& item : TNX::Items::ItemsOf(batch)) {
        Seen s{};
        item->get_CodingType(&s.coding);
        item->get_DeviceTime(&s.time);
        item->get_Flags(&s.flags);
        CComPtr<TNX::IBuffer> buffer;
        item->get_Payload(&buffer.p);
        // An item without a buffer keeps an empty payload, for which FrameId answers (-1, -1).
        if (buffer) {
            ULONG size = 0;
            const BYTE* data = nullptr;
            buffer->get_Size(&size);
            buffer->GetData(&data);
            // The bytes are copied because the buffer pointer is released at the end of this pass.
            s.payload.assign(data, data + size);
        }
        out.push_back(std::move(s));
    }
    return out;
}

inline bool IsGapBegin(const Seen& s)
{
    return s.coding == Quendar::Coding::kGapBegin;
}
inline bool IsGapEnd(const Seen& s)
{
    return s.coding == Quendar::Coding::kGapEnd;
}
inline bool IsGap(const Seen& s)
{
    return IsGapBegin(s) || IsGapEnd(s);
}
// The (GOV, frame) a test frame names.
inline std::pair<int, int> FrameId(const Seen& s)
{
    // Any payload that is not seven bytes long gives (-1, -1), which matches no expected frame, so
    // the comparison fails instead of reading past the end.
    return s.payload.size() == 7 ? std::pair<int, int>{s.payload[5], s.payload[6]} : std::pair<int, int>{-1, -1};
}
inline bool Near(DATE a, DATE b)
{
    // Infinity minus infinity is not a number and would compare false, so an infinite time must
    // match exactly. Finite times may differ by less than half a millisecond, which absorbs
    // rounding yet still tells frames 40 ms apart.
    return std::isinf(a) ? a == b : std::abs(a - b) * kDayMs < 0.5;
}

// The started plug-in core (stream items take their buffers from it) and an opened archive.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        CComPtr<TNX::IOpenCore> open;
        ASSERT_EQ(TNX::Core::GetOpenCore(&open.p), S_OK);
        ASSERT_EQ(vt::CreateComInstance<Quendar::CQuendarCore>(nullptr, vt::uuidof<TNX::IOpenQRNCore>(),
                                                               reinterpret_cast<void**>(&core.p)),
                  S_OK);
        ASSERT_EQ(core->Startup(open), S_OK);
        controller = NewController();
    }
    // Streams were initialized with the text handler, the reader and the controller, so they go
    // first, and the core, which supplies item buffers, goes last. The controller or the wrapper
    // can be null here, since TearDown also runs after a failed SetUp and a test need not call
    // Open.
    void TearDown() override
    {
        streams.clear();
        text = {};
        if (controller)
            controller->sessions->added.clear();
        if (wrapper)
            wrapper->Close();
        wrapper = {};
        controller.Release();
        core->Shutdown();
        core.Release();
    }

    // Has to run before Stream, which passes the reader on to each new stream.
    void Open(const std::vector<TrackSpec>& tracks)
    {
        const QString path = WriteTracks(dir, tracks);
        wrapper = Quendar::RefPtr<Quendar::CMediaFileReaderInternal>::Adopt(new Quendar::CMediaFileReaderInternal());
        ASSERT_EQ(wrapper->Open(path, QString()), S_OK);
    }

    // A replay stream of the track, its text handler kept by the test.
    CComPtr<TNX::IOpenReplayStream> Stream(ULONG track, LONG type)
    {
        CComObject<Quendar::COpenReplayStream>* p = nullptr;
        EXPECT_EQ(CComObject<Quendar::COpenReplayStream>::CreateInstance(&p), S_OK);
        CComPtr<TNX::IOpenReplayStream> s(p);
        // The first stream creates the text handler and later ones share it, so a test has one
        // handler for all its streams.
        if (!text)
            text = Quendar::CTextDataHandler::Create(controller);
        EXPECT_EQ(p->Initialize(track, type, text.get(), wrapper.get(), controller), S_OK);
        // Keeps the stream alive until TearDown even when the test drops its own pointer.
        streams.push_back(s);
        return s;
    }

    // Positions at `time` and collects every item up to the end of the stream.
    std::vector<Seen> PlayAll(TNX::IOpenReplayStream* s, DATE time, LONG rate,
                              TNX::PlaybackModeEnum mode = TNX::pmeComplete, int batches = 1000)
    {
        s->put_PlaybackRate(rate);
        s->put_PlaybackMode(mode);
        s->put_PlaybackTime(time);
        controller->displayTime = time;
        // The 7 is an arbitrary id that must come back with every batch below. Rate, mode and time
        // are set beforehand so that the move starts from them.
        EXPECT_EQ(s->MoveTo(7), S_OK);
        std::vector<Seen> all;
        int empty = 0;
        // Ends after three empty batches in a row; a batch with items sets the count back to 0, so
        // one or two empty ones do not cut the play short. The batch limit stops a stream that
        // never runs dry.
        for (int i = 0; i < batches && empty < 3; ++i) {
            CComPtr<TNX::IOpenStreamItems> batch;
            // Start values that differ from the expected 0 and 7, so an output the stream leaves
            // unwritten fails the checks.
            LONG flags = -1;
            ULONGLONG tid = 0;
            EXPECT_EQ(s->Next(4, &batch.p, &flags, &tid), S_OK);
            EXPECT_EQ(flags, 0);
            EXPECT_EQ(tid, 7u);
            const auto got = Read(batch);
            empty = got.empty() ? empty + 1 : 0;
            all.insert(all.end(), got.begin(), got.end());
            // The player keeps up with what it was given.
            if (!got.empty() && !std::isinf(got.back().time))
                s->put_PlaybackTime(got.back().time);
        }
        return all;
    }

    // The directory is deleted with the fixture object, after TearDown has closed the reader on
    // its files.
    QTemporaryDir dir;
    CComPtr<TNX::IOpenQRNCore> core;
    CComPtr<CComObject<FakeController>> controller;
    Quendar::RefPtr<Quendar::CMediaFileReaderInternal> wrapper;
    Quendar::RefPtr<Quendar::CTextDataHandler> text;
    std::vector<CComPtr<TNX::IOpenReplayStream>> streams;
};

} // namespace replaytest
