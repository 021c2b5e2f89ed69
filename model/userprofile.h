// Everything the program remembers for one user: stored views and sequences, the views of the
// live window and of the monitor applications, per-camera image settings, preferred streams,
// recently used and watched folders, and the viewer's preferences and window states. Kept in
// the section named by the user's id; loaded when built, written by Save.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "model/locationlists.h"
#include "model/systemobject.h"
#include "model/usersequence.h"
#include "model/userview.h"
#include "model/videoinputsettings.h"

struct ISDKView;
using LocationList = std::deque<QString>;

// The handlers have empty bodies, so an observer overrides just the events it wants, and a new
// event can be added without touching the existing observers.
struct IUserProfileEvents {
    virtual ~IUserProfileEvents() = default;
    virtual void OnViewAdded(IView* /*view*/) {}
    virtual void OnViewRemoved(IView* /*view*/) {}
    // after: the view it now follows, null at the front.
    virtual void OnViewMoved(IView* /*view*/, IView* /*after*/) {}
    virtual void OnSequenceAdded(ISequence* /*sequence*/) {}
    virtual void OnSequenceRemoved(ISequence* /*sequence*/) {}
    virtual void OnSequenceMoved(ISequence* /*sequence*/, ISequence* /*after*/) {}
    // The Added events carry one folder, the Changed events the whole list. The recently used
    // folders have no event here, so a window showing them has to read them again.
    virtual void OnCaptureMonitorLocationAdded(const QString& /*folder*/) {}
    virtual void OnExportMonitorLocationAdded(const QString& /*folder*/) {}
    virtual void OnCaptureMonitorLocationsChanged(const LocationList& /*folders*/) {}
    virtual void OnExportMonitorLocationsChanged(const LocationList& /*folders*/) {}
    virtual void OnShowDeviceTimeChanged(bool /*on*/) {}
};

// The defaulted comparison covers a new member without further work. {0, 0, 800, 600, 1} and {0,
// 0, 800, 600, 3} differ although the rectangle is the same.
struct AppWindowPlacement {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int showCommand = 0;
    bool operator==(const AppWindowPlacement&) const = default;
};

struct IUserProfile : public virtual ISystemObject {
    virtual void AttachObserver(IUserProfileEvents* observer) = 0;
    virtual void DetachObserver(IUserProfileEvents* observer) = 0;
    // A new view under a unique form of the name, taking over the source when one is given.
    virtual IView* CreateView(const QString& name, const ISDKView* source) = 0;
    // A path names a view whatever its place in the order; an index has to be looked up again
    // after a move or deletion. The pointer stays the profile's: callers must not delete it or
    // keep it past the view's removal.
    virtual IView* FindView(const QString& path) = 0;
    virtual IView* GetView(int index) = 0;
    // Also drops the view's steps from every sequence; a sequence left without steps goes too.
    virtual void DeleteView(const QString& path) = 0;
    virtual int GetViewCount() = 0;
    // afterPath empty: to the front. False for a self-move or an unknown path.
    virtual bool MoveView(const QString& path, const QString& afterPath) = 0;
    // Unlike CreateView this returns nothing, so a caller that wants the new sequence has to get
    // it through GetSequence or FindSequence.
    virtual void CreateSequence(const QString& name, const std::vector<SequenceItem>& items) = 0;
    virtual ISequence* GetSequence(int index) = 0;
    virtual ISequence* FindSequence(const QString& path) = 0;
    virtual void DeleteSequence(const QString& path) = 0;
    virtual int GetSequenceCount() = 0;
    virtual bool MoveSequence(const QString& path, const QString& afterPath) = 0;
    virtual IVideoInputSettings* FindVideoInputSettings(const CDeviceItem& camera) = 0;
    virtual IVideoInputSettings* GetVideoInputSettings(const CDeviceItem& camera, const QString& storedDevice,
                                                       bool upgrade) = 0;
    virtual void RevertVideoInputSettings() = 0;
    // The result is a reference, not a snapshot: a later change shows through it and may
    // invalidate iterators. Copy the list before a loop that adds folders.
    virtual const LocationList& GetCaptureLocations() = 0;
    virtual void AddCaptureLocation(const QString& folder) = 0;
    virtual void AddCaptureMonitorLocation(const QString& folder) = 0;
    virtual void SetCaptureMonitorLocations(const LocationList& folders) = 0;
    virtual const LocationList& GetCaptureMonitorLocations() = 0;
    virtual int GetLiveCaptureImageType() = 0;
    virtual void SetLiveCaptureImageType(int type) = 0;
    virtual int GetPlayCaptureImageType() = 0;
    virtual void SetPlayCaptureImageType(int type) = 0;
    virtual const LocationList& GetExportLocations() = 0;
    virtual void AddExportLocation(const QString& folder) = 0;
    virtual void AddExportMonitorLocation(const QString& folder) = 0;
    virtual void SetExportLocations(const LocationList& folders) = 0;
    virtual void SetExportMonitorLocations(const LocationList& folders) = 0;
    virtual const LocationList& GetExportMonitorLocations() = 0;
    virtual void SetLiveVolumeLevel(int level) = 0;
    virtual int GetLiveVolumeLevel() = 0;
    virtual void SetLiveVolumeMute(bool on) = 0;
    virtual bool GetLiveVolumeMute() = 0;
    virtual void SetLiveCameoDecoration(int decoration) = 0;
    virtual int GetLiveCameoDecoration() = 0;
    virtual void SetLiveMonitorMode(bool on) = 0;
    virtual bool GetLiveMonitorMode() = 0;
    virtual void SetLiveView(const ISDKView* source, const QString& suffix) = 0;
    virtual IView* FindLiveView(const QString& suffix) = 0;
    virtual void SetMonitorAppView(int number, const ISDKView* source) = 0;
    virtual IView* GetMonitorAppView(int number) = 0;
    virtual void SetPlayVolumeLevel(int level) = 0;
    virtual int GetPlayVolumeLevel() = 0;
    virtual void SetPlayVolumeMute(bool on) = 0;
    virtual bool GetPlayVolumeMute() = 0;
    virtual void SetPlayCameoDecoration(int decoration) = 0;
    virtual int GetPlayCameoDecoration() = 0;
    virtual void SetPlayMonitorMode(bool on) = 0;
    virtual bool GetPlayMonitorMode() = 0;
    virtual void SetAppWindow(int left, int top, int right, int bottom, int showCommand) = 0;
    virtual void GetAppWindow(int& left, int& top, int& right, int& bottom, int& showCommand) = 0;
    virtual void SetMaximizeOnAlarm(bool on) = 0;
    virtual bool GetMaximizeOnAlarm() = 0;
    virtual void SetBeepOnContactAlarm(bool on) = 0;
    virtual bool GetBeepOnContactAlarm() = 0;
    virtual void SetBeepOnMotionAlarm(bool on) = 0;
    virtual bool GetBeepOnMotionAlarm() = 0;
    virtual void SetBeepOnVideoLoss(bool on) = 0;
    virtual bool GetBeepOnVideoLoss() = 0;
    virtual void SetBeepOnSystemError(bool on) = 0;
    virtual bool GetBeepOnSystemError() = 0;
    virtual void SetShowDeviceTime(bool on) = 0;
    virtual bool GetShowDeviceTime() = 0;
    virtual void SetSequenceDwellTime(int seconds) = 0;
    virtual int GetSequenceDwellTime() = 0;
    virtual void SetInstantPlaybackTime(int seconds) = 0;
    virtual int GetInstantPlaybackTime() = 0;
    virtual void SetLiveDeviceTimeDecoration(bool on) = 0;
    virtual bool GetLiveDeviceTimeDecoration() = 0;
    virtual void SetPlayDeviceTimeDecoration(bool on) = 0;
    virtual bool GetPlayDeviceTimeDecoration() = 0;
    // The process-wide switch that shows times in the device's local time; not stored.
    virtual void SetDeviceTimeFlag(bool on) = 0;
    virtual QString GetSequenceItemExtra(const QString& target) = 0;
    virtual QString GetViewItemExtra(const ISDKView* view, const QString& device) = 0;
    virtual const PreferredStreamMap& GetPreferredStreams(bool playback) = 0;
    // Merges the entries into the live or playback streams.
    virtual void SetPreferredStreams(const PreferredStreamMap& streams, bool playback) = 0;
    virtual void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) = 0;
};

// The inline setters just assign their member: no range check, no event and no write to the store.
// After SetLiveVolumeLevel(50) the getter returns 50 at once, while the stored value waits for
// Save.
class CSystemUserProfile : public CSystemObject, public IUserProfile {
public:
    using CMruList = ::CMruList;

    // Loads the profile from the section named by the path (the user's id).
    CSystemUserProfile(IAttributeStore* store, const QString& path, bool upgrade);
    ~CSystemUserProfile() override;
    // Copying stays off because views and sequences have a single owner and observers are
    // registered with this very object. Deleting the copies also keeps the compiler from supplying
    // a move.
    CSystemUserProfile(const CSystemUserProfile&) = delete;
    CSystemUserProfile& operator=(const CSystemUserProfile&) = delete;

    void Save() override;

    // Attaching the same observer twice leaves one entry, so a single DetachObserver ends it, and
    // detaching one that is not in the set does nothing. The pointer is stored unchecked and must
    // not be null.
    void AttachObserver(IUserProfileEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(IUserProfileEvents* observer) override { m_observers.erase(observer); }
    IView* CreateView(const QString& name, const ISDKView* source) override;
    IView* FindView(const QString& path) override;
    IView* GetView(int index) override;
    void DeleteView(const QString& path) override;
    int GetViewCount() override { return static_cast<int>(m_views.size()); }
    bool MoveView(const QString& path, const QString& afterPath) override;
    void CreateSequence(const QString& name, const std::vector<SequenceItem>& items) override;
    ISequence* GetSequence(int index) override;
    ISequence* FindSequence(const QString& path) override;
    void DeleteSequence(const QString& path) override;
    int GetSequenceCount() override { return static_cast<int>(m_sequences.size()); }
    bool MoveSequence(const QString& path, const QString& afterPath) override;
    IVideoInputSettings* FindVideoInputSettings(const CDeviceItem& camera) override;
    IVideoInputSettings* GetVideoInputSettings(const CDeviceItem& camera, const QString& storedDevice,
                                               bool upgrade) override;
    void RevertVideoInputSettings() override;
    const LocationList& GetCaptureLocations() override { return m_captureLocations; }
    void AddCaptureLocation(const QString& folder) override { m_captureLocations.Add(folder); }
    void AddCaptureMonitorLocation(const QString& folder) override;
    void SetCaptureMonitorLocations(const LocationList& folders) override;
    const LocationList& GetCaptureMonitorLocations() override { return m_captureMonitorLocations; }
    int GetLiveCaptureImageType() override { return m_nLiveCaptureImageType; }
    void SetLiveCaptureImageType(int type) override { m_nLiveCaptureImageType = type; }
    int GetPlayCaptureImageType() override { return m_nPlayCaptureImageType; }
    void SetPlayCaptureImageType(int type) override { m_nPlayCaptureImageType = type; }
    const LocationList& GetExportLocations() override { return m_exportLocations; }
    void AddExportLocation(const QString& folder) override { m_exportLocations.Add(folder); }
    void AddExportMonitorLocation(const QString& folder) override;
    void SetExportLocations(const LocationList& folders) override;
    void SetExportMonitorLocations(const LocationList& folders) override;
    const LocationList& GetExportMonitorLocations() override { return m_exportMonitorLocations; }
    void SetLiveVolumeLevel(int level) override { m_live.volumeLevel = level; }
    int GetLiveVolumeLevel() override { return m_live.volumeLevel; }
    // Mute leaves the level alone: after SetLiveVolumeLevel(70), muting and unmuting, the level is
    // still 70.
    void SetLiveVolumeMute(bool on) override { m_live.mute = on; }
    bool GetLiveVolumeMute() override { return m_live.mute; }
    void SetLiveCameoDecoration(int decoration) override { m_live.decoration = decoration; }
    int GetLiveCameoDecoration() override { return m_live.decoration; }
    void SetLiveMonitorMode(bool on) override { m_live.monitorMode = on; }
    bool GetLiveMonitorMode() override { return m_live.monitorMode; }
    void SetLiveView(const ISDKView* source, const QString& suffix) override;
    IView* FindLiveView(const QString& suffix) override;
    void SetMonitorAppView(int number, const ISDKView* source) override;
    IView* GetMonitorAppView(int number) override;
    void SetPlayVolumeLevel(int level) override { m_play.volumeLevel = level; }
    int GetPlayVolumeLevel() override { return m_play.volumeLevel; }
    void SetPlayVolumeMute(bool on) override { m_play.mute = on; }
    bool GetPlayVolumeMute() override { return m_play.mute; }
    void SetPlayCameoDecoration(int decoration) override { m_play.decoration = decoration; }
    int GetPlayCameoDecoration() override { return m_play.decoration; }
    void SetPlayMonitorMode(bool on) override { m_play.monitorMode = on; }
    bool GetPlayMonitorMode() override { return m_play.monitorMode; }
    // The numbers are edges, not a width and height, and all five are plain ints, so the compiler
    // cannot catch a swapped pair or a width passed as the right edge.
    void SetAppWindow(int left, int top, int right, int bottom, int showCommand) override;
    void GetAppWindow(int& left, int& top, int& right, int& bottom, int& showCommand) override;
    void SetMaximizeOnAlarm(bool on) override { m_bMaximizeOnAlarm = on; }
    bool GetMaximizeOnAlarm() override { return m_bMaximizeOnAlarm; }
    void SetBeepOnContactAlarm(bool on) override { m_bBeepOnContactAlarm = on; }
    bool GetBeepOnContactAlarm() override { return m_bBeepOnContactAlarm; }
    void SetBeepOnMotionAlarm(bool on) override { m_bBeepOnMotionAlarm = on; }
    bool GetBeepOnMotionAlarm() override { return m_bBeepOnMotionAlarm; }
    void SetBeepOnVideoLoss(bool on) override { m_bBeepOnVideoLoss = on; }
    bool GetBeepOnVideoLoss() override { return m_bBeepOnVideoLoss; }
    void SetBeepOnSystemError(bool on) override { m_bBeepOnSystemError = on; }
    bool GetBeepOnSystemError() override { return m_bBeepOnSystemError; }
    // Not inline like the switches above: this one has an event, OnShowDeviceTimeChanged, so other
    // code should come through here and not assign m_bShowDeviceTime itself.
    void SetShowDeviceTime(bool on) override;
    bool GetShowDeviceTime() override { return m_bShowDeviceTime; }
    void SetSequenceDwellTime(int seconds) override { m_nSequenceDwellTime = seconds; }
    int GetSequenceDwellTime() override { return m_nSequenceDwellTime; }
    void SetInstantPlaybackTime(int seconds) override { m_nInstantPlaybackTime = seconds; }
    int GetInstantPlaybackTime() override { return m_nInstantPlaybackTime; }
    void SetLiveDeviceTimeDecoration(bool on) override { m_bLiveDeviceTimeDecoration = on; }
    bool GetLiveDeviceTimeDecoration() override { return m_bLiveDeviceTimeDecoration; }
    void SetPlayDeviceTimeDecoration(bool on) override { m_bPlayDeviceTimeDecoration = on; }
    bool GetPlayDeviceTimeDecoration() override { return m_bPlayDeviceTimeDecoration; }
    void SetDeviceTimeFlag(bool on) override;
    QString GetSequenceItemExtra(const QString& target) override;
    QString GetViewItemExtra(const ISDKView* view, const QString& device) override;
    const PreferredStreamMap& GetPreferredStreams(bool playback) override;
    // Because this merges, leaving a camera out of the argument does not clear it: with cameras 1
    // and 2 held, passing camera 3 alone leaves all three.
    void SetPreferredStreams(const PreferredStreamMap& streams, bool playback) override;
    void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) override;

    // The next free form of a name among the views and sequences: the name itself, else
    // "<name> (n)" with n one above the highest in use.
    QString UniqueName(const QString& base) const;

    // The live view's section for a suffix, and a monitor application's for its number.
    QString LiveViewPath(const QString& suffix) const;
    QString MonitorAppViewPath(int number) const;

private:
    // One struct serves live and playback, so the same LoadState and SaveState handle both. Level
    // 30, sound on and decoration 2 stand until something is loaded or set.
    struct WindowState {
        int volumeLevel = 30;
        bool mute = false;
        int decoration = 2;
        bool monitorMode = false;
    };
    using CameraKey = PreferredStreamKey;

    // The member initializers below have run before the constructor's body starts, so the defaults
    // are in place when this reads the store.
    void Load();
    // The prefix tells the two windows' values apart. Loading and saving must pair the same prefix
    // with the same struct, or live and playback settings would change places.
    void LoadState(const QString& prefix, WindowState& state);
    void SaveState(const QString& prefix, const WindowState& state);
    void LoadImageSettings(int count);
    QString DefaultCaptureFolder() const;

    // Plain pointers, not owned: an observer has to detach before it is destroyed, or the next
    // event would go to a dead object. The set has no fixed order, so observers must not rely on
    // who is told first.
    std::unordered_set<IUserProfileEvents*> m_observers;
    // Holding views by unique_ptr keeps their addresses while the vector grows or is reordered. If
    // the first of three views becomes the last, its index goes from 0 to 2, but a pointer to it
    // stays good until the view is erased.
    std::vector<std::unique_ptr<IView>> m_views;
    // Held apart from m_views, so these views do not show up in GetViewCount.
    std::vector<std::unique_ptr<IView>> m_liveViews;
    // Keyed by the application's number, so gaps cost nothing: numbers 1 and 7 take two entries.
    // Look up with find, since operator[] on a missing number would insert a null view.
    std::map<int, std::unique_ptr<IView>> m_monitorAppViews;
    // Steps name cameras and views by text, not by pointer, so nothing here dangles when a view
    // goes. The steps that name it still have to be taken out by its path.
    std::vector<std::unique_ptr<ISequence>> m_sequences;
    // Two cameras whose keys rank equal under PreferredStreamKeyLess share one settings object.
    // Adding other cameras does not move the object; erasing its entry destroys it and ends the
    // pointers to it.
    std::map<CameraKey, std::unique_ptr<CSystemUserVideoInputSettings>, PreferredStreamKeyLess> m_imageSettings;
    WindowState m_live;
    WindowState m_play;
    // Zero until loaded or set, which is an empty rectangle at the origin. Comparing with
    // AppWindowPlacement{} tells that state from a real placement.
    AppWindowPlacement m_appWindow;
    CMruList m_captureLocations;
    CMruList m_exportLocations;
    CMonitorLocationList m_captureMonitorLocations;
    CMonitorLocationList m_exportMonitorLocations;
    int m_nLiveCaptureImageType = 0;
    int m_nPlayCaptureImageType = 0;
    // This and the four beeps start switched on, while the device time switches start off.
    bool m_bMaximizeOnAlarm = true;
    bool m_bBeepOnContactAlarm = true;
    bool m_bBeepOnMotionAlarm = true;
    bool m_bBeepOnVideoLoss = true;
    bool m_bBeepOnSystemError = true;
    bool m_bShowDeviceTime = false;
    int m_nSequenceDwellTime = 5;
    int m_nInstantPlaybackTime = 30;
    bool m_bLiveDeviceTimeDecoration = false;
    bool m_bPlayDeviceTimeDecoration = false;
    // Two separate maps, so a camera can prefer one stream for live video and another for
    // playback.
    PreferredStreamMap m_livePreferredStreams;
    PreferredStreamMap m_playPreferredStreams;
    int m_nKpdCounter = 0;
    // Has no initializer, unlike the plain values above, so the constructor must set it before
    // anything reads it.
    bool m_bUpgrade;
};
