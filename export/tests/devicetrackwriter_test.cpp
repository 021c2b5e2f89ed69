/*
 * Checks the track writers of two recorder families against a scripted fake recorder.
 * RecorderFixture installs a fake device layer, so StartRecording goes from layer to device,
 * proxy, direct control and archive writer, while the calls it makes end up in one shared
 * WriterScript. Results come back the other way: a test sets script.status, fires progress on the
 * fake archive writer, and compares what the track writer told Observer. The typed suite runs each
 * body for both families; the plain tests cover path and status mapping, opened archives, family
 * codes and the files of an archive set.
 */
#include "export/devicetrackwriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "export/tests/archivewriter_fakes.h"
#include "export/trackwriters.h"

using namespace exporttest;

namespace {

constexpr DATE kStart = 46000.25; // 2025-12-09 06:00
// DATE counts days, so 1/24 is one hour and the range runs from 06:00 to 07:00; 1/86400 is one
// second.
constexpr DATE kEnd = kStart + 1.0 / 24;
constexpr double kSecond = 1.0 / 86400;

// Note stores the event before it runs then, so a callback that destroys the writer still leaves
// its event in heard. Tests compare heard as a whole, which makes order, repeats and unexpected
// calls count.
struct Observer : ISDKTrackWriterEvents {
    std::vector<std::string> heard;
    std::function<void(const std::string&)> then;
    void OnProgress(ISDKTrackWriter*, int, int, int64_t, IUnknown*, int) override { Note("OnProgress"); }
    void OnTrackProgress(ISDKTrackWriter*, int percent) override { Note("progress " + std::to_string(percent)); }
    void OnStopped(ISDKTrackWriter*, int reason) override { Note("stopped " + std::to_string(reason)); }
    void Note(const std::string& what)
    {
        heard.push_back(what);
        if (then)
            then(what);
    }
};

// The two families as the tests tell them apart.
struct FamilyD {
    using Writer = TavikD::CTavikDTrackWriter;
    static constexpr int kFamily = 3;
    static ISDKTrackWriter* Create() { return CreateTavikDTrackWriter(); }
};
struct FamilyB {
    using Writer = TavikB::CTavikBTrackWriter;
    static constexpr int kFamily = 2;
    static ISDKTrackWriter* Create() { return CreateTavikBTrackWriter(); }
};

// A connected recorder of the family, reached through the facade as the program reaches it.
class RecorderFixture {
public:
    // The device layer is global, so the fixture built last is the one in use. The cast picks the
    // IDeviceProxy base, the pointer a later test compares with to see whether a case swapped the
    // proxy.
    RecorderFixture()
    {
        direct.script = &script;
        device.database = &db;
        device.proxy = static_cast<TNX::IDeviceProxy*>(proxy);
        layer.connections[QStringLiteral("recorder")] = &device;
        SetDeviceLayer(&layer);
    }
    ~RecorderFixture()
    {
        SetDeviceLayer(nullptr);
        proxy->Release();
    }

    WriterScript script;
    DirectScript direct;
    FakeSdkProxy* proxy = new FakeSdkProxy(direct);
    FakeDatabase db;
    FakeConnectedDevice device;
    FakeLayer layer;
    Observer observer;
};

template <class Family> class DeviceTrackWriterTest : public ::testing::Test, public RecorderFixture {
protected:
    using Writer = typename Family::Writer;

    DeviceTrackWriterTest() { db.family = Family::kFamily; }
    // Resets the writer while the observer and fakes of the base class still exist, because its
    // destruction cancels a running archive writer and so still calls into them.
    ~DeviceTrackWriterTest() override { writer.reset(); }

    // Replaces the previous writer, so a reference from an earlier call is dead after the next
    // one. The default is a one-hour export of video input 4, told to observer.
    Writer& Make(int mode = kWriterModeExport, CameraId camera = CameraId(u"recorder", 4, CameraId::typeVideo, 0))
    {
        writer.reset(new Writer);
        EXPECT_TRUE(writer->SetFormat(EXPORT_FORMAT_NATIVE));
        writer->SetMode(mode);
        writer->SetCameraId(camera, CameraId());
        writer->SetStartTime(kStart);
        writer->SetEndTime(kEnd);
        writer->AttachObserver(&observer);
        return *writer;
    }
    // The cast goes through the family's own interface, from which the fake derives. The result is
    // borrowed: a test that needs it after the track writer lets go takes its own reference with
    // AddRef.
    FakeArchiveWriterBase<typename Family::ArchiveWriterInterface>* Last()
    {
        return static_cast<FakeArchiveWriterBase<typename Family::ArchiveWriterInterface>*>(
            static_cast<typename Family::ArchiveWriterInterface*>(direct.lastWriter));
    }

    std::unique_ptr<Writer> writer;
};

struct FamilyDTyped : FamilyD {
    using ArchiveWriterInterface = TavikADirect::IArchiveWriter;
};
struct FamilyBTyped : FamilyB {
    using ArchiveWriterInterface = TavikB::IArchiveWriter;
};
using Families = ::testing::Types<FamilyDTyped, FamilyBTyped>;
TYPED_TEST_SUITE(DeviceTrackWriterTest, Families);

// Works on a copy and matches by prefix, so put_Mode removes both put_Mode(live) and
// put_Mode(playback) and leaves script.calls alone.
std::vector<std::string> Without(std::vector<std::string> calls, const std::string& name)
{
    std::erase_if(calls, [&](const std::string& c) { return c.rfind(name, 0) == 0; });
    return calls;
}

} // namespace

TEST(DeviceArchivePath, ThreeLetterExtensionIsReplacedAnythingElseGetsQztAppended)
{
    const struct {
        const char16_t* given;
        const char16_t* archive;
    } cases[] = {
        {u"/x/cam_%T1", u"/x/cam_%T1.qzt"},
        {u"/x/cam.mp4", u"/x/cam.qzt"},
        {u"/x/cam.mpeg4", u"/x/cam.mpeg4.qzt"},
        {u"/x/cam.ab", u"/x/cam.ab.qzt"},
        {u"/x.dir/cam", u"/x.dir/cam.qzt"},
        {u"/x/cam.", u"/x/cam..qzt"},
        {u"/x/Entrance_%T2.qzt", u"/x/Entrance_%T2.qzt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceArchivePathOf(QString::fromUtf16(c.given)), QString::fromUtf16(c.archive))
            << QString::fromUtf16(c.given).toStdString();
}

TEST(DeviceArchivePath, FinalStatusesMapToStopReasons)
{
    // The index is the status. 0 to 2 are not final and give -1; 5 and 6 share reason 7, so the
    // reason alone cannot tell them apart.
    const int reasons[] = {-1, -1, -1, 6, 0, 7, 7, 1};
    for (int status = 0; status < 8; ++status)
        EXPECT_EQ(StopReasonOfArchiveStatus(status), reasons[status]) << status;
}

TEST(DeviceTrackWriterMakers, MakeTheirFamilysWriterWithTheNativeFormat)
{
    std::unique_ptr<ISDKTrackWriter> d(CreateTavikDTrackWriter());
    std::unique_ptr<ISDKTrackWriter> b(CreateTavikBTrackWriter());
    ASSERT_NE(dynamic_cast<TavikD::CTavikDTrackWriter*>(d.get()), nullptr);
    ASSERT_NE(dynamic_cast<TavikB::CTavikBTrackWriter*>(b.get()), nullptr);
    for (ISDKTrackWriter* w : {d.get(), b.get()}) {
        EXPECT_TRUE(w->SetFormat(EXPORT_FORMAT_NATIVE));
        EXPECT_FALSE(w->SetFormat(EXPORT_FORMAT_ASF));
        EXPECT_TRUE(w->SetFormat(EXPORT_FORMAT_MP4));
        EXPECT_EQ(w->GetFormat(), 0);
    }
}

TYPED_TEST(DeviceTrackWriterTest, RecordedRangeStartConfiguresTheRecordersWriterAndListens)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/exports/Entrance_%T1")));
    const bool b = std::is_same_v<TypeParam, FamilyBTyped>;
    // The whole list is compared, so a missing, extra or reordered call fails: configuration
    // first, the file name before the track, and StartRecording last.
    std::vector<std::string> expected = {"put_MaxFileSize", "put_StartTime", "put_EndTime",
                                         "put_Filename",    "AddTrack",      "StartRecording"};
    // Family B also sets a mode, as the second call, right after the file size limit.
    if (b)
        expected.insert(expected.begin() + 1, "put_Mode(playback)");
    EXPECT_EQ(this->script.calls, expected);
    EXPECT_EQ(this->script.maxFileSize, 4541000);
    EXPECT_DOUBLE_EQ(this->script.startTime, kStart);
    EXPECT_DOUBLE_EQ(this->script.endTime, kEnd);
    EXPECT_EQ(this->script.fileName, QStringLiteral("/exports/Entrance_%T1.qzt"));
    EXPECT_EQ(this->script.tracks, std::vector<LONG>{3}); // input 4 of the recorder
    EXPECT_EQ(this->Last()->Sinks(), 1u);
    EXPECT_EQ(w.GetArchivePath(), QStringLiteral("/exports/Entrance_%T1.qzt"));
}

TYPED_TEST(DeviceTrackWriterTest, LiveStartShiftsTheRangeByTheRecordersClock)
{
    // The recorder's clock is 90 s ahead, so 06:00 to 07:00 turns into 06:01:30 to 07:01:30 in the
    // recorder's time, checked to within a second.
    this->device.clockAheadSeconds = 90;
    auto& w = this->Make(kWriterModeManualRecording);
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/rec/x")));
    EXPECT_NEAR(this->script.startTime, kStart + 90 * kSecond, kSecond);
    EXPECT_NEAR(this->script.endTime, kEnd + 90 * kSecond, kSecond);
    if constexpr (std::is_same_v<TypeParam, FamilyBTyped>) {
        const std::vector<std::string> head(this->script.calls.begin(), this->script.calls.begin() + 4);
        EXPECT_EQ(head,
                  (std::vector<std::string>{"put_MaxFileSize", "put_Mode(live)", "put_StartTime", "put_EndTime"}));
    }
}

// typeSource 4 gives track 4, whereas typeVideo 4 in the range test gives track 3: inputs count
// from one and their tracks from zero, while recorded tracks keep their number.
TYPED_TEST(DeviceTrackWriterTest, RecordedTrackIsAddedUnderItsOwnNumber)
{
    auto& w = this->Make(kWriterModeExport, CameraId(u"recorder", 4, CameraId::typeSource, 0));
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    EXPECT_EQ(this->script.tracks, std::vector<LONG>{4});
}

TYPED_TEST(DeviceTrackWriterTest, ProgressReachesObserversThenTheFinalStatusAsStopReason)
{
    // A final status yields progress first and then one stop; the three others yield progress
    // alone. Disk full and failure share reason 7, and StoppedForLackOfSpace is what separates
    // them.
    const struct {
        TavikADirect::ArchiveWriterStatusEnum status;
        std::vector<std::string> heard;
        bool lackOfSpace = false; // the job takes the stop for a full disk
    } cases[] = {
        {TavikADirect::awsInitialized, {"progress 40"}},
        {TavikADirect::awsEstimating, {"progress 40"}},
        {TavikADirect::awsRecording, {"progress 40"}},
        {TavikADirect::awsCompleted, {"progress 40", "stopped 6"}},
        {TavikADirect::awsCancelled, {"progress 40", "stopped 0"}},
        {TavikADirect::awsFailure, {"progress 40", "stopped 7"}},
        {TavikADirect::awsDiskFull, {"progress 40", "stopped 7"}, true},
        {TavikADirect::awsConnectionLost, {"progress 40", "stopped 1"}},
    };
    for (const auto& c : cases) {
        this->observer.heard.clear();
        auto& w = this->Make();
        ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
        // The event carries only a percentage; the writer asks for the status itself, so it must
        // be set before the event is fired.
        this->script.status = c.status;
        const int reads = this->script.statusReads;
        this->Last()->FireProgress(40);
        EXPECT_EQ(this->observer.heard, c.heard) << c.status;
        EXPECT_EQ(this->script.statusReads, reads + 1) << "the status is read once per event";
        EXPECT_EQ(w.StoppedForLackOfSpace(), c.lackOfSpace) << c.status;
    }
}

TYPED_TEST(DeviceTrackWriterTest, TheFinalStatusIsToldOnceThoughLaterEventsRepeatIt)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    this->Last()->FireProgress(99);
    this->script.status = TavikADirect::awsCompleted;
    this->Last()->FireProgress(100);
    this->Last()->FireProgress(100);
    // Progress after the end is still passed on, but the stop is told only with the first event
    // that finds a final status.
    EXPECT_EQ(this->observer.heard,
              (std::vector<std::string>{"progress 99", "progress 100", "stopped 6", "progress 100"}));
}

TYPED_TEST(DeviceTrackWriterTest, EventsOfAnotherWriterAndEstimatesAreIgnored)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    WriterScript otherScript;
    otherScript.status = TavikADirect::awsCompleted;
    FakeTavikDWriter* other = new FakeTavikDWriter(otherScript);
    // The writer's own status is final too. Were the source of the event not compared, the
    // observer would hear progress 100 and stopped 6.
    this->script.status = TavikADirect::awsCompleted;
    this->Last()->FireProgress(100, other);
    this->Last()->FireEstimate(1 << 20);
    other->Release();
    EXPECT_TRUE(this->observer.heard.empty());
}

TYPED_TEST(DeviceTrackWriterTest, StatusWithoutAWriterOrUnreadableIsFailure)
{
    auto& w = this->Make();
    EXPECT_EQ(w.GetStatus(), TavikADirect::awsFailure);
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    EXPECT_EQ(w.GetStatus(), TavikADirect::awsRecording);
    this->script.failures["get_Status"] = E_FAIL;
    EXPECT_EQ(w.GetStatus(), TavikADirect::awsFailure);
}

TYPED_TEST(DeviceTrackWriterTest, StopCancelsOnceAndLeavesTheWriter)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    auto* archive = this->Last();
    // Keeps the fake alive after the track writer releases it, so its sinks and reference count
    // can be read and a late event fired.
    archive->AddRef();
    w.StopRecording();
    EXPECT_EQ(this->script.cancels, 1);
    EXPECT_EQ(archive->Sinks(), 0u);
    EXPECT_EQ(archive->Refs(), 1u) << "the track writer holds no reference any more";
    w.StopRecording();
    EXPECT_EQ(this->script.cancels, 1);
    EXPECT_EQ(w.GetStatus(), TavikADirect::awsFailure);
    this->script.status = TavikADirect::awsCancelled;
    archive->FireProgress(100);
    EXPECT_TRUE(this->observer.heard.empty());
    archive->Release();
}

TYPED_TEST(DeviceTrackWriterTest, DestructionCancelsARunningWriter)
{
    this->Make();
    ASSERT_TRUE(this->writer->StartRecording(QStringLiteral("/x/a")));
    auto* archive = this->Last();
    archive->AddRef();
    this->writer.reset();
    EXPECT_EQ(this->script.cancels, 1);
    EXPECT_EQ(archive->Sinks(), 0u);
    archive->Release();
}

TYPED_TEST(DeviceTrackWriterTest, ASecondStartDropsTheRunningWriterFirst)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    auto* first = this->Last();
    first->AddRef();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/b")));
    EXPECT_EQ(this->direct.writersMade, 2);
    EXPECT_EQ(this->script.cancels, 1);
    EXPECT_EQ(first->Sinks(), 0u);
    // Both archive writers share this script, so the status is final for both. Silence from the
    // first therefore shows it was unsubscribed, not that it had nothing to tell.
    this->script.status = TavikADirect::awsCompleted;
    first->FireProgress(100);
    EXPECT_TRUE(this->observer.heard.empty()) << "the dropped writer is not heard";
    this->Last()->FireProgress(100);
    EXPECT_EQ(this->observer.heard, (std::vector<std::string>{"progress 100", "stopped 6"}));
    first->Release();
}

TYPED_TEST(DeviceTrackWriterTest, AConfigurationCallThatFailsDoesNotStopTheStart)
{
    for (const char* call : {"put_MaxFileSize", "put_StartTime", "put_EndTime", "put_Filename", "AddTrack"}) {
        // The old writer goes before the script is replaced, or its cancel would be counted in the
        // new one. Assigning to script keeps its address, so direct.script stays valid.
        this->writer.reset();
        this->script = WriterScript{};
        this->script.failures[call] = E_INVALIDARG;
        auto& w = this->Make();
        EXPECT_TRUE(w.StartRecording(QStringLiteral("/x/a"))) << call;
        EXPECT_EQ(this->script.calls.back(), "StartRecording") << call;
        // Six calls: the five configuration calls, the failed one included, and StartRecording.
        // put_Mode is dropped from the count because only family B makes it.
        EXPECT_EQ(Without(this->script.calls, "put_Mode").size(), 6u) << call;
    }
    this->writer.reset();
    this->script = WriterScript{};
    this->script.throws["put_StartTime"] = E_ACCESSDENIED;
    EXPECT_TRUE(this->Make().StartRecording(QStringLiteral("/x/a"))) << "a COM error in a call is its result";
}

TYPED_TEST(DeviceTrackWriterTest, EveryFailureToObtainOrStartTheWriterIsAFalseResult)
{
    // Each case breaks a single link between the track writer and a started archive writer.
    // Missing objects, error results and raised errors must all come out as false, never as an
    // exception.
    const struct {
        const char* what;
        std::function<void(RecorderFixture&)> arrange;
    } cases[] = {
        {"no database", [](RecorderFixture& f) { f.device.database = nullptr; }},
        {"another family", [](RecorderFixture& f) { f.db.family = 5; }},
        {"no device", [](RecorderFixture& f) { f.layer.connections.clear(); }},
        {"not connected", [](RecorderFixture& f) { f.device.proxy = nullptr; }},
        {"no device proxy", [](RecorderFixture& f) { f.device.proxy = new FakeStranger; }},
        {"no direct control", [](RecorderFixture& f) { f.proxy->directAnswer = E_NOINTERFACE; }},
        {"direct control refused", [](RecorderFixture& f) { f.proxy->directAnswer = E_ACCESSDENIED; }},
        {"direct control raises", [](RecorderFixture& f) { f.proxy->throwOnDirect = true; }},
        {"no archive writer", [](RecorderFixture& f) { f.direct.getWriter = E_FAIL; }},
        {"start refused", [](RecorderFixture& f) { f.script.failures["StartRecording"] = E_FAIL; }},
        {"start raises", [](RecorderFixture& f) { f.script.throws["StartRecording"] = E_OUTOFMEMORY; }},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case replaces the suite's own device layer, and its destructor
        // leaves none installed.
        RecorderFixture f;
        f.db.family = TypeParam::kFamily;
        c.arrange(f);
        // Non-null only where a case put in another object. In the not connected case the
        // replacement is itself null, so there is nothing to release.
        IUnknown* stranger = f.device.proxy != static_cast<TNX::IDeviceProxy*>(f.proxy) ? f.device.proxy : nullptr;
        {
            typename TypeParam::Writer w;
            w.SetMode(kWriterModeExport);
            w.SetCameraId(CameraId(u"recorder", 1, CameraId::typeVideo, 0), CameraId());
            w.AttachObserver(&f.observer);
            // Starts as true so that an exception, which leaves it unassigned, cannot pass for the
            // expected false.
            bool started = true;
            EXPECT_NO_THROW(started = w.StartRecording(QStringLiteral("/x/a"))) << c.what;
            EXPECT_FALSE(started) << c.what;
            EXPECT_EQ(w.GetStatus(), TavikADirect::awsFailure) << c.what << ": no writer is kept";
            if (f.direct.writersMade > 0) {
                EXPECT_EQ(f.script.cancels, 1) << c.what << ": a writer that was made is cancelled";
            }
        }
        EXPECT_TRUE(f.observer.heard.empty()) << c.what;
        if (stranger)
            stranger->Release();
    }
}

TYPED_TEST(DeviceTrackWriterTest, AnObserverMayDetachOrDestroyTheWriterFromItsCallbacks)
{
    Observer second;
    auto& w = this->Make();
    w.AttachObserver(&second);
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    auto* archive = this->Last();
    // The fake is in the middle of firing when the callback destroys its owner, so it needs a
    // reference that outlasts that.
    archive->AddRef();
    // The first observer detaches the second on progress, then destroys the writer on the stop.
    this->observer.then = [&](const std::string& what) {
        if (what.rfind("progress", 0) == 0)
            this->writer->DetachObserver(&second);
        else
            this->writer.reset();
    };
    this->script.status = TavikADirect::awsCompleted;
    archive->FireProgress(100);
    EXPECT_EQ(this->observer.heard, (std::vector<std::string>{"progress 100", "stopped 6"}));
    // Detached during the first observer's callback, the second does not even hear the progress
    // event under way.
    EXPECT_TRUE(second.heard.empty());
    EXPECT_FALSE(this->writer);
    EXPECT_EQ(this->script.cancels, 1);
    archive->Release();
}

TYPED_TEST(DeviceTrackWriterTest, AnObserverThatStopsOnProgressHearsNoStopOfTheWriter)
{
    auto& w = this->Make();
    ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/a")));
    auto* archive = this->Last();
    archive->AddRef();
    // Progress is told before the final status, so stopping here comes in between and the pending
    // stopped 7 is dropped.
    this->observer.then = [&](const std::string&) { this->writer->StopRecording(); };
    this->script.status = TavikADirect::awsFailure;
    archive->FireProgress(10);
    EXPECT_EQ(this->observer.heard, std::vector<std::string>{"progress 10"});
    archive->Release();
}

TEST(TavikDTrackWriter, OpenedArchiveIsReachedThroughItsDatabasesDeviceProxy)
{
    // Both modes take the proxy from the database, not from the connected device, whose proxy is
    // null here. Manual recording sets no times; export passes them unshifted, and the 90 s clock
    // difference is there to show up if it were added.
    for (int mode : {kWriterModeExport, kWriterModeManualRecording}) {
        RecorderFixture f;
        f.db.family = 7;
        f.db.videoProxy = static_cast<TNX::IDeviceProxy*>(f.proxy);
        f.device.proxy = nullptr; // the file's device is no connected recorder
        f.device.clockAheadSeconds = 90;
        TavikD::CTavikDTrackWriter w;
        w.SetMode(mode);
        w.SetCameraId(CameraId(u"recorder", 2, CameraId::typeSource, 0), CameraId());
        w.SetStartTime(kStart);
        w.SetEndTime(kEnd);
        ASSERT_TRUE(w.StartRecording(QStringLiteral("/x/re-export"))) << mode;
        if (mode == kWriterModeManualRecording) {
            EXPECT_EQ(f.script.calls,
                      (std::vector<std::string>{"put_MaxFileSize", "put_Filename", "AddTrack", "StartRecording"}))
                << "no times at all";
        } else {
            EXPECT_DOUBLE_EQ(f.script.startTime, kStart) << "no clock difference on this path";
            EXPECT_DOUBLE_EQ(f.script.endTime, kEnd);
        }
        EXPECT_EQ(f.script.tracks, std::vector<LONG>{2});
        // Read while the track writer still exists, so the one reference is the fixture's own.
        EXPECT_EQ(f.proxy->Refs(), 1u) << "the references taken on the way are given back";
    }
}

TEST(TavikDTrackWriter, OpenedArchiveWithoutDeviceProxyStartsNothing)
{
    RecorderFixture f;
    // The device itself is connected, but with code 7 only the database's proxy counts; without it
    // no archive writer is made.
    f.db.family = 7;
    TavikD::CTavikDTrackWriter w;
    w.SetMode(kWriterModeExport);
    w.SetCameraId(CameraId(u"recorder", 2, CameraId::typeSource, 0), CameraId());
    EXPECT_FALSE(w.StartRecording(QStringLiteral("/x/a")));
    EXPECT_EQ(f.direct.writersMade, 0);
}

TEST(DeviceTrackWriterFamilies, EachWriterTakesOnlyItsOwnFamilyCodes)
{
    // D takes 3 and 7, B takes 2 and 11, and neither takes 5 or 0.
    const struct {
        int family;
        bool d;
        bool b;
    } cases[] = {{2, false, true}, {3, true, false},  {5, false, false},
                 {7, true, false}, {11, false, true}, {0, false, false}};
    for (const auto& c : cases) {
        for (bool familyD : {true, false}) {
            RecorderFixture f;
            f.db.family = c.family;
            // Set for every code, so a refusal comes from the family and not from a missing proxy.
            f.db.videoProxy = static_cast<TNX::IDeviceProxy*>(f.proxy);
            std::unique_ptr<ISDKTrackWriter> w(familyD ? CreateTavikDTrackWriter() : CreateTavikBTrackWriter());
            w->SetMode(kWriterModeExport);
            w->SetCameraId(CameraId(u"recorder", 1, CameraId::typeVideo, 0), CameraId());
            EXPECT_EQ(w->StartRecording(QStringLiteral("/x/a")), familyD ? c.d : c.b)
                << "family " << c.family << (familyD ? " D" : " B");
        }
    }
}

TEST(DeviceTrackWriterFiles, ExtensionsNameTheArchiveSetSoTheJobCanSizeAndRemoveIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when the lambda returns, so its full size is on disk for the checks
    // below.
    const auto put = [&](const QString& name, int bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    // The set, a set whose stem has wildcard characters, and names that only look alike.
    put(QStringLiteral("Gate_%T1.qzt"), 100);
    put(QStringLiteral("Gate_%T1.001.qzd"), 4000);
    put(QStringLiteral("Gate_%T1.002.qzd"), 3000);
    // Same stem and length as a real part, but ab1 is not three digits, so it is left out.
    put(QStringLiteral("Gate_%T1.ab1.qzd"), 10);
    put(QStringLiteral("Gate_%T1_(2).001.qzd"), 10);
    // %T12 begins with %T1; a plain prefix match would take this file in.
    put(QStringLiteral("Gate_%T12.001.qzd"), 10);
    put(QStringLiteral("G*_%T1.qzt"), 10);
    put(QStringLiteral("G*_%T1.001.qzd"), 10);
    put(QStringLiteral("Gate_%T1.mp4"), 10);

    RecorderFixture f;
    TavikD::CTavikDTrackWriter w;
    EXPECT_EQ(w.GetFileExtensions(), std::vector<QString>{QStringLiteral(".qzt")}) << "before a start";
    w.SetMode(kWriterModeExport);
    w.SetCameraId(CameraId(u"recorder", 1, CameraId::typeVideo, 0), CameraId());
    const QString stem = dir.filePath(QStringLiteral("Gate_%T1"));
    ASSERT_TRUE(w.StartRecording(stem));
    const std::vector<QString> extensions = w.GetFileExtensions();
    EXPECT_EQ(extensions,
              (std::vector<QString>{QStringLiteral(".qzt"), QStringLiteral(".001.qzd"), QStringLiteral(".002.qzd")}));

    // What a job does with them: the size of the set, and on "delete the files" exactly these.
    qint64 bytes = 0;
    for (const QString& e : extensions)
        bytes += QFileInfo(stem + e).size();
    // 100 + 4000 + 3000; a look-alike of 10 bytes counted in would show.
    EXPECT_EQ(bytes, 7100);
    for (const QString& e : extensions)
        ASSERT_TRUE(QFile::remove(stem + e));
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{QStringLiteral("G*_%T1.001.qzd"), QStringLiteral("G*_%T1.qzt"),
                                 QStringLiteral("Gate_%T1.ab1.qzd"), QStringLiteral("Gate_%T1.mp4"),
                                 QStringLiteral("Gate_%T12.001.qzd"), QStringLiteral("Gate_%T1_(2).001.qzd")}));
}
