// The one object through which a player's tiles get their media streams and through which the
// player's play mode, speed and time reach the SDK's playback controller; it relays the SDK's
// playback-time events to the process-wide set of playback-time observers. UI thread only.
#pragma once

#include <map>
#include <memory>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "player/playmode.h"
#include "sdkaccess/dispatchsink.h"

namespace TNX {
struct IPlaybackController;
struct IDataStream;
struct IMediaSession;
} // namespace TNX
struct ISDKCameo;

// Observers of the playback time of every camera a playback controller plays.
struct IPlaybackEvents {
    virtual void OnPlaybackTime(const CameraId& /*camera*/, DATE /*time*/) {}

protected:
    ~IPlaybackEvents() = default;
};
// The process-wide set; not locked, UI thread only.
void AttachPlaybackObserver(IPlaybackEvents* observer);
void DetachPlaybackObserver(IPlaybackEvents* observer);

// What the controller looks up in the rest of the system to find a camera's streams.
struct IPlaybackSources {
    // A camera or track has a media database.
    virtual bool HasMediaDatabase(const CameraId& camera) = 0;
    // Its media database's session of the camera on controller, with one reference; or null.
    virtual TNX::IMediaSession* GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller) = 0;
    // The SDK's video input of a live camera with a reference for the caller, or null.
    virtual IUnknown* GetVideoInput(const CameraId& camera) = 0;
    // The SDK's audio input of a live audio source with a reference for the caller, or null.
    virtual IUnknown* GetAudioInput(const CameraId& camera) = 0;
    // The type code of the camera's device in the system model, or -1 when it is not known.
    virtual int GetDeviceTypeCode(const CameraId& camera) = 0;
    // The last media session of a tile's camera is going: the recorder that serves it lets go.
    virtual void ReleaseCamera(const CameraId& /*camera*/) {}

protected:
    ~IPlaybackSources() = default;
};
// The facade and the system model.
IPlaybackSources* GetSystemPlaybackSources();

// The display controller as far as stepping needs it.
struct IPlaybackOwner {
    // The active tile, or null.
    virtual ISDKCameo* GetActivePlaybackCameo() = 0;

protected:
    ~IPlaybackOwner() = default;
};

class CPlaybackControllerEventHandler : private IDispatchEventHandler {
public:
    explicit CPlaybackControllerEventHandler(const CameraId& camera);
    ~CPlaybackControllerEventHandler();
    HRESULT Connect(TNX::IMediaSession* session);
    void Disconnect();
    const CameraId& GetCameraId() const { return m_camera; }
    void SetCameraId(const CameraId& camera) { m_camera = camera; }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    CameraId m_camera;
    CDispatchSink m_sink;
};

class CTNXPlaybackController : public CObjectTracker {
public:
    // sources: null for the facade and model (not owned otherwise).
    CTNXPlaybackController(IPlaybackOwner* owner, int sourceMode, IPlaybackSources* sources = nullptr);
    ~CTNXPlaybackController() override;
    CTNXPlaybackController(const CTNXPlaybackController&) = delete;
    CTNXPlaybackController& operator=(const CTNXPlaybackController&) = delete;

    void SetAVSourceMode(int mode) { m_sourceMode = mode; }
    int GetAVSourceMode() const { return m_sourceMode; }
    // Returns the video media session (borrowed from the table) in playback mode, else null.
    TNX::IMediaSession* GetStreams(ISDKCameo* cameo, const CameraId& video, const CameraId& audio,
                                   TNX::IDataStream** ppVideoStream, TNX::IDataStream** ppAudioStream);
    void GetLiveStreams(const CameraId& video, const CameraId& audio, TNX::IDataStream** ppVideoStream,
                        TNX::IDataStream** ppAudioStream);
    HRESULT CreateGetStream(IUnknown* pUnkVideoInput, TNX::IDataStream** ppVideoStream);
    TNX::IMediaSession* GetPlaybackStreams(ISDKCameo* cameo, const CameraId& video, const CameraId& audio,
                                           TNX::IDataStream** ppVideoStream, TNX::IDataStream** ppAudioStream);

    void SetPlayMode(int mode);
    void SetPlaybackSpeed(int speed);
    int GetPlaybackMode() const { return m_nPlayMode; }
    int GetPlaybackSpeed() const { return m_nPlaySpeed; }
    int GetPlaybackModeRate() const { return m_nModeRate; }
    void SetPlaybackModeRate(int rate) { m_nModeRate = rate; }
    // 0 when the SDK cannot tell.
    DATE GetPlaybackTime();
    void SetPlaybackTime(DATE time);
    // The recorded-range guard of a player's timer: time (as read by the player) before first
    // stops reverse play and seeks to first, after last stops forward play and seeks to last.
    // An unknown time (0) is left alone: it is no position at all, and seeking on it would hold
    // the player at the start while the SDK cannot yet tell where it is.
    void KeepInRange(DATE time, DATE first, DATE last);
    float GetMultiplier(int speed) const;
    // Counted; the caller releases it.
    TNX::IPlaybackController* GetPlaybackController();
    bool GetEnableKeyFrameModeOnly() const { return m_bCurrentKeyFrameModeOnly; }
    void SetEnableKeyFrameModeOnly(bool on) { m_bCurrentKeyFrameModeOnly = on; }
    void CleanMediaSessions();
    void CleanMediaSession(ISDKCameo* cameo, IUnknown* stream);
    void SetEventStreamTranscoded(ISDKCameo* cameo, IUnknown* stream);
    TNX::IDataStream* GetSteppingDataStream();

    // Stands for the system model's live-timing option: false at start.
    static void SetLiveTimingEnabled(bool on);
    static bool IsLiveTimingEnabled();

    // What the table holds (tests and the display controller's bookkeeping).
    std::size_t GetStreamEntryCount() const { return m_streams.size(); }

private:
    struct Entry {
        bool isVideo = false;
        CameraId camera;
        CComPtr<TNX::IMediaSession> session;
        std::unique_ptr<CPlaybackControllerEventHandler> handler;
    };
    using Key = std::pair<ISDKCameo*, TNX::IDataStream*>;

    void Enter(ISDKCameo* cameo, TNX::IDataStream* stream, bool isVideo, const CameraId& camera,
               TNX::IMediaSession* session, std::unique_ptr<CPlaybackControllerEventHandler> handler);
    void TuneLiveTiming(TNX::IDataStream* stream);
    TNX::IMediaSession* SessionOf(const CameraId& camera);

    IPlaybackOwner* m_owner;
    IPlaybackSources* m_sources;
    int m_sourceMode;
    CComPtr<TNX::IPlaybackController> m_pIPlaybackController;
    int m_nPlaySpeed = 1;
    int m_nPlayMode = PlayModeNone;
    int m_nModeRate = 1;
    bool m_bCurrentKeyFrameModeOnly = false;
    std::map<Key, Entry> m_streams;
};
