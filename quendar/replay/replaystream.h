// One replay stream of a track (media, media information or ZLM metadata): positioned by
// MoveTo at the playback time, it reads the track forward or backward with a reader of its
// own, has the samples converted into stream items, frames the track and its interruptions
// with gap pairs and hands the items out in batches. The video stream also reads text up to
// six seconds ahead into the track's text handler.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/replay/converter.h"
#include "quendar/replay/textdata.h"
#include "tarnix/enums.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace Quendar {

// {1C7923FB-9740-4C2C-BCD5-A7DA5F1AC607}
inline constexpr CLSID CLSID_COpenReplayStream = vt::GuidLiteral("{1C7923FB-9740-4C2C-BCD5-A7DA5F1AC607}");

enum ReplayStreamType : LONG {
    kStreamVideo = 0,
    kStreamAudio = 1,
    kStreamMediaInformation = 2,
    kStreamZlm = 3,
};

class COpenReplayStream : public CComObjectRootEx<CComMultiThreadModel>,
                          public ModuleCounted,
                          public TNX::IOpenReplayStream {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IOpenReplayStream>;

    static constexpr std::int64_t kLookAheadUnits = 60'000'000; // text read ahead: 6 s
    static constexpr std::int64_t kLookAheadSlack = 10'000'000; // re-read when within 1 s
    static constexpr std::int64_t kParseAheadUnits = 100'000'000; // samples beyond 10 s wait

    COpenReplayStream();
    void FinalRelease();

    // E_INVALIDARG without wrapper or controller, or for a video stream without text handler.
    HRESULT Initialize(ULONG trackId, LONG type, CTextDataHandler* text, CMediaFileReaderInternal* wrapper,
                       TNX::IPlaybackController* controller);
    void SetPartner(TNX::IOpenReplayStream* partner);

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT get_LogicalType(GUID* pValue) override;
    HRESULT get_StreamURL(BSTR* pValue) override;
    HRESULT get_SourceID(BSTR* pValue) override;
    HRESULT put_PlaybackTime(DATE value) override;
    HRESULT put_PlaybackRate(LONG value) override;
    HRESULT put_PlaybackMode(TNX::PlaybackModeEnum value) override;
    HRESULT MoveTo(ULONGLONG transactionId) override;
    HRESULT Next(LONG items, TNX::IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) override;
    HRESULT get_PlaybackController(TNX::IPlaybackController** ppController) override;
    HRESULT Invalidate(DATE* pStartTime, DATE* pEndTime) override;

private:
    HRESULT PrepareStreamItems(LONG count);
    void TextLookAhead(bool forward);
    HRESULT PositionAt(DATE target, bool forward, bool scratching);
    void BeginSkip(DATE from);
    void EndSkip(bool forward);
    void ParseSameTimeBefore(std::int64_t time, bool scratching);
    void Queue(const CComPtr<COpenStreamItem>& item);
    void QueueGap(DATE begin, DATE end, bool forward);
    void ClearQueue();

    LONG m_rate = 0;
    DATE m_playbackTime = 0;
    ULONG m_trackId = 0;
    LONG m_type = kStreamVideo;
    TNX::PlaybackModeEnum m_mode = TNX::pmeComplete;
    bool m_movePending = false;
    ULONGLONG m_transactionId = 0;
    CFiledataConverter::TrackRange m_range;
    CComPtr<TNX::IPlaybackController> m_controller;
    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::IMediaFileReader> m_cursor;
    std::unique_ptr<CFiledataConverter> m_converter;
    RefPtr<CTextDataHandler> m_text;
    CComPtr<COpenStreamItem> m_lastProduced;
    CComPtr<COpenStreamItem> m_lastQueued;
    bool m_ended = false;
    // The last PrepareStreamItems stopped parsing ahead of the playback time.
    bool m_heldBack = false;
    CComPtr<TNX::IOpenReplayStream> m_partner;
    DATE m_lastDelivered = 0;
    std::int64_t m_sampleTime = 0;
    std::int64_t m_textCursor = 0;
    // Unreadable samples are being passed over; the gap they leave opens at m_skipFrom.
    bool m_skipping = false;
    DATE m_skipFrom = 0;
    std::deque<CComPtr<COpenStreamItem>> m_queue;
};

} // namespace Quendar
