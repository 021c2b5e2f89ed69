/*
 * Connects the timeline to the running program: databases come from the directory or the facade,
 * camera names from the system model, and a player window is wrapped to serve as the timeline's
 * player. Each lookup is made anew, so a service that appears or goes away is noticed at the next
 * call. A service that is absent gives null or an empty name.
 */
#include "timeline/timelineenv.h"

#include "model/system.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"

namespace timeline {
namespace {

class CSystemEnvironment final : public ITimelineSystem {
public:
    mediadb::ISDKMediaDatabase* GetManager(int selector) override
    {
        ISDKFacade* facade = GetFacade();
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetMediaDatabaseManager(selector)) : nullptr;
    }
    mediadb::ISDKMediaDatabase* GetCameraDatabase(const CameraId& camera) override
    {
        // When there is a directory its answer is final: a null from it does not lead on to the
        // facade.
        if (mediadb::IMediaDbDirectory* directory = mediadb::GetDirectory())
            return directory->ResolveCameraDatabase(camera);
        ISDKFacade* facade = GetFacade();
        return facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
    }
    QString GetCameraName(const CameraId& camera) override
    {
        ISystem* system = GetSystemSetup();
        if (!system || !system->FindDevice(camera.DeviceText()))
            return {};
        QString name;
        system->GetStoredCameraName(camera, name);
        return name;
    }
};

class CPlayerWndAdapter final : public ITimelinePlayer {
public:
    // The window is not owned and must outlive the adapter. AdaptPlayer passes only a successful
    // cast, so the calls below need no null check.
    explicit CPlayerWndAdapter(CTNXPlayerWnd* player) : m_player(player) {}
    DATE GetPlaybackTime() override { return m_player->GetPlaybackTime(); }
    void SetPlaybackTime(DATE time) override { m_player->SetPlaybackTime(time); }
    int GetPlaybackMode() override { return m_player->GetPlaybackMode(); }
    int GetPlayerKind() override { return m_player->GetPlayerKind(); }
    void SetPlayMode(int mode) override { m_player->SetPlayMode(mode); }
    void SetPlaybackSpeed(int speed) override { m_player->SetPlaybackSpeed(speed); }
    void StepBackward() override { m_player->StepBackward(); }
    void StepForward() override { m_player->StepForward(); }
    void PlayForward() override { m_player->PlayForward(); }
    void PlayReverse() override { m_player->PlayReverse(); }
    bool ShuttleForward() override { return m_player->ShuttleForward(); }
    bool ShuttleBackward() override { return m_player->ShuttleBackward(); }
    ISDKPlayer* GetSdkPlayer() override { return m_player; }

private:
    CTNXPlayerWnd* m_player;
};

} // namespace

ITimelineSystem* GetSystemTimelineEnvironment()
{
    // Built at the first call and kept until the program ends, so callers never delete it.
    static CSystemEnvironment environment;
    return &environment;
}

std::unique_ptr<ITimelinePlayer> AdaptPlayer(ISDKPlayer* player)
{
    // The cast of a null player is null too, so no separate check is needed.
    if (auto* wnd = dynamic_cast<CTNXPlayerWnd*>(player))
        return std::make_unique<CPlayerWndAdapter>(wnd);
    return nullptr;
}

} // namespace timeline
