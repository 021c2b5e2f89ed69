// Playback: the playback controller (one clock and transport for the sessions attached to it),
// its media sessions (one per played track, serving the track's video and audio streams) and
// the audio receiver that mixes audio streams to the speakers.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct ITime64;
struct IDataStream;
struct IMediaSession;
struct IMediaSessions;

struct IPlaybackController : IDispatch {
    struct Dispid {
        static constexpr DISPID Play = 1;
        static constexpr DISPID Seek = 2;
        static constexpr DISPID Step = 3;
        static constexpr DISPID GetCurrentDisplayTime = 4;
        static constexpr DISPID MediaSessions = 5;
    };
    // rate in percent of real time, signed: 100 plays forward, -400 back at four times, 0 pauses.
    virtual HRESULT Play(LONG rate) = 0;
    virtual HRESULT Seek(ITime64* pTime) = 0;
    // One frame forward (+1) or back (-1); with a null stream the controller picks the stream.
    virtual HRESULT Step(IDataStream* pStream, LONG frames) = 0;
    // The time of the frame on display.
    virtual HRESULT GetCurrentDisplayTime(ITime64** ppTime) = 0;
    virtual HRESULT get_MediaSessions(IMediaSessions** ppSessions) = 0;

protected:
    ~IPlaybackController() = default;
};

// PlaybackTime(IUnknown* pTime)   (answers ITime64: the time of the frame on display)
// PlaybackSpeed(LONG rate)        (the Play rate; negative is reverse)
// Sourced by the playback controller and by each media session attached to it (for its
// controller's events); fired on the thread that created the controller.
struct _IPlaybackControllerEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID PlaybackTime = 1;
        static constexpr DISPID PlaybackSpeed = 2;
    };

protected:
    ~_IPlaybackControllerEvents() = default;
};

// The sessions attached to a controller; removing a session stops its output. A plug-in adds
// its sessions through the collection's ICollectionEditor.
struct IMediaSessions : IDispatch {
    struct Dispid {
        static constexpr DISPID Item = DISPID_VALUE;
        static constexpr DISPID Count = 1;
        static constexpr DISPID Remove = 2;
    };
    virtual HRESULT get_Count(LONG* pCount) = 0;
    // index counts from 1.
    virtual HRESULT get_Item(LONG index, IMediaSession** ppSession) = 0;
    virtual HRESULT Remove(IMediaSession* pSession) = 0;

protected:
    ~IMediaSessions() = default;
};

// Dual. A track without video (audio) gives a null stream with S_OK.
struct IMediaSession : IDispatch {
    struct Dispid {
        static constexpr DISPID SessionID = 0;
        static constexpr DISPID GetVideoStream = 3;
        static constexpr DISPID GetAudioStream = 4;
        static constexpr DISPID SourceURL = 6;
        static constexpr DISPID SinkURL = 7;
    };
    virtual HRESULT get_SessionID(BSTR* pValue) = 0;
    virtual HRESULT GetVideoStream(IDataStream** ppVideoStream) = 0;
    virtual HRESULT GetAudioStream(IDataStream** ppAudioStream) = 0;
    virtual HRESULT get_SourceURL(BSTR* pValue) = 0;
    virtual HRESULT get_SinkURL(BSTR* pValue) = 0;

protected:
    ~IMediaSession() = default;
};

// On a live media session: the number of the input it comes from.
struct IMediaSessionSource : IDispatch {
    struct Dispid {
        static constexpr DISPID SourceID = 1;
    };
    virtual HRESULT get_SourceID(LONG* pValue) = 0;

protected:
    ~IMediaSessionSource() = default;
};

// Mixes the added audio streams at their own volumes (IDataStream::put_Volume).
struct IAudioReceiver : IDispatch {
    struct Dispid {
        static constexpr DISPID AddStream = 1;
        static constexpr DISPID RemoveStream = 2;
    };
    // A refused stream leaves nothing behind.
    virtual HRESULT AddStream(IDataStream* pStream) = 0;
    // E_INVALIDARG for a stream that was not added.
    virtual HRESULT RemoveStream(IDataStream* pStream) = 0;

protected:
    ~IAudioReceiver() = default;
};

} // namespace TNX

#define TNX_PLAYBACK_INTERFACES(X)                                               \
    X(TNX::IPlaybackController, "{C42DDD77-CFC7-473A-8D17-F054EA6930DB}")        \
    X(TNX::_IPlaybackControllerEvents, "{D6490969-05FA-46E4-ABC7-3BC6E6530BD0}") \
    X(TNX::IMediaSessions, "{7D6271E8-7B07-4D94-A9F9-21A3E2E8F191}")             \
    X(TNX::IMediaSession, "{FDF4E297-A599-4A87-9FB6-2AE19FF7ADD6}")              \
    X(TNX::IMediaSessionSource, "{31F3FB14-4F80-436B-ABCD-A7FCCEE6F18A}")        \
    X(TNX::IAudioReceiver, "{5E490F0B-A7D4-4D6F-BFD9-195B3E77918B}")
TNX_DEFINE_IDS(TNX_PLAYBACK_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kPlaybackControllerEventTypes{
    vt::uuidof<_IPlaybackControllerEvents>(),
    {
        {_IPlaybackControllerEvents::Dispid::PlaybackTime, {VT_UNKNOWN}},
        {_IPlaybackControllerEvents::Dispid::PlaybackSpeed, {VT_I4}},
    }};
} // namespace TNX
