// The facade's look-ups and services, and the application object's move deltas.
#include <gtest/gtest.h>

#include "common/cameraid.h"
#include "sdkaccess/facade.h"

namespace {

struct Counting : IFacadeServices {
    int made[3] = {0, 0, 0};
    struct Mdb : IMediaDatabaseManager {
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
    Counting services;
    CTNXFacade facade(&services);
    EXPECT_EQ(facade.GetMediaDatabaseManager(0), nullptr);
    EXPECT_EQ(facade.GetMediaDatabaseManager(3), nullptr);
    IMediaDatabaseManager* one = facade.GetMediaDatabaseManager(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(facade.GetMediaDatabaseManager(1), one);
    facade.StartMediaDatabaseUpdates();
    EXPECT_EQ(services.made[1], 1);
    EXPECT_EQ(services.made[2], 1);
    EXPECT_EQ(services.started, 2);
}

TEST(Facade, WithoutServicesAnswersNullAndFindsNothing)
{
    CTNXFacade facade;
    EXPECT_EQ(facade.GetMediaDatabaseManager(1), nullptr);
    EXPECT_EQ(facade.GetFileManager(), nullptr);
    EXPECT_EQ(facade.GetCommentator(), nullptr);
    EXPECT_EQ(facade.GetMediaDatabase(QStringLiteral("/e/a.qzt")), nullptr);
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
    appl.AddListener(&listener);
    appl.OnAppWindowMoved(10, 20);
    appl.OnAppWindowMoved(15, 18);
    appl.RemoveListener(&listener);
    appl.OnAppWindowMoved(0, 0);
    EXPECT_EQ(listener.moves, (std::vector<std::pair<int, int>>{{10, 20}, {5, -2}}));
}

} // namespace
