// Where the playback engine delivers what it presents: the video control of a tile implements
// IFrameConsumer; HeadlessConsumer keeps what it is given for tests and benchmarks.
//
// Calls come from the controller's engine thread. A frame is valid for the call only; a consumer
// that keeps it takes its own reference (av_frame_ref / av_frame_clone), which shares the picture
// without copying it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/unknwn.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace TNX {

struct IBuffer;
struct IDataStream;

class IFrameConsumer {
public:
    // A picture that is now on display; time is its device time (UTC DATE).
    virtual void OnVideoFrame(const AVFrame* frame, DATE time) = 0;
    // Decoded audio due now (forward play at normal speed only).
    virtual void OnAudioFrame(const AVFrame* /*frame*/, DATE /*time*/) {}
    // The media information that goes with the pictures from time on (the saved MediaItemInfo).
    virtual void OnMediaInformation(IBuffer* /*payload*/, DATE /*time*/) {}
    // The VCA metadata recorded for the pictures from time on: RTP packets of payload type 98,
    // each after its length (little-endian u32).
    virtual void OnMetadata(IBuffer* /*payload*/, DATE /*time*/) {}

protected:
    ~IFrameConsumer() = default;
};

// The engine side of a playback controller (answered by the PlaybackController object).
struct IPlaybackEngine : IUnknown {
    // Frames of the stream (an IDataStream handed out by a session of this controller) go to
    // consumer from now on; the consumer must stay valid until DetachConsumer returns. Attaching
    // again replaces the consumer. E_INVALIDARG for a null stream.
    virtual HRESULT AttachConsumer(IDataStream* pStream, IFrameConsumer* consumer) = 0;
    // When this returns, the consumer is not called any more for the stream.
    virtual HRESULT DetachConsumer(IDataStream* pStream) = 0;
    // Counters since creation: pictures presented, pictures decoded but dropped as late,
    // and whether the engine plays key frames only now.
    virtual HRESULT GetStatistics(std::uint64_t* pPresented, std::uint64_t* pDropped, bool* pKeyOnly) = 0;
    // Every picture as soon as it is decoded, without the clock (benchmarks, frame-exact checks).
    virtual HRESULT SetUnpaced(bool unpaced) = 0;
    // Waits until the engine has handled every call so far and has no paused picture left to
    // decode; S_FALSE when timeoutMs passed first.
    virtual HRESULT WaitIdle(LONG timeoutMs) = 0;

protected:
    ~IPlaybackEngine() = default;
};

// Frame digests as ffmpeg's framemd5 muxer prints them for raw video: MD5 over the picture's
// planes, row by row without padding.
std::string FrameMd5(const AVFrame* frame);

// Records every presented picture's time and digest (and optionally keeps the frames).
class HeadlessConsumer : public IFrameConsumer {
public:
    struct Shown {
        DATE time;
        std::string md5;
        std::int64_t pts;
    };
    explicit HeadlessConsumer(bool digests = true) : m_digests(digests) {}

    void OnVideoFrame(const AVFrame* frame, DATE time) override;
    void OnAudioFrame(const AVFrame* frame, DATE time) override;

    std::vector<Shown> Frames() const;
    std::size_t FrameCount() const;
    std::int64_t AudioSamples() const;
    // Waits until at least n pictures were shown or timeoutMs passed; true when they were.
    bool WaitForFrames(std::size_t n, int timeoutMs) const;
    void Clear();

private:
    const bool m_digests;
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::vector<Shown> m_frames;
    std::int64_t m_audioSamples = 0;
};

} // namespace TNX

VT_DEFINE_IID(TNX::IPlaybackEngine, "{3B8E9C41-6A2F-4D17-9E58-1C0B7A4D2F63}");
