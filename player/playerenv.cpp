// The system a player of this process lives in: the user setup's current user and the facade.
#include "mediadb/mediadatabase.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "player/sdkplayer.h"
#include "sdkaccess/facade.h"

namespace {

class CSystemPlayerEnvironment final : public IPlayerEnvironment {
public:
    bool HasCurrentUser() override { return User() != nullptr; }
    bool MayShowLive(const CameraId& camera) override
    {
        IUser* user = User();
        return user && (camera.GetType() != CameraId::typeVideo || MayView(*user, camera));
    }
    bool MayPlayBack(const CameraId& camera) override
    {
        IUser* user = User();
        if (!user || !user->HasPlaybackRight())
            return false;
        if (camera.GetType() == CameraId::typeVideo)
            return MayView(*user, camera);
        if (camera.GetType() == CameraId::typeTrack) {
            ISDKFacade* facade = FindFacade();
            auto* database =
                facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
            if (!database)
                return true;
            CameraId recorded;
            database->GetTrackCameraId(recorded, camera.GetTrackNumber());
            return !recorded.IsValid() || MayView(*user, recorded);
        }
        return true;
    }
    bool MayRecord() override
    {
        // Manual recording is not built yet, so no user may start it from a tile.
        return false;
    }
    bool IsCameraKnown(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        return facade && facade->FindCamera(camera) != nullptr;
    }
    bool GetRecordingRange(int kind, DATE& first, DATE& last) override
    {
        ISDKFacade* facade = FindFacade();
        auto* manager =
            facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetMediaDatabaseManager(kind)) : nullptr;
        if (!manager)
            return false;
        manager->GetRecordingRange(first, last);
        return true;
    }
    bool HasFlaggedTavikEDevice() override { return false; }

private:
    static IUser* User()
    {
        IUserSetup* setup = GetUserSetup();
        return setup ? setup->GetCurrentUser() : nullptr;
    }
    static bool MayView(IUser& user, const CameraId& camera)
    {
        return user.CanViewVideoInput(CDeviceItem(camera.DeviceText(), camera.GetPhysicalCameraNumber(), 0));
    }
};

} // namespace

IPlayerEnvironment* GetSystemPlayerEnvironment()
{
    static CSystemPlayerEnvironment environment;
    return &environment;
}
