// The system a player of this process lives in: the user setup's current user and the facade.
#include "mediadb/mediadatabase.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "model/systemsite.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "player/sdkplayer.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/vcaapi.h"
#include "ui/toolkit/msgbox.h"
#include "view/sdkview.h"

// Without a system around it, the manager that exists is the one the facade would hand out.
int IPlayerEnvironment::GetVcaMode()
{
    // -1 tells the caller that there is no manager, as opposed to a mode one has reported.
    IVcaManager* manager = CurrentVcaManager();
    return manager ? manager->GetMode() : -1;
}

// Without a manager the mode is dropped; it is not kept for one that comes later.
void IPlayerEnvironment::SetVcaMode(int mode)
{
    if (IVcaManager* manager = CurrentVcaManager())
        manager->SetMode(mode);
}

namespace {

// Holds no state: the facade, the system and the current user are looked up anew for each
// question, so a change of user counts from the next call. When one of them is absent, the method
// gives its own fallback answer.
class CSystemPlayerEnvironment final : public IPlayerEnvironment {
public:
    bool HasCurrentUser() override { return User() != nullptr; }
    // Without a current user nothing is shown. For a device the model knows, the user's view right
    // and the device's own camera switch must both agree.
    bool MayShowLive(const CameraId& camera) override
    {
        IUser* user = User();
        if (!user)
            return false;
        // A device the model does not know is not the model's to refuse.
        IDevice* device = Device(camera.DeviceText());
        if (!device)
            return true;
        // A camera missing from this map counts as enabled. With {1: true, 2: false}, camera 2 is
        // refused, while camera 3 depends on the view right alone.
        const auto& enabled = device->Links().cameras;
        const auto it = enabled.find(static_cast<int>(camera.GetNumber()));
        return MayView(*user, camera) && (it == enabled.end() || it->second);
    }
    // The general playback right comes first for every type; the view right is then asked for the
    // camera whose pictures would be seen, which for a source has to be found through the
    // database.
    bool MayPlayBack(const CameraId& camera) override
    {
        IUser* user = User();
        if (!user || !user->HasPlaybackRight())
            return false;
        if (camera.GetType() == CameraId::typeVideo)
            return MayView(*user, camera);
        // An associated source plays what its device's database recorded for another camera;
        // a recorded track needs no more than the playback right.
        if (camera.GetType() == CameraId::typeSource) {
            ISDKFacade* facade = FindFacade();
            auto* database =
                facade ? dynamic_cast<mediadb::ISDKMediaDatabase*>(facade->GetCameraMediaDatabase(camera)) : nullptr;
            if (!database)
                return true;
            // The id stays invalid when the database names no camera for the track; there is then
            // no camera to check the view right on, and the playback right decides.
            CameraId recorded;
            database->GetTrackCameraId(recorded, camera.GetTrackNumber());
            return !recorded.IsValid() || MayView(*user, recorded);
        }
        return true;
    }
    // Workstation recording from a tile is an account right (flag 0x08).
    bool MayRecord() override
    {
        IUser* user = User();
        return user && user->HasFlag3();
    }
    bool IsCameraKnown(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        return facade && facade->FindCamera(camera) != nullptr;
    }
    // On false, first and last are left as the caller set them, so the result must be tested
    // before they are used.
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
    bool HasFlaggedTavikEDevice() override
    {
        ISystem* system = GetSystemSetup();
        return system && system->HasMarkedRecorderDevice();
    }

    // An item the system does not hold is reported as not hidden. DragOver therefore asks
    // IsDeviceKnown first, so that an unknown device does not pass for a visible camera.
    bool IsCameraHidden(const CameraId& camera) override
    {
        ISystem* system = GetSystemSetup();
        const CVisibleItem* item = system ? system->FindItemById(kItemVideoInput, camera) : nullptr;
        return item && !item->IsEnabled();
    }
    bool IsDeviceKnown(const QString& device) override { return Device(device) != nullptr; }
    // No value means the camera's device has no media database; an empty list means there is one,
    // but nothing recorded for this camera. DropItems treats the two differently, so they must
    // stay apart.
    std::optional<std::vector<ULONG>> GetRecordedTracks(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        ISDKDeviceProxy* proxy = facade ? facade->GetDevice(camera.DeviceText()) : nullptr;
        auto* database = proxy ? dynamic_cast<mediadb::ISDKMediaDatabase*>(proxy->GetMediaDatabase()) : nullptr;
        if (!database)
            return std::nullopt;
        mediadb::TrackSet tracks;
        database->GetTracksOfCamera(tracks, camera);
        std::vector<ULONG> recorded;
        for (ULONG track : tracks) {
            DATE first = 0, last = 0;
            database->GetCamerasRecordingRange({CameraId(camera.DeviceText(), track, CameraId::typeSource, 0)}, first,
                                               last);
            // Equal ends mean an empty range. Both start at 0, so a track whose range the database
            // leaves unset is dropped, while one from 45000.25 to 45001.5 is kept.
            if (first != last)
                recorded.push_back(track);
        }
        return recorded;
    }
    // Gives 0 for an unknown device, so DropItems can call it before it has checked that the
    // device is known.
    LONG GetCameraStream(const QString& device, ULONG number) override
    {
        IDevice* found = Device(device);
        return found ? found->GetPreferredStream(static_cast<int>(number)) : 0;
    }
    QString GetReplacementDevice(const ISDKView* view, const QString& device) override
    {
        IUserSetup* setup = GetUserSetup();
        IUserProfile* profile = setup ? setup->GetCurrentProfile() : nullptr;
        if (!profile)
            return {};
        // The entry for this view wins; the profile's sequence entry is used only when the view
        // has none. An empty result means no replacement in either.
        QString replacement = profile->GetViewItemExtra(view, device);
        if (replacement.isEmpty())
            replacement = profile->GetSequenceItemExtra(device);
        return replacement;
    }
    IView* FindStoredView(const QString& name) override
    {
        IUserSetup* setup = GetUserSetup();
        IUserProfile* profile = setup ? setup->GetCurrentProfile() : nullptr;
        // Without a profile the count is 0 and the loop never touches the null pointer. If two
        // views carry the same name, the one with the lower index is returned.
        for (int i = 0, n = profile ? profile->GetViewCount() : 0; i < n; ++i)
            if (IView* view = profile->GetView(i); view && view->GetName() == name)
                return view;
        return nullptr;
    }
    ISite* GetSiteOfDevice(const QString& device) override
    {
        IDevice* found = Device(device);
        return found ? found->GetSite() : nullptr;
    }
    // A site is connected while it is the active one; activating it connects its devices.
    bool IsSiteConnected(ISite* site) override { return site->IsActive(); }
    // Only the system's own site class can be activated; a site of another class is left alone
    // without any sign to the caller.
    void ConnectSite(ISite* site, bool highBandwidth) override
    {
        if (auto* own = dynamic_cast<CSystemSite*>(site)) {
            if (highBandwidth)
                own->ActivateWithMode();
            else
                own->Activate();
        }
    }
    bool GetSiteHighBandwidthMode(ISite* site) override
    {
        // The cast also turns a null site into false, unlike IsSiteConnected, which needs a real
        // one.
        auto* own = dynamic_cast<CSystemSite*>(site);
        return own && own->GetActiveMode();
    }
    // GetNextDevice takes no argument, so the place in the walk is kept outside this loop. Copying
    // the keys finishes the walk before the caller starts work that might begin another.
    std::vector<QString> GetSiteDevices(ISite* site) override
    {
        std::vector<QString> keys;
        for (IDevice* device = site->GetFirstDevice(); device; device = site->GetNextDevice())
            keys.push_back(device->GetKey());
        return keys;
    }
    bool AllowsTranscodedStream(const CameraId& camera) override
    {
        // A device reached through a transcoding device the model no longer holds gets no
        // transcoded stream.
        IDevice* device = Device(camera.DeviceText());
        // A device that is unknown, or that has no managing device, is allowed. Otherwise the
        // managing device must be found by its key, and an empty key finds none.
        return !device || !device->HasManagingDevice() || Device(device->GetManagingDeviceKey()) != nullptr;
    }
    bool ApplyViewPresets() override
    {
        ISystem* system = GetSystemSetup();
        return system && system->GetRememberPreset();
    }
    int GetVcaMode() override
    {
        IVcaManager* manager = VcaManager();
        return manager ? manager->GetMode() : -1;
    }
    void SetVcaMode(int mode) override
    {
        if (IVcaManager* manager = VcaManager())
            manager->SetMode(mode);
    }
    ISDKVideoInput* FindCamera(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->FindCamera(camera) : nullptr;
    }
    void AttachUserObserver(IUserEvents* observer) override
    {
        if (IUserSetup* setup = GetUserSetup())
            setup->AttachObserver(observer);
    }
    void DetachUserObserver(IUserEvents* observer) override
    {
        // Never makes the user setup again while the program ends.
        if (IUserSetup* setup = GetExistingUserSetup())
            setup->DetachObserver(observer);
    }
    // The profile must not be null here, nor in the two profile methods that follow; none of them
    // checks it.
    void AttachProfileObserver(IUserProfile* profile, IUserProfileEvents* observer) override
    {
        profile->AttachObserver(observer);
    }
    void DetachProfileObserver(IUserProfile* profile, IUserProfileEvents* observer) override
    {
        profile->DetachObserver(observer);
    }
    bool GetShowDeviceTime(IUserProfile* profile) override { return profile->GetShowDeviceTime(); }
    // The leading :: is needed here and in the next method: without it the name would find this
    // member, which would call itself without end.
    void AttachSiteObserver(ISiteEvents* observer) override { ::AttachSiteObserver(observer); }
    void DetachSiteObserver(ISiteEvents* observer) override { ::DetachSiteObserver(observer); }
    void ShowMessage(UINT textId, UINT captionId, UINT style) override
    {
        KivMessageBoxFormat(textId, captionId, style, {});
    }

private:
    // Null stands for an empty key, no system and an unknown device alike. Without a system,
    // MayShowLive therefore lets a current user see any camera, while IsDeviceKnown is false for
    // every device.
    static IDevice* Device(const QString& key)
    {
        ISystem* system = GetSystemSetup();
        return system && !key.isEmpty() ? system->FindDevice(key) : nullptr;
    }
    // GetVcaMode and SetVcaMode both come through here, so they follow the same choice of manager.
    static IVcaManager* VcaManager()
    {
        // Until the facade hands one out, the manager that exists is the one it would.
        ISDKFacade* facade = FindFacade();
        IVcaManager* manager = facade ? facade->GetVcaManager() : nullptr;
        return manager ? manager : CurrentVcaManager();
    }
    static IUser* User()
    {
        IUserSetup* setup = GetUserSetup();
        return setup ? setup->GetCurrentUser() : nullptr;
    }
    // The right is asked for the physical camera number, whereas the switch in MayShowLive is
    // looked up by GetNumber; the two are not interchangeable.
    static bool MayView(IUser& user, const CameraId& camera)
    {
        return user.CanViewVideoInput(CDeviceItem(camera.DeviceText(), camera.GetPhysicalCameraNumber(), 0));
    }
};

} // namespace

// Made on the first call and kept until the program ends. Callers share the one object and must
// not delete it.
IPlayerEnvironment* GetSystemPlayerEnvironment()
{
    static CSystemPlayerEnvironment environment;
    return &environment;
}
