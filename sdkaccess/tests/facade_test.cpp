// The facade's look-ups and services, and the application object's move deltas.
#include <gtest/gtest.h>

#include "common/cameraid.h"
#include "sdkaccess/facade.h"
#include "testsupport/vcamanagerstub.h"
#include "view/sdkview.h"

namespace {

using Log = std::vector<std::string>;

// A player that records what the facade asks of it. It shares the fixture's log and is held by raw
// pointer, so after Destroy no pointer to it may be used.
struct Player : ISDKPlayer {
    Log& log;
    int index;
    std::vector<ISDKPlayerEvents*> observers;
    QString shows;
    std::vector<bool> dropTarget;
    Player(Log& l, int i, QString camera) : log(l), index(i), shows(std::move(camera)) {}
    void SetDropTarget(bool on) override { dropTarget.push_back(on); }
    void AttachObserver(ISDKPlayerEvents* o) override { observers.push_back(o); }
    // Clears the whole list whichever observer is named, which is enough for tests that attach one
    // observer at a time.
    void DetachObserver(ISDKPlayerEvents*) override { observers.clear(); }
    bool IsCameraShown(const CameraId& camera) const override
    {
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(camera.GetDevice())) == shows;
    }
    void ReplaceDevice(const QString& from, const QString& to) override
    {
        if (shows == from)
            shows = to;
    }
    void Destroy() override
    {
        // The log entry comes before the delete, because log is a member and cannot be reached
        // once the object is gone.
        log.push_back("player destroyed");
        delete this;
    }
};

struct Timeline : ISDKTimeline {
    Log& log;
    explicit Timeline(Log& l) : log(l) {}
    void Destroy() override
    {
        log.push_back("timeline destroyed");
        delete this;
    }
};

// The factory behind the facade. Each creator returns a new raw object whose lifetime then rests
// with the facade or, for players and timelines it does not keep, with the test. Everything writes
// to one log, so the order of events across different services can be compared as a single list.
struct Services : IFacadeServices {
    Log& log;
    explicit Services(Log& l) : log(l) {}
    std::vector<int> playerIndexes;
    bool receiver = false;
    // Kept here and not in the watcher, so that a test can read which recorder is attached without
    // holding the watcher itself.
    IFileManagerEvents* watcherObserver = nullptr;

    // Adds a name and a logged deletion to an interface. The override on the destructor makes the
    // compiler insist on a virtual destructor in Base, which deletion through the interface
    // pointer needs.
    template <class Base> struct Logged : Base {
        Log& log;
        std::string name;
        Logged(Log& l, std::string n) : log(l), name(std::move(n)) {}
        ~Logged() override { log.push_back(name + " deleted"); }
    };
    struct Mdb : Logged<IMediaDatabaseManager> {
        using Logged::Logged;
        void FireDatabasesChanged(ISDKMediaDatabase*) override {}
        void StartUpdates() override {}
        void StopUpdates() override {}
    };
    struct Watcher : Logged<IFileManager> {
        Services& owner;
        Watcher(Services& s) : Logged(s.log, "watcher"), owner(s) {}
        QStringList GetFiles(int) override { return {}; }
        void AttachObserver(IFileManagerEvents* o) override { owner.watcherObserver = o; }
        // Logs only when somebody really calls it. The destructor test relies on the missing
        // "recorder detached" entry to show that the watcher went first.
        void DetachObserver(IFileManagerEvents*) override
        {
            log.push_back("recorder detached");
            owner.watcherObserver = nullptr;
        }
    };
    struct Comments : Logged<ICommentator> {
        using Logged::Logged;
        void Start() override { log.push_back("commentator started"); }
        void Stop() override { log.push_back("commentator stopped"); }
        bool SetRate(int) override { return true; }
        int GetRate() const override { return 24; }
        void AddComment(int, const QString&, bool) override {}
        void AddBlankToAll() override {}
        void AddBlank(int) override {}
        void SetListener(int, ICommentListener*) override {}
        void RemoveListener(ICommentListener*) override {}
    };
    struct Audio : Logged<ISDKAudioPlayer> {
        // A reference to the flag in Services, so a test that flips the flag also changes the
        // answer of an audio player made earlier.
        const bool& receiver;
        Audio(Log& l, const bool& r) : Logged(l, "audio player"), receiver(r) {}
        bool HasReceiver() const override { return receiver; }
    };
    struct Recorder : Logged<IRecorder> {
        using Logged::Logged;
        void OnFileManagerChanged(int) override {}
        void AttachObserver(IRecorderEvents*) override {}
        void DetachObserver(IRecorderEvents*) override {}
        void StopAll() override {}
        bool CheckRecordingRoom() override { return false; }
        bool IsQuotaExhausted() override { return false; }
        bool IsManualRecordingLimitReached() override { return false; }
        bool StartManualRecording(const CameraId&, const CameraId&, ISDKMediaFileWriter**) override { return false; }
        bool FindManualRecording(const CameraId&, const CameraId&, ISDKMediaFileWriter**) override { return false; }
        bool AddExportJob(const std::vector<CameraPair>&, const DATE*, const DATE*, QString, int,
                          ISDKMediaFileWriter**) override
        {
            return false;
        }
    };
    struct Vca : Logged<vt::testing::VcaManagerStub> {
        using Logged::Logged;
    };

    IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) override
    {
        // The kind becomes part of the name, so the deletions of kinds 1 and 2 read "manager 1
        // deleted" and "manager 2 deleted" in the log.
        return new Mdb(log, "manager " + std::to_string(kind));
    }
    IFileManager* CreateFileManager() override { return new Watcher(*this); }
    ICommentator* CreateCommentator() override { return new Comments(log, "commentator"); }
    ISDKPlayer* CreatePlayer(const WindowPlacement&, const PlayerColours&, int index, int) override
    {
        // Records the index the facade passes on, which can differ from the one its caller gave: 4
        // arrives here as 0.
        playerIndexes.push_back(index);
        // Each player starts out showing the same camera; tests that need to tell players apart
        // change shows afterwards.
        return new Player(log, index, QStringLiteral("http://shown"));
    }
    ISDKTimeline* CreateTimeline(const WindowPlacement&, int, ISDKPlayer*) override { return new Timeline(log); }
    ISDKAudioPlayer* CreateAudioPlayer() override { return new Audio(log, receiver); }
    IRecorder* CreateRecorder() override { return new Recorder(log, "recorder"); }
    IVcaManager* CreateVcaManager() override { return new Vca(log, "vca manager"); }
};

// Members are destroyed in reverse order, so the facade goes before the services and the log.
// Objects it deletes on its way out can still write their entries. Declaring the facade earlier
// would leave them with dangling references.
class FacadeWithServices : public ::testing::Test {
protected:
    Log log;
    Services services{log};
    // Held by pointer so that a test can end the facade early with reset() and still examine the
    // log.
    std::unique_ptr<CTNXFacade> facade = std::make_unique<CTNXFacade>(&services);
    WindowPlacement where;
    PlayerColours colours;
};

TEST_F(FacadeWithServices, KeepsPlayersOfIndexZeroToThreeAndTheLastOfEachIndex)
{
    // Index 4 lies outside the kept range 0 to 3. The player is made all the same, under index 0,
    // but neither slot 4 nor slot 0 holds it, so the caller has the only pointer and must destroy
    // it.
    ISDKPlayer* unkept = facade->CreatePlayer(where, 4, colours, 0);
    ASSERT_NE(unkept, nullptr);
    EXPECT_EQ(services.playerIndexes.back(), 0);
    EXPECT_EQ(facade->GetPlayer(4), nullptr);
    EXPECT_EQ(facade->GetPlayer(0), nullptr);

    ISDKPlayer* first = facade->CreatePlayer(where, 1, colours, 0);
    // The second player takes over slot 1 without destroying the first, so whoever created the
    // first one still has to end it.
    ISDKPlayer* second = facade->CreatePlayer(where, 1, colours, 0);
    EXPECT_EQ(facade->GetPlayer(1), second);
    EXPECT_TRUE(log.empty()); // the first one still exists

    // A new player of index 2 is told once that it is no drop target, while the one of index 1
    // gets no such call.
    auto* dropless = static_cast<Player*>(facade->CreatePlayer(where, 2, colours, 0));
    EXPECT_EQ(dropless->dropTarget, std::vector<bool>{false});
    EXPECT_TRUE(static_cast<Player*>(second)->dropTarget.empty());

    // Index 5 is out of range and slot 3 is empty; destroying either does nothing, as the empty
    // log shows.
    facade->DestroyPlayer(5);
    facade->DestroyPlayer(3);
    EXPECT_TRUE(log.empty());
    facade->DestroyPlayer(1);
    EXPECT_EQ(log, Log{"player destroyed"});
    EXPECT_EQ(facade->GetPlayer(1), nullptr);
    // These two are not in any slot, so the facade cannot end them. They go here, while the log
    // they write to still exists.
    first->Destroy();
    unkept->Destroy();
    facade->DestroyPlayer(2);
}

TEST_F(FacadeWithServices, PlayerObserversCameraTestsAndDeviceReplacementReachEveryKeptPlayer)
{
    auto* a = static_cast<Player*>(facade->CreatePlayer(where, 0, colours, 0));
    auto* b = static_cast<Player*>(facade->CreatePlayer(where, 3, colours, 0));
    // The fakes only store this pointer and never call through it, so any non-null address will do
    // as an observer.
    auto* observer = reinterpret_cast<ISDKPlayerEvents*>(&log);
    facade->AttachPlayerObserver(observer);
    EXPECT_EQ(a->observers.size(), 1u);
    EXPECT_EQ(b->observers.size(), 1u);
    facade->DetachPlayerObserver(observer);
    EXPECT_TRUE(b->observers.empty());

    // From here only the player in slot 0 shows the camera. One match among the kept players is
    // enough for a true answer.
    b->shows = QStringLiteral("http://other");
    EXPECT_TRUE(facade->IsCameraShown(CameraId(u"http://shown", 1, CameraId::typeVideo, 0)));
    // The replacement is offered to both players, but only one whose device equals the first
    // argument changes: a goes from shown to moved, b stays at other.
    facade->ReplaceCameraDevice(QStringLiteral("http://shown"), QStringLiteral("http://moved"));
    EXPECT_FALSE(facade->IsCameraShown(CameraId(u"http://shown", 1, CameraId::typeVideo, 0)));
    EXPECT_TRUE(facade->IsCameraShown(CameraId(u"http://moved", 1, CameraId::typeVideo, 0)));
    EXPECT_EQ(b->shows, QStringLiteral("http://other"));
    facade->DestroyPlayer(0);
    facade->DestroyPlayer(3);
}

TEST_F(FacadeWithServices, TimelinesOfKindsZeroAndOne)
{
    // Only kinds 0 and 1 exist; kind 2 is answered with null.
    EXPECT_EQ(facade->CreateTimeline(where, 2, nullptr), nullptr);
    ISDKTimeline* first = facade->CreateTimeline(where, 0, nullptr);
    // As with players, a second timeline of the same kind takes the slot and leaves the first one
    // alive, to be destroyed through its own pointer at the end.
    ISDKTimeline* second = facade->CreateTimeline(where, 0, nullptr);
    EXPECT_EQ(facade->GetTimeline(0), second);
    EXPECT_EQ(facade->GetTimeline(1), nullptr);
    EXPECT_EQ(facade->GetTimeline(2), nullptr);
    facade->DestroyTimeline(0);
    EXPECT_EQ(log, Log{"timeline destroyed"});
    EXPECT_EQ(facade->GetTimeline(0), nullptr);
    // The slot is already empty, so this second call must not destroy anything again; the log
    // stays at one entry.
    facade->DestroyTimeline(0);
    EXPECT_EQ(log.size(), 1u);
    first->Destroy();
}

TEST_F(FacadeWithServices, TheAudioPlayerIsOfferedOnlyWithItsReceiver)
{
    // The receiver flag is still false, so HasReceiver answers no and the facade offers null. The
    // refusal is not final: once the flag is set, the next request yields a player, and later
    // requests return that same one.
    EXPECT_EQ(facade->GetAudioPlayer(), nullptr);
    services.receiver = true;
    ISDKAudioPlayer* audio = facade->GetAudioPlayer();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(facade->GetAudioPlayer(), audio);
}

TEST_F(FacadeWithServices, ANewRecorderReplacesTheOldOneAndFollowsTheWatcher)
{
    // Creating the recorder also brings in the file watcher and attaches the recorder to it,
    // without the test asking for either step.
    facade->CreateRecorder();
    IRecorder* first = facade->GetRecorder();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(services.watcherObserver, first);
    facade->CreateRecorder();
    // The old recorder is detached before it is deleted. In the opposite order the watcher would
    // for a moment hold a pointer to a deleted observer.
    EXPECT_EQ(log, (Log{"recorder detached", "recorder deleted"}));
    EXPECT_EQ(services.watcherObserver, facade->GetRecorder());
}

TEST_F(FacadeWithServices, ItsDestructorDeletesTheServicesInOrder)
{
    // Without the receiver the facade would hand out no audio player, and the expected log counts
    // on one.
    services.receiver = true;
    facade->GetAudioPlayer();
    // Makes the managers of both kinds, which is why two manager deletions are expected although
    // none was requested by kind.
    facade->StartMediaDatabaseUpdates();
    facade->CreateRecorder();
    facade->GetCommentator();
    facade->GetCommentator();
    facade->GetVcaManager();
    // Ends the facade while the log is still alive, so the order of the deletions can be read
    // below.
    facade.reset();
    // The watcher is gone before the recorder, so the recorder is not detached. The commentator
    // was started once, on the first request, and is stopped before it goes.
    EXPECT_EQ(log, (Log{"commentator started", "audio player deleted", "manager 1 deleted", "manager 2 deleted",
                        "watcher deleted", "recorder deleted", "commentator stopped", "commentator deleted",
                        "vca manager deleted"}));
}

TEST_F(FacadeWithServices, MakesACameraViewWithTheLayoutForTheCaller)
{
    // The caller owns the view, so the unique_ptr deletes it and the facade must not.
    std::unique_ptr<ISDKView> view(facade->CreateCameraView(4));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetLayout(), 4);
}

// Counts how often managers are made and started. It overrides just three creators, so the
// interface has to supply bodies for the others.
struct Counting : IFacadeServices {
    // Indexed directly by kind, so only kinds 0 to 2 fit. The facade must turn away a kind such as
    // 3 before it reaches the services.
    int made[3] = {0, 0, 0};
    struct Mdb : IMediaDatabaseManager {
        // Both managers share the one counter in Counting through this pointer, so it reads 2 when
        // both are running.
        int* started;
        explicit Mdb(int* s) : started(s) {}
        void FireDatabasesChanged(ISDKMediaDatabase*) override {}
        void StartUpdates() override { ++*started; }
        void StopUpdates() override { --*started; }
    };
    int started = 0;
    IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) override
    {
        ++made[kind];
        return new Mdb(&started);
    }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
};

TEST(Facade, MakesEachMediaDatabaseManagerOnceAndOnlyForKindsOneAndTwo)
{
    // Declared before the facade and so destroyed after it: the managers point into this object.
    Counting services;
    CTNXFacade facade(&services);
    EXPECT_EQ(facade.GetMediaDatabaseManager(0), nullptr);
    EXPECT_EQ(facade.GetMediaDatabaseManager(3), nullptr);
    IMediaDatabaseManager* one = facade.GetMediaDatabaseManager(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(facade.GetMediaDatabaseManager(1), one);
    // Manager 1 exists already and is reused, while manager 2 is made here. That leaves one of
    // each kind made and two started.
    facade.StartMediaDatabaseUpdates();
    EXPECT_EQ(services.made[1], 1);
    EXPECT_EQ(services.made[2], 1);
    EXPECT_EQ(services.started, 2);
}

TEST(Facade, WithoutServicesAnswersNullAndFindsNothing)
{
    // With no services given, each look-up has to check for null itself; the rest of the test goes
    // through them one by one.
    CTNXFacade facade;
    EXPECT_EQ(facade.GetMediaDatabaseManager(1), nullptr);
    EXPECT_EQ(facade.GetFileManager(), nullptr);
    EXPECT_EQ(facade.GetCommentator(), nullptr);
    WindowPlacement where;
    EXPECT_EQ(facade.CreatePlayer(where, 1, PlayerColours(), 0), nullptr);
    EXPECT_EQ(facade.CreateTimeline(where, 0, nullptr), nullptr);
    EXPECT_EQ(facade.CreateMonitorWallPlayer(where, PlayerColours(), 0, 0), nullptr);
    EXPECT_EQ(facade.GetAudioPlayer(), nullptr);
    // Returns nothing, so the only sign that no recorder was made is the null from GetRecorder.
    facade.CreateRecorder();
    EXPECT_EQ(facade.GetRecorder(), nullptr);
    EXPECT_EQ(facade.CreateSequencer(), nullptr);
    EXPECT_EQ(facade.CreateMonitorWallSequencer(), nullptr);
    EXPECT_EQ(facade.GetVcaManager(), nullptr);
    EXPECT_EQ(facade.GetMediaDatabase(QStringLiteral("/e/a.qzt")), nullptr);
    // Cameras of type track and of type device are both tried, and neither finds a database.
    const CameraId track(u"/e/a.qzt", 1, CameraId::typeTrack, 0);
    EXPECT_EQ(facade.GetCameraMediaDatabase(track), nullptr);
    const CameraId device(u"http://h", 1, CameraId::typeDevice, 0);
    EXPECT_EQ(facade.GetCameraMediaDatabase(device), nullptr);
}

TEST(Appl, ListenersHearTheDistanceFromTheLastPosition)
{
    struct Listener : ISDKAppl::IEvents {
        std::vector<std::pair<int, int>> moves;
        void OnAppWindowMoved(int dx, int dy) override { moves.emplace_back(dx, dy); }
    } listener;
    CAppl appl;
    appl.AddListener(&listener);
    // Adding the same listener again has no effect. Otherwise each move would be heard twice and
    // the list below would hold four entries.
    appl.AddListener(&listener);
    // The starting position is (0, 0), so the first call yields the full (10, 20). The next yields
    // (15 - 10, 18 - 20), which is (5, -2).
    appl.OnAppWindowMoved(10, 20);
    appl.OnAppWindowMoved(15, 18);
    appl.RemoveListener(&listener);
    // Would be heard as (-15, -18) if the listener were still in the list.
    appl.OnAppWindowMoved(0, 0);
    EXPECT_EQ(listener.moves, (std::vector<std::pair<int, int>>{{10, 20}, {5, -2}}));
}

} // namespace
