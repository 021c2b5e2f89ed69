// What the search and media-database tests share: small archives with GOV records made to
// order (times, event flags, segment bytes, lengths), a media database over one, its sessions
// with an event sink, and a reader in the SDK reader's place that can hold a search at a chosen
// step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "archive/qzt_objects.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/connpoint.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/mediadatabase.h"
#include "quendar/search/searchsession.h"
#include "quendar/search/searchtools.h"
#include "quendar/tests/archive_fixture.h"
#include "quendar/tests/runtime_fakes.h"
#include "records/format.h"
#include "records/writer.h"
#include "tarnix/classes.h"
#include "tarnix/search.h"
#include "testsupport/fakeplugin.h"

namespace searchtest {

using archivetest::StampOf;
using connectortest::EventSink;
using connectortest::Fired;
using connectortest::PumpPending;
using connectortest::PumpUntil;

// Every time in these helpers is a signed 64-bit count of 100 ns steps, so this is one second, and
// 10'000 steps make a millisecond.
constexpr std::int64_t kSecond = 10'000'000;
// 2024-01-01 10:00:00 UTC in the 100 ns base since 2000.
constexpr std::int64_t kTen = 7'573'824'000'000'000 + 10LL * 3600 * kSecond;
// The fraction is cut off only after scaling to 100 ns steps, so At(0, 3.5) is kTen + 35'000'000.
// The result may lie before kTen when an argument is negative.
inline std::int64_t At(int minutes, double seconds)
{
    return kTen + minutes * 60 * kSecond + static_cast<std::int64_t>(seconds * kSecond);
}

// Tests and Seconds fill this by position, as in {time, flags}, so a new field belongs after these
// two.
struct Gov {
    std::int64_t time;
    std::uint32_t flags = 0;
    // 10'000'000 - 400'000 = 9'600'000 steps, or 0.96 s: 25 frames lie 40 ms apart, so the last
    // begins 24 intervals after the first. A GOV starting one second later therefore follows the
    // last frame by one interval.
    std::int64_t length = kSecond - kSecond / 25; // first to last frame: one second at 25 frames
    std::uint8_t segment = 0;
    bool text = false; // a text GOV (flag 0x80 and one text unit)
};

// Also filled by position: {id, name, govs} gives a video track without a source URL. An empty
// govs list is allowed and makes a track that has no samples.
struct Track {
    std::uint32_t id;
    QString name;
    std::vector<Gov> govs;
    bool video = true;
    bool audio = false;
    std::optional<QString> url;
};

// One genuine GOV record: a video unit (or a text unit) at the GOV's time.
inline Quendar::ByteVector Record(const Gov& g, std::uint32_t track)
{
    Quendar::GovFields f;
    // The last byte tells the tracks apart; the cast keeps only eight bits, so ids that are 256
    // apart get the same address.
    f.mac = {0, 0x1B, 0x7A, 0, 0, static_cast<std::uint8_t>(track)};
    f.owner = QStringLiteral("test");
    f.name = QStringLiteral("Camera %1").arg(track);
    // The text flag follows from g.text, so callers need not put it in flags; other flags set on a
    // text GOV are kept beside it.
    f.flags = g.flags | (g.text ? Quendar::Format::kGovFlagText : 0);
    f.segment = g.segment;
    // The GOV's end is carried by this field alone: the record gets just one unit, stamped with
    // the start time, however long the GOV is.
    f.lastFrameStamp = StampOf(g.time + g.length);
    f.frameRate = 1; // 25 frames a second
    Quendar::GovRecordWriter w(f);
    Quendar::UnitInput u;
    u.stamp = StampOf(g.time);
    if (g.text) {
        u.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::Text);
        // The time in the text makes the texts of GOVs at different times differ.
        u.payload = Quendar::TextPayloadDelivering(QStringLiteral("receipt %1").arg(g.time));
    } else {
        u.type = static_cast<std::uint8_t>(Quendar::Format::UnitType::H264);
        Quendar::ByteVector coded(600);
        // The pattern wraps at 256 and shifts with the track and the whole second, so neighbouring
        // GOVs hold different bytes. On track 1 at kTen it starts 161, 168, 175; two GOVs of one
        // track within the same second get equal bytes.
        for (std::size_t i = 0; i < coded.size(); ++i)
            coded[i] = static_cast<std::uint8_t>(i * 7 + track + g.time / kSecond);
        u.payload = Quendar::VideoPayloadWithMarker(coded);
    }
    // EXPECT is used since a fatal ASSERT cannot return from a function with a result; after a
    // failure the test goes on with whatever `out` holds.
    EXPECT_EQ(w.AddUnit(std::move(u)), S_OK);
    Quendar::ByteVector out;
    EXPECT_EQ(w.Build(&out), S_OK);
    return out;
}

// Changes a written record before it goes into the set: (track, GOV number, record).
using Mutation = std::function<void(std::uint32_t, std::size_t, Quendar::ByteVector&)>;

// Builds the records track by track and hands them to WriteArchive. A mutation sees the finished
// bytes, so it can make a record that the writer itself would not produce; its GOV number counts
// from 0 within each track.
inline QString WriteSet(const QTemporaryDir& dir, const QString& name, const std::vector<Track>& tracks,
                        bool finish = true, const Mutation& mutate = {})
{
    std::vector<archivetest::ArchiveTrack> archive;
    for (const Track& t : tracks) {
        archivetest::ArchiveTrack& a = archive.emplace_back();
        a.info.id = t.id;
        a.info.name = t.name;
        a.info.video = t.video;
        a.info.audio = t.audio;
        a.info.sourceUrl = t.url;
        for (std::size_t i = 0; i < t.govs.size(); ++i) {
            Quendar::ByteVector record = Record(t.govs[i], t.id);
            if (mutate)
                mutate(t.id, i, record);
            // The sample's time comes from the Gov and not from the record, so a mutation cannot
            // move the sample, whatever it does to the bytes.
            a.samples.emplace_back(t.govs[i].time, std::move(record));
        }
    }
    return archivetest::WriteArchive(dir.filePath(name), archive, finish);
}

// GOVs every second from `first` for `count` seconds, each with `flags`.
inline std::vector<Gov> Seconds(std::int64_t first, int count, std::uint32_t flags = 0)
{
    // A count of zero or less gives an empty list.
    std::vector<Gov> govs;
    for (int i = 0; i < count; ++i)
        govs.push_back({first + i * kSecond, flags});
    return govs;
}

// ---- A reader that can hold a search

// What the held reader does; shared by every reader made while it is registered.
struct ReaderGate {
    // Guards the counters and flags below, which the test and the threads using the reader share.
    // Set `holds` before a search can reach the reader, or under this mutex.
    std::mutex mutex;
    // One condition serves waiters for different things (release, hold, check, cancel), so each
    // change must use notify_all; notify_one could wake only a waiter whose own condition is still
    // false.
    std::condition_variable changed;
    // Whether a call of this operation ("GetTrackIds", "GetNextSample", "CheckArchive", ...) is to
    // wait until Release; null: none waits.
    std::function<bool(const char* operation)> holds;
    // Stays true once set: after Release, later steps pass without waiting, even those that
    // `holds` picks.
    bool released = false;
    // Counts the calls picked by `holds` and is not lowered when they go on, so it tells that a
    // hold happened, not that one is in force.
    int held = 0;
    // CheckArchive answers "not intact" once cancelled, and waits for the cancel until then.
    bool checkWaitsForCancel = false;
    // As the SDK's check does, a check forgets a cancel that came before it began; this long
    // after it was called.
    std::chrono::milliseconds checkStartDelay{0};
    bool cancelled = false;
    int checks = 0;

    // HeldReader calls this before it forwards, so a held operation has not yet touched the real
    // reader. `holds` runs with the mutex locked and must not call back into the gate, which would
    // lock it twice.
    void Step(const char* operation)
    {
        std::unique_lock lock(mutex);
        if (!holds || !holds(operation))
            return;
        // Counted and announced before the wait, so that WaitUntilHeld can return while this
        // thread is still stopped here. The wait gives up the mutex, which lets Release in.
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Gives up with false after ten seconds, so a search that never reaches the chosen step fails
    // the test instead of hanging it.
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; });
    }
    // Tells that CheckArchive has been entered and has passed its own Step, not that the check is
    // past its start delay.
    bool WaitUntilChecking()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return checks > 0; });
    }
};

class HeldReader : public connectortest::FakeDispatch<TNX::IMediaFileReader> {
public:
    // The real reader is created from its class and not through CLSID_MediaFileReader, because
    // HeldReaderClass registers that id to make HeldReaders. Each HeldReader has a real reader of
    // its own; only the gate is shared.
    explicit HeldReader(ReaderGate& gate) : m_gate(gate)
    {
        vt::CreateComInstance<TNX::Qzt::CMediaFileReader>(nullptr, vt::uuidof<TNX::IMediaFileReader>(),
                                                          reinterpret_cast<void**>(&m_real.p));
    }
    HRESULT Open(BSTR fileName, BSTR options) override { return m_real->Open(fileName, options); }
    HRESULT Close() override { return m_real->Close(); }
    HRESULT GetFiles(SAFEARRAY** p) override { return m_real->GetFiles(p); }
    HRESULT GetRecording(BSTR name, TNX::IMediaFileRecording** p) override { return m_real->GetRecording(name, p); }
    HRESULT GetTrackIds(SAFEARRAY** p) override
    {
        m_gate.Step("GetTrackIds");
        return m_real->GetTrackIds(p);
    }
    HRESULT GetTrack(ULONG id, TNX::IMediaFileTrack** p) override { return m_real->GetTrack(id, p); }
    HRESULT GetFirstTime(ULONG id, LONGLONG* t) override { return m_real->GetFirstTime(id, t); }
    HRESULT GetLastTime(ULONG id, LONGLONG* t) override { return m_real->GetLastTime(id, t); }
    HRESULT GetSampleAt(ULONG id, LONGLONG t, TNX::IMediaFileSample** p) override
    {
        m_gate.Step("GetSampleAt");
        return m_real->GetSampleAt(id, t, p);
    }
    HRESULT GetNextSample(ULONG id, TNX::IMediaFileSample** p) override
    {
        m_gate.Step("GetNextSample");
        return m_real->GetNextSample(id, p);
    }
    HRESULT GetPreviousSample(ULONG id, TNX::IMediaFileSample** p) override { return m_real->GetPreviousSample(id, p); }
    // Passes the gate, counts the check, then either forwards or plays a check that ends by
    // cancel. With a start delay of 50 ms, a cancel after 20 ms is forgotten and one after 60 ms
    // ends the check. Release does not end that last wait, and it has no time limit.
    HRESULT CheckArchive(VARIANT_BOOL* intact) override
    {
        m_gate.Step("CheckArchive");
        bool waits = false;
        std::chrono::milliseconds delay{0};
        {
            // The settings are copied so that the mutex is free during the real check and the
            // sleep; otherwise CancelCheck would block for as long.
            std::lock_guard lock(m_gate.mutex);
            waits = m_gate.checkWaitsForCancel;
            delay = m_gate.checkStartDelay;
            ++m_gate.checks;
            m_gate.changed.notify_all();
        }
        if (!waits)
            return m_real->CheckArchive(intact);
        std::this_thread::sleep_for(delay);
        std::unique_lock lock(m_gate.mutex);
        // Cleared only after the delay and under the same lock as the wait, so a cancel is either
        // wiped here or seen by the wait, never lost in between.
        m_gate.cancelled = false;
        m_gate.changed.wait(lock, [&] { return m_gate.cancelled; });
        *intact = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT IsArchiveDamaged(VARIANT_BOOL* damaged) override { return m_real->IsArchiveDamaged(damaged); }
    HRESULT CancelCheck() override
    {
        {
            // The lock covers only the flag; the real reader is called after it is released.
            std::lock_guard lock(m_gate.mutex);
            m_gate.cancelled = true;
            m_gate.changed.notify_all();
        }
        return m_real->CancelCheck();
    }
    HRESULT GetCheckProgress(SHORT* p) override { return m_real->GetCheckProgress(p); }

private:
    // Not owned: the gate must outlive every reader made with it.
    ReaderGate& m_gate;
    CComPtr<TNX::IMediaFileReader> m_real;
};

// Puts the held reader in the SDK reader's place for its lifetime.
struct HeldReaderClass {
    // Declared before the registration, so it is destroyed after it and the factory never refers
    // to a dead gate.
    ReaderGate gate;
    vt::ClassRegistration registration{TNX::CLSID_MediaFileReader, [this](REFIID riid, void** ppv) {
                                           // QueryInterface takes the caller's reference and
                                           // Release drops the one from creation, so the object
                                           // goes away by itself if the interface is refused.
                                           auto* r = new HeldReader(gate);
                                           const HRESULT hr = r->QueryInterface(riid, ppv);
                                           r->Release();
                                           return hr;
                                       }};
    // Runs before the members are destroyed and lets any thread still held in Step go on.
    ~HeldReaderClass() { gate.Release(); }
};

// ---- The database and its sessions

// A result as a sink received it.
struct Hit {
    LONG track = 0;
    LONG type = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    QString text;
    // Compares all five fields exactly, so a time that is off by one 100 ns step makes two hits
    // differ.
    bool operator==(const Hit&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Hit& h)
{
    // Times are printed as milliseconds after kTen, so a hit from At(0, 2) reads 2000 ms in a
    // failure message.
    return os << "{track " << h.track << " type " << h.type << " " << (h.start - kTen) / 10000 << " ms to "
              << (h.end - kTen) / 10000 << " ms \"" << h.text.toStdString() << "\"}";
}

inline std::int64_t UnitsOf(TNX::ITime64* time)
{
    DATE utc = 0;
    // The null test comes first, so a missing time is reported as a failure instead of being
    // called; the conversion then runs on a date of 0.
    EXPECT_TRUE(time && SUCCEEDED(time->get_UTC(&utc)));
    return Quendar::FilterUnits(utc);
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Quendar::StartLogging(QStringLiteral("Quendar"));
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // Sessions are cut from the sink first, then the references in `advised` and the recorded
        // events go, and only then the database and the reader they work on. Logging stops last,
        // after the final pump, so that late messages can still be logged.
        for (auto& [session, cookie] : advised)
            AtlUnadvise(session, vt::uuidof<TNX::_ISearchSessionEvents>(), cookie);
        advised.clear();
        sink->Clear();
        PumpPending();
        // Both are unset in a test that never called Open.
        if (db && dbCookie)
            AtlUnadvise(db, vt::uuidof<TNX::_IMediaDatabaseEvents>(), dbCookie);
        if (wrapper && wrapper->State() == Quendar::kReaderOpen)
            wrapper->Close();
        db.Release();
        wrapper = {};
        sink->Release();
        dbSink->Release();
        PumpPending();
        Quendar::StopLogging();
    }

    // An ASSERT that fails here leaves only this function, not the test that called it.
    void Open(const QString& path)
    {
        wrapper = Quendar::MakeRef<Quendar::CMediaFileReaderInternal>();
        ASSERT_EQ(wrapper->Open(path, QString()), S_OK);
        CComObject<Quendar::CMediaDatabase>* object = nullptr;
        ASSERT_EQ(CComObject<Quendar::CMediaDatabase>::CreateInstance(&object), S_OK);
        // CreateInstance hands out an object without a reference; `db` takes the first one. This
        // must come before Initialize, where a passing AddRef and Release would otherwise destroy
        // the object.
        db = static_cast<TNX::IMediaDatabase*>(object);
        database = object;
        ASSERT_EQ(object->Initialize(wrapper.get(), nullptr), S_OK);
        ASSERT_EQ(AtlAdvise(db, static_cast<IDispatch*>(dbSink), vt::uuidof<TNX::_IMediaDatabaseEvents>(), &dbCookie),
                  S_OK);
    }

    // Connects the shared sink before the caller can start the session, so no event is missed.
    // `advised` keeps the session alive, with its cookie, until TearDown.
    CComPtr<TNX::ISearchSession> Session(LONG type)
    {
        CComPtr<TNX::ISearchSession> session;
        EXPECT_EQ(db->CreateSearchSession(static_cast<TNX::SearchTypeEnum>(type), &session.p), S_OK);
        if (session) {
            DWORD cookie = 0;
            EXPECT_EQ(
                AtlAdvise(session, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_ISearchSessionEvents>(), &cookie),
                S_OK);
            advised.emplace_back(session, cookie);
        }
        return session;
    }

    static void SetFilters(TNX::ISearchSession* session, std::int64_t from, std::int64_t to)
    {
        // The bounds are set as given, without ordering them; a test may pass a start after the
        // end to get an empty window.
        CComPtr<TNX::ITime64> start, end;
        ASSERT_EQ(Quendar::DateToTime64(Quendar::UnitsToDate(from), &start.p), S_OK);
        ASSERT_EQ(Quendar::DateToTime64(Quendar::UnitsToDate(to), &end.p), S_OK);
        ASSERT_EQ(session->put_StartTimeFilter(start), S_OK);
        ASSERT_EQ(session->put_EndTimeFilter(end), S_OK);
    }

    // The events fired for `session` so far (the sink is shared by every session of a test).
    std::vector<Fired> EventsOf(TNX::ISearchSession* session)
    {
        std::vector<Fired> mine;
        // The session is the last argument of its events. It arrives as an IDispatch pointer,
        // which may differ from the ISearchSession pointer of the same object, so identity is
        // asked of COM instead of comparing addresses.
        for (const Fired& f : sink->Events())
            if (!f.args.empty() && f.args.back().vt == VT_DISPATCH && vt::IsSameObject(f.args.back().pdispVal, session))
                mine.push_back(f);
        return mine;
    }
    std::vector<LONG> Progress(TNX::ISearchSession* session)
    {
        std::vector<LONG> values;
        for (const Fired& f : EventsOf(session))
            if (f.id == TNX::_ISearchSessionEvents::Dispid::Progress)
                values.push_back(f.args.at(0).lVal);
        return values;
    }
    // Starts the session and pumps until its progress reaches 100.
    void Run(TNX::ISearchSession* session, LONG timeoutMs = 0)
    {
        // A progress of 100 means that the search ended, not that it succeeded: a failed search
        // gets there too, so callers check StateOf as well.
        ASSERT_EQ(session->Start(timeoutMs), S_OK);
        ASSERT_TRUE(WaitForEnd(session));
    }
    bool WaitForEnd(TNX::ISearchSession* session)
    {
        return PumpUntil([&] {
            // Looks at all progress since the sink was last cleared, so a session started a second
            // time would count as ended at once by its earlier 100.
            const auto p = Progress(session);
            return !p.empty() && p.back() == 100;
        });
    }
    std::vector<Hit> Hits(TNX::ISearchSession* session)
    {
        std::vector<Hit> hits;
        for (const Fired& f : EventsOf(session)) {
            if (f.id != TNX::_ISearchSessionEvents::Dispid::ResultAvailable)
                continue;
            // Meant for event searches: a result of another search type is still collected but
            // fails the test.
            EXPECT_EQ(f.args.at(0).lVal, TNX::steEvent);
            CComQIPtr<TNX::ISearchResult> r(f.args.at(1).pdispVal);
            Hit h;
            CComPtr<TNX::ITime64> start, end;
            CComBSTR text;
            r->get_TrackID(&h.track);
            r->get_EventType(&h.type);
            r->get_StartTime(&start.p);
            r->get_EndTime(&end.p);
            r->get_Text(&text);
            h.start = UnitsOf(start);
            h.end = UnitsOf(end);
            h.text = text.ToQString();
            hits.push_back(h);
        }
        return hits;
    }
    // An unchecked downcast, valid only because the sessions are CSearchSession objects in this
    // process.
    LONG StateOf(TNX::ISearchSession* session) { return static_cast<Quendar::CSearchSession*>(session)->State(); }
    // The log lines so far (and forgets them).
    std::vector<QString> Logged()
    {
        std::vector<QString> lines;
        // Take empties the sink, so to look for several messages keep the returned list instead of
        // calling this again.
        for (const auto& e : logging.sink.Take())
            lines.push_back(e.message);
        return lines;
    }
    static bool Contains(const std::vector<QString>& lines, const QString& part)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }

    RuntimeFakes::LoggingClasses logging; // before logging starts
    QTemporaryDir dir;
    Quendar::RefPtr<Quendar::CMediaFileReaderInternal> wrapper;
    CComPtr<TNX::IMediaDatabase> db;
    // The object behind `db`, without a reference of its own: valid only while `db` holds it.
    Quendar::CMediaDatabase* database = nullptr;
    // Each sink starts with a reference that belongs to the fixture, and TearDown releases it.
    EventSink* sink = new EventSink(vt::uuidof<TNX::_ISearchSessionEvents>());
    EventSink* dbSink = new EventSink(vt::uuidof<TNX::_IMediaDatabaseEvents>());
    DWORD dbCookie = 0;
    std::vector<std::pair<CComPtr<TNX::ISearchSession>, DWORD>> advised;
};

} // namespace searchtest
