/*
 * Turns one track's samples into batches of items, with gap pairs where the track has nothing to
 * show. Initialize must come first, as it supplies the reader, the converter's kind and the track
 * range. The setters and MoveTo only store what is wanted; the following Next carries out the
 * move, then reads, converts and queues until the batch is full, the track ends or reading is far
 * enough ahead. One reader cursor serves both replay and text look-ahead, so the look-ahead has to
 * put it back. Next holds the object lock while the private helpers run.
 */
#include "quendar/replay/replaystream.h"

#include <algorithm>
#include <limits>

#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "quendar/runtime/logger.h"
#include "quendar/search/searchtools.h"
#include "records/payload.h"
#include "records/timevalues.h"
#include "tarnix/classes.h"
#include "tarnix/results.h"
#include "tarnix/time64.h"

namespace Quendar {
namespace {

constexpr DATE kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr DATE kPlusInfinity = std::numeric_limits<double>::infinity();

LONG KindOf(LONG type)
{
    switch (type) {
    case kStreamAudio:
        return kKindAudio;
    case kStreamMediaInformation:
        return kKindMediaInformation;
    case kStreamZlm:
        return kKindZlm;
    default:
        return kKindVideo;
    }
}

// Whole units of 100 ns (10,000,000 to the second) compare and subtract exactly with sample times,
// which a DATE does not.
std::int64_t DateUnits(DATE d)
{
    return CBase2000Time::FromDate(d).Raw();
}

} // namespace

COpenReplayStream::COpenReplayStream() : m_converter(std::make_unique<CFiledataConverter>())
{
}

void COpenReplayStream::FinalRelease()
{
    if (m_controller)
        StopStreaming();
    ClearQueue();
    m_lastQueued.Release();
    m_partner.Release();
}

HRESULT COpenReplayStream::Initialize(ULONG trackId, LONG type, CTextDataHandler* text,
                                      CMediaFileReaderInternal* wrapper, TNX::IPlaybackController* controller)
{
    ObjectLock lock(this);
    m_partner.Release();
    m_lastDelivered = 0;
    HRESULT hr = S_OK;
    if (!wrapper || !controller || (type == kStreamVideo && !text)) {
        hr = E_INVALIDARG;
    } else {
        m_controller = controller;
        m_type = type;
        m_trackId = trackId;
        if (type == kStreamVideo)
            m_text = RefPtr<CTextDataHandler>(text);
        // StopStreaming drops the converter made by the constructor, so a stream set up again
        // needs a new one.
        if (!m_converter)
            m_converter = std::make_unique<CFiledataConverter>();
        m_converter->SetKind(KindOf(type), type == kStreamVideo ? text : nullptr);
        m_wrapper = RefPtr<CMediaFileReaderInternal>(wrapper);
        // GetReader writes straight into the raw pointer; a cursor still held would lose its
        // reference.
        m_cursor.Release();
        hr = wrapper->GetReader(&m_cursor.p);
        if (SUCCEEDED(hr))
            hr = CFiledataConverter::ReadTrackRange(m_cursor, trackId, &m_range);
    }
    Trace("COpenReplayStream::Initialize", vt::LogLevel::Method,
          u"trackid : %d, type : %d, pTextHandler : %p, pFileReaderInternal : %p, pController : %p",
          static_cast<LONG>(trackId), type, static_cast<const void*>(text), static_cast<const void*>(wrapper),
          static_cast<const void*>(controller));
    Trace("COpenReplayStream::Initialize", vt::LogLevel::Method, u"result : 0x%0x", static_cast<unsigned>(hr));
    return hr;
}

void COpenReplayStream::SetPartner(TNX::IOpenReplayStream* partner)
{
    ObjectLock lock(this);
    m_partner = partner;
}

HRESULT COpenReplayStream::StartStreaming()
{
    return S_OK;
}

HRESULT COpenReplayStream::StopStreaming()
{
    // The queue is left alone: a later Next finds no converter, reads nothing more and still hands
    // out what was queued.
    ObjectLock lock(this);
    m_wrapper = {};
    m_text = {};
    m_converter.reset();
    m_cursor.Release();
    m_controller.Release();
    m_lastProduced.Release();
    return S_OK;
}

HRESULT COpenReplayStream::get_LogicalType(GUID* pValue)
{
    if (!pValue)
        return E_POINTER;
    switch (m_type) {
    case kStreamAudio:
        *pValue = Coding::kLogicalAudio;
        break;
    case kStreamMediaInformation:
        *pValue = Coding::kLogicalMediaInformation;
        break;
    case kStreamZlm:
        *pValue = Coding::kLogicalZlm;
        break;
    default:
        *pValue = Coding::kLogicalVideo;
    }
    return S_OK;
}

HRESULT COpenReplayStream::get_StreamURL(BSTR* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = SysAllocString(u"URL");
    return S_OK;
}

HRESULT COpenReplayStream::get_SourceID(BSTR* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = SysAllocString(u"SourceID");
    return S_OK;
}

HRESULT COpenReplayStream::put_PlaybackTime(DATE value)
{
    ObjectLock lock(this);
    m_playbackTime = value;
    return S_OK;
}

HRESULT COpenReplayStream::put_PlaybackRate(LONG value)
{
    ObjectLock lock(this);
    m_rate = value;
    return S_OK;
}

HRESULT COpenReplayStream::put_PlaybackMode(TNX::PlaybackModeEnum value)
{
    ObjectLock lock(this);
    m_mode = value;
    return S_OK;
}

HRESULT COpenReplayStream::MoveTo(ULONGLONG transactionId)
{
    ObjectLock lock(this);
    // The cursor is not touched here. The move is carried out by the following Next, so playback
    // time, rate and mode set in between still count for it.
    m_transactionId = transactionId;
    m_movePending = true;
    m_ended = false;
    if (m_converter)
        m_converter->Reset();
    if (m_text)
        m_text->RemoveTextsOfSource(static_cast<LONG>(m_trackId));
    ClearQueue();
    // A kept m_lastProduced would let a closing gap start at the old position, and a kept
    // m_lastQueued would drop the first media information after the move if it equals the last one
    // before it.
    m_lastProduced.Release();
    m_lastQueued.Release();
    m_lastDelivered = 0;
    m_skipping = false;
    return S_OK;
}

HRESULT COpenReplayStream::Next(LONG items, TNX::IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId)
{
    if (!ppItems)
        return E_POINTER;
    *ppItems = nullptr;
    HRESULT hr = CoCreateInstance(TNX::CLSID_OpenStreamItems, nullptr, CLSCTX_INPROC_SERVER,
                                  vt::uuidof<TNX::IOpenStreamItems>(), reinterpret_cast<void**>(ppItems));
    if (FAILED(hr))
        return hr;
    if (!*ppItems)
        return E_POINTER;
    ObjectLock lock(this);
    m_heldBack = false;
    // The result is not passed on: even if preparing fails, items already queued go out.
    PrepareStreamItems(items);
    LONG moved = 0;
    for (; moved < items && !m_queue.empty(); ++moved) {
        CComPtr<COpenStreamItem> item = m_queue.front();
        m_lastDelivered = item->DeviceTime();
        hr = (*ppItems)->AddItem(item);
        m_queue.pop_front();
        if (FAILED(hr) && hr != TNX::hrStreamItemNotice)
            break;
    }
    if (pFlags)
        *pFlags = 0;
    if (pTransactionId)
        *pTransactionId = m_transactionId;
    // Parsing stopped ahead of the playback time on a sample that gave no item (a text record):
    // an empty batch of S_OK would tell the player the track has ended. The next call reads on.
    return moved == 0 && m_heldBack && !m_ended ? S_FALSE : S_OK;
}

HRESULT COpenReplayStream::get_PlaybackController(TNX::IPlaybackController** ppController)
{
    if (!ppController)
        return E_POINTER;
    ObjectLock lock(this);
    *ppController = m_controller;
    if (!*ppController)
        return E_POINTER;
    (*ppController)->AddRef();
    return S_OK;
}

HRESULT COpenReplayStream::Invalidate(DATE*, DATE*)
{
    return S_FALSE;
}

void COpenReplayStream::ClearQueue()
{
    m_queue.clear();
}

void COpenReplayStream::Queue(const CComPtr<COpenStreamItem>& item)
{
    // Media information is queued only when it changes: of equal media items in a row the first is
    // kept, so one, one, two, one goes out as one, two, one.
    if (m_type == kStreamMediaInformation && m_lastQueued && item->CodingType() == Coding::kMediaItem &&
        m_lastQueued->CodingType() == Coding::kMediaItem && m_lastQueued->Information() == item->Information())
        return;
    m_queue.push_back(item);
    m_lastQueued = item;
}

void COpenReplayStream::QueueGap(DATE begin, DATE end, bool forward)
{
    CComPtr<COpenStreamItem> pair[2];
    // Both halves go in or neither. They are appended, so a gap must be queued before the items
    // that follow it in play direction.
    if (SUCCEEDED(MakeGapPair(begin, end, forward, pair)))
        m_queue.insert(m_queue.end(), std::begin(pair), std::end(pair));
}

HRESULT COpenReplayStream::PrepareStreamItems(LONG count)
{
    if (!m_converter || !m_cursor)
        return E_UNEXPECTED;
    // Rate 0 counts as forward.
    const bool forward = m_rate >= 0;
    const bool scratching = m_mode == TNX::pmeScratching;
    HRESULT hr = S_OK;

    if (m_movePending) {
        DATE target = m_playbackTime;
        // Video starts from whichever lies earlier in play direction, playback time or the time on
        // display, so nothing between them is left out. With playback at 10:00:05 and display at
        // 10:00:03, forward starts at 10:00:03 and backward at 10:00:05.
        if (m_type == kStreamVideo && m_controller) {
            CComPtr<TNX::ITime64> display;
            DATE shown = 0;
            if (SUCCEEDED(m_controller->GetCurrentDisplayTime(&display.p)) && display &&
                SUCCEEDED(display->get_UTC(&shown)))
                target = forward ? std::min(target, shown) : std::max(target, shown);
        }
        // Ahead of the track, forward play gets the gap up to the track's start and then begins
        // there; backward play has nothing left to read, so the gap is followed by the end.
        if (target < m_range.first) {
            QueueGap(kMinusInfinity, m_range.first, forward);
            if (!forward) {
                m_movePending = false;
                m_ended = true;
            } else {
                target = m_range.first;
            }
        } else if (target > m_range.end) {
            // The last frame is taken to last endInterval, so with an end at 12:00:00 and 40 ms
            // the gap opens at 12:00:00.040. Here it is backward play that goes on, from the
            // track's end.
            QueueGap(m_range.end + m_range.endInterval, kPlusInfinity, forward);
            if (forward) {
                m_movePending = false;
                m_ended = true;
            } else {
                target = m_range.end;
            }
        }
        if (m_movePending) {
            m_movePending = false;
            if (FAILED(hr = PositionAt(target, forward, scratching)))
                return hr;
        }
    }

    if (!m_ended)
        TextLookAhead(forward);

    const std::int64_t playback = DateUnits(m_playbackTime);
    while (static_cast<LONG>(m_queue.size()) < count && !m_ended) {
        // The converter is emptied without looking at count, so the queue may outgrow it. If count
        // is 5 and a sample gives 12 items, 12 are queued, Next takes 5 and 7 wait for later
        // calls.
        for (;;) {
            CComPtr<COpenStreamItem> item;
            if (FAILED(m_converter->TakeItem(&item)))
                break;
            if (scratching && !(item->Flags() & TNX::StreamItemKey))
                continue;
            // Noted before Queue, which may drop a repeat: the closing gap has to start after the
            // last item produced, queued or not.
            m_lastProduced = item;
            Queue(item);
        }
        CComPtr<TNX::IMediaFileSample> sample;
        hr =
            forward ? m_cursor->GetNextSample(m_trackId, &sample.p) : m_cursor->GetPreviousSample(m_trackId, &sample.p);
        if (IsUnreadableSample(hr)) {
            // Only the first unreadable sample of a stretch sets where the gap opens. Forward,
            // with a last frame at 10:00:07.960 and 40 ms per frame, that is 10:00:08; backward it
            // is the start of the GOV just read.
            if (!m_skipping) {
                DATE first = 0, lastFrame = 0;
                if (SUCCEEDED(m_converter->GovTimes(&first, &lastFrame)))
                    BeginSkip(forward ? lastFrame + m_converter->FrameInterval() : first);
                else
                    BeginSkip(UnitsToDate(m_sampleTime));
            }
            // Passed over in this call however long the stretch: an empty batch would end the
            // player's stream. The reader moves on each time, so its end comes.
            m_converter->Interrupt();
            continue;
        }
        // Other failures, or no sample, count as the end of the track. The closing gap reaches to
        // infinity in play direction, so a stretch still being skipped gets no gap of its own and
        // m_skipping is cleared without EndSkip.
        if (FAILED(hr) || !sample) {
            if (forward) {
                const DATE from =
                    m_lastProduced ? m_lastProduced->DeviceTime() + m_converter->FrameInterval() : kMinusInfinity;
                QueueGap(from, kPlusInfinity, true);
            } else {
                DATE first = kPlusInfinity;
                if (FAILED(m_converter->GovTimes(&first, nullptr)))
                    first = kPlusInfinity;
                QueueGap(kMinusInfinity, first, false);
            }
            m_skipping = false;
            m_ended = true;
            return S_OK;
        }
        if (FAILED(hr = m_converter->ParseSample(sample, !forward, false, scratching))) {
            Log("COpenReplayStream::PrepareStreamItems", u"Error", vt::LogLevel::Error,
                u"Failed to convert mediafile sample to OpenStreamItem, result %x", static_cast<unsigned>(hr));
            return hr;
        }
        if (m_skipping)
            EndSkip(forward);
        std::int64_t time = 0;
        if (SUCCEEDED(ReadSampleTime(sample, &time)))
            m_sampleTime = time;
        // With playback at 10:00:00, a forward sample at 10:00:10 still lets parsing go on and one
        // at 10:00:11 stops it. That sample is already parsed; its items wait in the converter for
        // the next call.
        if (forward ? m_sampleTime - playback > kParseAheadUnits : playback - m_sampleTime > kParseAheadUnits) {
            Trace("COpenReplayStream::PrepareStreamItems", vt::LogLevel::Info,
                  u"File cursor time (%s) > current core playback time (%s), stopping parsing",
                  DateText(UnitsToDate(m_sampleTime)), DateText(m_playbackTime));
            m_heldBack = true;
            return S_OK;
        }
    }
    return S_OK;
}

HRESULT COpenReplayStream::PositionAt(DATE target, bool forward, bool scratching)
{
    // The start is used in its raw form because a DATE is too coarse: near 45,000 days a double
    // moves in steps of about 0.6 microseconds, or six units, so a converted value could miss the
    // first sample.
    const LONGLONG raw = target == m_range.first ? m_range.firstRaw : DateUnits(target);
    CComPtr<TNX::IMediaFileSample> sample;
    HRESULT hr = m_cursor->GetSampleAt(m_trackId, raw, &sample.p);
    if (IsUnreadableSample(hr)) {
        // The cursor stands on the sample of that time; reading goes on past it.
        m_sampleTime = raw;
        m_textCursor = raw;
        m_ended = false;
        BeginSkip(target);
        m_converter->Interrupt();
        return S_OK;
    }
    if (FAILED(hr) || !sample)
        return FAILED(hr) ? hr : E_FAIL;
    std::int64_t time = 0;
    if (FAILED(hr = ReadSampleTime(sample, &time)))
        return hr;
    m_sampleTime = time;
    // The look-ahead starts again from the new position, or a move back would leave
    // the texts between it and the old look-ahead unread.
    m_textCursor = time;
    // Backward play meets the earlier samples of the same time by itself as it reads on.
    if (forward)
        ParseSameTimeBefore(time, scratching);
    m_converter->ParseSample(sample, !forward, false, scratching);
    m_ended = false;
    return S_OK;
}

void COpenReplayStream::BeginSkip(DATE from)
{
    if (m_skipping)
        return;
    m_skipping = true;
    m_skipFrom = from;
}

void COpenReplayStream::EndSkip(bool forward)
{
    // A sample without media (text only) does not close the gap: the next media GOV does.
    if (m_converter->Interrupted())
        return;
    m_skipping = false;
    DATE first = 0, lastFrame = 0;
    if (FAILED(m_converter->GovTimes(&first, &lastFrame)))
        return;
    // The gap goes ahead of the GOV's items, which are still in the converter.
    const DATE begin = forward ? m_skipFrom : lastFrame + m_converter->FrameInterval();
    // Backward, m_skipFrom is the later edge. If play left a GOV starting at 10:00:08 and the next
    // readable one has its last frame at 10:00:04.960 with 40 ms per frame, the gap runs from
    // 10:00:05 to 10:00:08.
    const DATE end = forward ? first : m_skipFrom;
    if (end > begin)
        QueueGap(begin, end, forward);
}

void COpenReplayStream::ParseSameTimeBefore(std::int64_t time, bool scratching)
{
    // The reader positions on the last sample of a time; a text record written before the
    // video record of the same time would otherwise never be read in forward play.
    std::vector<CComPtr<TNX::IMediaFileSample>> before;
    for (;;) {
        CComPtr<TNX::IMediaFileSample> previous;
        std::int64_t t = 0;
        if (FAILED(m_cursor->GetPreviousSample(m_trackId, &previous.p)) || !previous ||
            FAILED(ReadSampleTime(previous, &t)) || t != time)
            break;
        before.push_back(previous);
    }
    // The walk back may have gone past the samples of this time, so the cursor has to return
    // before forward reading starts.
    CComPtr<TNX::IMediaFileSample> back;
    // A failed seek back is not reported here: the next move meets the cursor as it is.
    m_cursor->GetSampleAt(m_trackId, time, &back.p);
    // Collected newest first, so parsed in reverse: of three samples of one time with the cursor
    // on the third, the list holds second and first, and they are parsed first, then second,
    // before PositionAt parses the third.
    for (auto it = before.rbegin(); it != before.rend(); ++it)
        m_converter->ParseSample(*it, false, false, scratching);
}

void COpenReplayStream::TextLookAhead(bool forward)
{
    if (m_type != kStreamVideo || !m_text)
        return;
    // A lead of more than 1 s is enough. Once texts are read up to 6 s, forward calls return here
    // until the replay position reaches 5 s; then reading starts from that position and runs to
    // about 11 s.
    if (forward ? m_textCursor - m_sampleTime > kLookAheadSlack : m_sampleTime - m_textCursor > kLookAheadSlack)
        return;
    int read = 0;
    for (;;) {
        CComPtr<TNX::IMediaFileSample> sample;
        const HRESULT hr =
            forward ? m_cursor->GetNextSample(m_trackId, &sample.p) : m_cursor->GetPreviousSample(m_trackId, &sample.p);
        // An unreadable sample still moved the cursor: it is a step to take back.
        if (IsUnreadableSample(hr))
            ++read;
        if (FAILED(hr) || !sample)
            break;
        // Counted before the time is read, since the cursor has moved even if the loop breaks off
        // below.
        ++read;
        std::int64_t time = 0;
        if (FAILED(ReadSampleTime(sample, &time)))
            break;
        m_textCursor = time;
        if (FAILED(m_converter->ParseSample(sample, !forward, true, false)))
            break;
        if (forward ? time - m_sampleTime >= kLookAheadUnits : m_sampleTime - time >= kLookAheadUnits)
            break;
    }
    // Back to the sample of the replay position by as many steps: a seek by time could land on
    // another sample of the same time (a text record beside its video record) and repeat it.
    for (int i = 0; i < read; ++i) {
        CComPtr<TNX::IMediaFileSample> back;
        const HRESULT hr =
            forward ? m_cursor->GetPreviousSample(m_trackId, &back.p) : m_cursor->GetNextSample(m_trackId, &back.p);
        if (FAILED(hr) && !IsUnreadableSample(hr)) {
            // As above: a failed seek is met by the next move.
            m_cursor->GetSampleAt(m_trackId, m_sampleTime, &back.p);
            break;
        }
    }
}

} // namespace Quendar
