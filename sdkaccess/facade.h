// The facade through which the program finds the connected device, the media database of a URL
// or camera, and its long-lived services, and the application object that relays moves of the
// main window. User-interface thread only.
//
// The services of subsystems built elsewhere (players, timelines, the audio player, the
// recorder, sequencers, the commentator, the monitor-wall player, the export-folder watcher,
// the media-database managers, the VCA manager) come from an IFacadeServices that their own
// code installs; until then each answers null.
#pragma once

#include <map>
#include <set>

#include <QString>

#include "common/objecttracker.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wintypes.h"
#include "sdkaccess/filemanager.h"
#include "sdkaccess/recording.h"
#include "sdkaccess/vcaapi.h"

class CameraId;
class CDeviceItem;
struct ISDKDeviceProxy;
struct ISDKVideoInput;
struct ISDKMediaDatabase;
struct ISDKView;
struct ISDKPlayerEvents;
struct ISDKCameoInfo;
struct ISDKVideoOutput;
struct ISequence;

// What the facade does with a player window it made.
struct ISDKPlayer {
    virtual ~ISDKPlayer() = default;
    virtual void SetDropTarget(bool on) = 0;
    virtual void AttachObserver(ISDKPlayerEvents* observer) = 0;
    virtual void DetachObserver(ISDKPlayerEvents* observer) = 0;
    // True when a tile shows the camera.
    virtual bool IsCameraShown(const CameraId& camera) const = 0;
    // Tiles whose camera has the old device string get the new one.
    virtual void ReplaceDevice(const QString& oldDevice, const QString& newDevice) = 0;
    // Destroys the window and the object.
    virtual void Destroy() = 0;

    // What the VCA manager reads; the defaults suit a player without tiles.
    // The index the facade's CreatePlayer gave (0 to 3).
    virtual int GetPlayerIndex() const { return 0; }
    // Not owned; null when the player shows no view.
    virtual ISDKView* GetCurrentView() { return nullptr; }
    // Tiles count from 1; null when there is no such tile.
    virtual ISDKCameoInfo* GetCameo(UINT /*tile*/) { return nullptr; }
    virtual ISDKCameoInfo* GetActiveCameo() { return nullptr; }
    // DATE.
    virtual double GetPlaybackTime() { return 0; }
    virtual bool IsVcaOverlayAllowed() const { return false; }
};

struct ISDKTimeline {
    virtual ~ISDKTimeline() = default;
    // Destroys the window and the object.
    virtual void Destroy() = 0;
};

struct ISDKAudioPlayer;
struct ISDKAudioPlayerEvents {
    virtual ~ISDKAudioPlayerEvents() = default;
    virtual void OnAudioStreamChanged(ISDKAudioPlayer* /*player*/) {}
    virtual void OnVolumeChanged(ISDKAudioPlayer* /*player*/, int /*volume*/) {}
    virtual void OnMuteChanged(ISDKAudioPlayer* /*player*/, bool /*mute*/) {}
};

// The process's audio: every tile's audio stream is registered, only the active one is heard.
struct ISDKAudioPlayer {
    virtual ~ISDKAudioPlayer() = default;
    virtual void AttachObserver(ISDKAudioPlayerEvents* /*observer*/) {}
    virtual void DetachObserver(ISDKAudioPlayerEvents* /*observer*/) {}
    virtual void SetActiveAudioStream(IUnknown* /*stream*/) {}
    virtual void AddAudioStream(IUnknown* /*stream*/) {}
    virtual void RemoveAudioStream(IUnknown* /*stream*/) {}
    virtual void ClearAudioStreams() {}
    virtual void SetVolume(int /*level*/) {}
    virtual void SetMute(bool /*mute*/) {}
    // The outside audio receiver exists.
    virtual bool HasReceiver() const = 0;
    virtual int GetVolume() const { return 50; }
    virtual bool GetMute() const { return false; }
};

// The one recorder: export jobs and manual recordings. It follows the export-folder watcher.
struct IRecorder : IFileManagerEvents {
    virtual ~IRecorder() = default;
    virtual void AttachObserver(IRecorderEvents* observer) = 0;
    virtual void DetachObserver(IRecorderEvents* observer) = 0;
    virtual void StopAll() = 0;
    virtual bool CheckRecordingRoom() = 0;
    virtual bool IsQuotaExhausted() = 0;
    virtual bool IsManualRecordingLimitReached() = 0;
    // Out receives a reference for the caller.
    virtual bool StartManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) = 0;
    // Out receives a reference for the caller.
    virtual bool FindManualRecording(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter** out) = 0;
    // start and end in UTC; format EXPORT_FORMAT_*; out receives a reference for the caller,
    // who then starts the writer and releases it.
    virtual bool AddExportJob(const std::vector<CameraPair>& cameras, const DATE* start, const DATE* end, QString path,
                              int format, ISDKMediaFileWriter** out) = 0;
};

// Sequencers: a list of views shown one after another on a player or a monitor-wall output,
// each for the current profile's dwell time. The caller owns a sequencer and deletes it.
struct ISDKSequencerEvents {
    virtual ~ISDKSequencerEvents() = default;
    virtual void SequenceListChanged(int /*count*/) {}
    virtual void SequenceModeChange(ISDKPlayer* /*player*/, bool /*running*/) {}
    // position: the shown camera's rank among the view's cameras, -1 for a whole view.
    virtual void SequenceAdvanced(ISDKPlayer* /*player*/, ISDKView* /*view*/, int /*position*/) {}
};

struct ISDKSequencer {
    virtual ~ISDKSequencer() = default;
    // A second attach of the same observer keeps one entry.
    virtual void AttachObserver(ISDKSequencerEvents* observer) = 0;
    virtual void DetachObserver(ISDKSequencerEvents* observer) = 0;
    // Not owned.
    virtual void SetPlayer(ISDKPlayer* player) = 0;
    virtual void StartSequence() = 0;
    virtual void StopSequence() = 0;
    virtual bool IsSequenceRunning() const = 0;
    // Appends a copy of the view; object: what the entry stands for, held with a reference (may
    // be null).
    virtual void AddViewToSequenceList(ISDKView* view, IUnknown* object) = 0;
    virtual void AddCameraToSequenceList(const CameraId& camera, IUnknown* object) = 0;
    // Appends the steps of the current profile's stored sequence of that name.
    virtual void LoadSequence(const QString& name) = 0;
    virtual void ClearSequenceList() = 0;
    virtual bool IsSequenceAvailable() const = 0;
};

struct ISDKMonitorWallSequencerEvents {
    virtual ~ISDKMonitorWallSequencerEvents() = default;
    virtual void SequenceListChanged(int /*count*/) {}
    virtual void SequenceModeChange(ISDKVideoOutput* /*output*/, bool /*running*/) {}
    virtual void SequenceAdvanced(ISDKVideoOutput* /*output*/, ISDKView* /*view*/, int /*position*/) {}
};

struct ISDKMonitorWallSequencer {
    virtual ~ISDKMonitorWallSequencer() = default;
    virtual void AttachObserver(ISDKMonitorWallSequencerEvents* observer) = 0;
    virtual void DetachObserver(ISDKMonitorWallSequencerEvents* observer) = 0;
    // Not owned.
    virtual void SetVideoOutput(ISDKVideoOutput* output) = 0;
    virtual void StartSequence() = 0;
    virtual void StopSequence() = 0;
    virtual bool IsSequenceRunning() const = 0;
    virtual void AddViewToSequenceList(ISDKView* view, IUnknown* object) = 0;
    virtual void AddCameraToSequenceList(const CameraId& camera, IUnknown* object) = 0;
    // Appends the steps of the stored sequence.
    virtual void LoadSequence(ISequence* sequence) = 0;
    virtual void ClearSequenceList() = 0;
    virtual bool IsSequenceAvailable() const = 0;
};

// Where a child window goes.
struct WindowPlacement {
    RECT rect{};
    HWND parent = nullptr;
    UINT controlId = 0;
};

struct PlayerColours {
    COLORREF colours[4] = {0, 0, 0, 0};
    COLORREF fifth = 0;
};

// The media-database managers' part the facade and the media-file manager use.
struct IMediaDatabaseManager {
    virtual ~IMediaDatabaseManager() = default;
    // The database is about to go (or changed): the manager drops what it holds of it.
    virtual void FireDatabasesChanged(ISDKMediaDatabase* database) = 0;
    virtual void StartUpdates() = 0;
    virtual void StopUpdates() = 0;
};

// Receives the newest status text of one channel; called with the commentator's lock held, on
// the thread that runs the delivery (a producer's or the commentator's worker).
struct ICommentListener {
    virtual void OnComment(const QString& text) = 0;

protected:
    ~ICommentListener() = default;
};

// Short status texts by channel: the newest text of a channel reaches the channel's listener,
// older waiting ones are dropped. Producers call from any thread.
struct ICommentator {
    virtual ~ICommentator() = default;
    virtual void Start() = 0;
    // Waits for the worker to end.
    virtual void Stop() = 0;
    // Texts per second, 1 to 1000; other rates are refused and change nothing.
    virtual bool SetRate(int rate) = 0;
    virtual int GetRate() const = 0;
    // flush: deliver now even when texts of the channel are waiting.
    virtual void AddComment(int key, const QString& text, bool flush) = 0;
    virtual void AddBlankToAll() = 0;
    virtual void AddBlank(int key) = 0;
    // Not owned; replaces the channel's earlier listener.
    virtual void SetListener(int key, ICommentListener* listener) = 0;
    // Removes the listener from the lowest channel it is registered for.
    virtual void RemoveListener(ICommentListener* listener) = 0;
};

// Makers of the services other subsystems build, each a new object or null when it cannot be
// made. Windows are made visible children under the placement, with the window names "Player",
// "MonitorWallPlayer", "TNXTimelineWnd" (kind 0) and "Instant Playback Timeline" (kind 1, also
// a tab stop). The facade owns what it keeps; sequencers go to the caller; players and
// timelines are windows their parents destroy.
struct IFacadeServices {
    virtual ~IFacadeServices() = default;
    virtual IMediaDatabaseManager* CreateMediaDatabaseManager(int kind) = 0;
    virtual IFileManager* CreateFileManager() = 0;
    virtual ICommentator* CreateCommentator() = 0;
    virtual ISDKPlayer* CreatePlayer(const WindowPlacement&, const PlayerColours&, int, int) { return nullptr; }
    virtual ISDKPlayer* CreateMonitorWallPlayer(const WindowPlacement&, const PlayerColours&, int, int)
    {
        return nullptr;
    }
    virtual ISDKTimeline* CreateTimeline(const WindowPlacement&, int, ISDKPlayer*) { return nullptr; }
    virtual ISDKAudioPlayer* CreateAudioPlayer() { return nullptr; }
    virtual IRecorder* CreateRecorder() { return nullptr; }
    virtual ISDKSequencer* CreateSequencer() { return nullptr; }
    virtual ISDKMonitorWallSequencer* CreateMonitorWallSequencer() { return nullptr; }
    virtual IVcaManager* CreateVcaManager() { return nullptr; }
};

struct ISDKFacade {
    virtual ~ISDKFacade() = default;
    virtual ISDKDeviceProxy* GetCameraDevice(const CDeviceItem& item) = 0;
    virtual ISDKDeviceProxy* GetDevice(const QString& url) = 0;
    virtual ISDKMediaDatabase* GetCameraMediaDatabase(const CameraId& camera) = 0;
    virtual ISDKMediaDatabase* GetMediaDatabase(const QString& url) = 0;
    // The video input a camera shows: type 1 by its number on the device, type 4 by the input
    // that recorded the track; null otherwise.
    virtual ISDKVideoInput* FindCamera(const CameraId& /*camera*/) { return nullptr; }
    // Kind 1 or 2, made on first request; null for other kinds or without a maker.
    virtual IMediaDatabaseManager* GetMediaDatabaseManager(int kind) = 0;
    virtual IFileManager* GetFileManager() = 0;
    virtual ICommentator* GetCommentator() = 0;
    virtual void StartMediaDatabaseUpdates() = 0;
    virtual void StopMediaDatabaseUpdates() = 0;
    // Tells both media-database managers, where they exist, that the database changes or goes.
    virtual void FireDatabasesChanged(ISDKMediaDatabase* database) = 0;

    // Index 4 makes a player that is not kept (its maker sees index 0); 0 to 3 are kept,
    // replacing an earlier player of the index without destroying it; index 2 takes no drops.
    virtual ISDKPlayer* CreatePlayer(const WindowPlacement& where, int index, const PlayerColours& colours,
                                     int value) = 0;
    virtual ISDKPlayer* GetPlayer(int index) = 0;
    virtual void DestroyPlayer(int index) = 0;
    virtual void AttachPlayerObserver(ISDKPlayerEvents* observer) = 0;
    virtual void DetachPlayerObserver(ISDKPlayerEvents* observer) = 0;
    virtual ISDKPlayer* CreateMonitorWallPlayer(const WindowPlacement& where, const PlayerColours& colours, int value,
                                                int wallValue) = 0;
    // Kind 0 the timeline, 1 the instant-playback timeline; other kinds make nothing.
    virtual ISDKTimeline* CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player) = 0;
    virtual ISDKTimeline* GetTimeline(int kind) = 0;
    virtual void DestroyTimeline(int kind) = 0;
    virtual bool IsCameraShown(const CameraId& camera) = 0;
    // A new view the caller owns.
    virtual ISDKView* CreateCameraView(int layout) = 0;
    // Null while the outside audio receiver is missing; the object stays made.
    virtual ISDKAudioPlayer* GetAudioPlayer() = 0;
    virtual void CreateRecorder() = 0;
    virtual void DestroyRecorder() = 0;
    virtual IRecorder* GetRecorder() = 0;
    virtual ISDKSequencer* CreateSequencer() = 0;
    virtual ISDKMonitorWallSequencer* CreateMonitorWallSequencer() = 0;
    virtual IVcaManager* GetVcaManager() = 0;
    virtual void DestroyVcaManager() = 0;
    virtual void ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice) = 0;
};

class CTNXFacade : public CObjectTracker, public ISDKFacade {
public:
    explicit CTNXFacade(IFacadeServices* services = nullptr);
    // Deletes, in this order: the audio player, the media-database managers 1 and 2, the
    // media-file manager, the device connector, the export-folder watcher, the recorder, the
    // commentator and the VCA manager.
    ~CTNXFacade() override;

    ISDKDeviceProxy* GetCameraDevice(const CDeviceItem& item) override;
    ISDKDeviceProxy* GetDevice(const QString& url) override;
    ISDKVideoInput* FindCamera(const CameraId& camera) override;
    ISDKMediaDatabase* GetCameraMediaDatabase(const CameraId& camera) override;
    ISDKMediaDatabase* GetMediaDatabase(const QString& url) override;
    IMediaDatabaseManager* GetMediaDatabaseManager(int kind) override;
    IFileManager* GetFileManager() override;
    ICommentator* GetCommentator() override;
    void StartMediaDatabaseUpdates() override;
    void StopMediaDatabaseUpdates() override;
    void FireDatabasesChanged(ISDKMediaDatabase* database) override;
    ISDKPlayer* CreatePlayer(const WindowPlacement& where, int index, const PlayerColours& colours, int value) override;
    ISDKPlayer* GetPlayer(int index) override;
    void DestroyPlayer(int index) override;
    void AttachPlayerObserver(ISDKPlayerEvents* observer) override;
    void DetachPlayerObserver(ISDKPlayerEvents* observer) override;
    ISDKPlayer* CreateMonitorWallPlayer(const WindowPlacement& where, const PlayerColours& colours, int value,
                                        int wallValue) override;
    ISDKTimeline* CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player) override;
    ISDKTimeline* GetTimeline(int kind) override;
    void DestroyTimeline(int kind) override;
    bool IsCameraShown(const CameraId& camera) override;
    ISDKView* CreateCameraView(int layout) override;
    ISDKAudioPlayer* GetAudioPlayer() override;
    void CreateRecorder() override;
    void DestroyRecorder() override;
    IRecorder* GetRecorder() override { return m_recorder; }
    ISDKSequencer* CreateSequencer() override;
    ISDKMonitorWallSequencer* CreateMonitorWallSequencer() override;
    IVcaManager* GetVcaManager() override;
    void DestroyVcaManager() override;
    void ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice) override;

private:
    IFacadeServices* m_services;
    std::map<int, ISDKPlayer*> m_players;
    ISDKTimeline* m_timelines[2] = {nullptr, nullptr};
    ISDKAudioPlayer* m_audioPlayer = nullptr;
    IRecorder* m_recorder = nullptr;
    IVcaManager* m_vcaManager = nullptr;
    IMediaDatabaseManager* m_managers[2] = {nullptr, nullptr};
    IFileManager* m_fileManager = nullptr;
    ICommentator* m_commentator = nullptr;
};

// Installs the makers of other subsystems' services (not owned); before the facade is made.
void SetFacadeServices(IFacadeServices* services);
// The singleton, made on first use. Find does not make it.
ISDKFacade* GetFacade();
ISDKFacade* FindFacade();
void DeleteFacade();

struct ISDKAppl {
    struct IEvents {
        virtual void OnAppWindowMoved(int dx, int dy) = 0;

    protected:
        ~IEvents() = default;
    };
    virtual ~ISDKAppl() = default;
    virtual void AddListener(IEvents* listener) = 0;
    virtual void RemoveListener(IEvents* listener) = 0;
    // Hands every listener the distance from the last position, then keeps the new one.
    virtual void OnAppWindowMoved(int x, int y) = 0;
};

class CAppl : public CObjectTracker, public ISDKAppl {
public:
    void AddListener(IEvents* listener) override { m_listeners.insert(listener); }
    void RemoveListener(IEvents* listener) override { m_listeners.erase(listener); }
    void OnAppWindowMoved(int x, int y) override;

private:
    std::set<IEvents*> m_listeners;
    int m_lastX = 0;
    int m_lastY = 0;
};

ISDKAppl* GetAppl();
void DeleteAppl();
