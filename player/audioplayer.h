// The process's audio player: every tile that receives an audio stream registers it here, and
// all registered streams go to the SDK's audio receiver, but only the active one is heard (the
// others play at volume 0). It keeps the user's volume and mute and tells observers of changes.
// UI thread only.
#pragma once

#include <set>
#include <unordered_set>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/facade.h"
#include "tarnix/playback.h"

class CTNXAudioPlayer : public CObjectTracker, public ISDKAudioPlayer {
public:
    // Probes for an audio output and creates the SDK's receiver; unavailable without either.
    CTNXAudioPlayer();
    // Plays through the given receiver (null: unavailable).
    explicit CTNXAudioPlayer(TNX::IAudioReceiver* receiver);
    ~CTNXAudioPlayer() override;
    CTNXAudioPlayer(const CTNXAudioPlayer&) = delete;
    CTNXAudioPlayer& operator=(const CTNXAudioPlayer&) = delete;

    void AttachObserver(ISDKAudioPlayerEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(ISDKAudioPlayerEvents* observer) override { m_observers.erase(observer); }
    void SetActiveAudioStream(IUnknown* stream) override;
    void AddAudioStream(IUnknown* stream) override;
    void RemoveAudioStream(IUnknown* stream) override;
    void ClearAudioStreams() override;
    void SetVolume(int level) override;
    void SetMute(bool mute) override;
    bool HasReceiver() const override { return IsAvailable(); }
    bool IsAvailable() const { return m_pIAudioReceiver != nullptr; }
    int GetVolume() const override { return m_nVolume; }
    bool GetMute() const override { return m_bMute; }

    IUnknown* GetActiveAudioStream() const { return m_pIActiveAudioStream; }
    bool IsRegistered(IUnknown* stream) const { return m_streams.count(stream) != 0; }

private:
    void ApplyVolume(int level, bool force);
    // The receiver's operations take the stream as its IDataStream.
    HRESULT CallReceiver(IUnknown* stream, bool add);
    void RemoveFromReceiver(IUnknown* stream);

    std::unordered_set<ISDKAudioPlayerEvents*> m_observers;
    CComPtr<TNX::IAudioReceiver> m_pIAudioReceiver;
    std::set<IUnknown*> m_streams; // one reference each
    CComPtr<IUnknown> m_pIActiveAudioStream;
    bool m_bMute = false;
    int m_nVolume = 50;
};
