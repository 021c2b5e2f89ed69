/*
 * Plays a track's coded units to a client as stream items, forwards or backwards. A session,
 * joined to a playback controller, makes a data stream for the track's video or audio on request,
 * and each data stream owns one replay stream. A move only marks the new position; the next call
 * to Next seeks there, fills a queue from a cursor and hands items out of it. Stretches without
 * media are told as gaps, open to infinity before the first and after the last unit. Sessions and
 * replay streams point into the file's track list, so each also shares ownership of the file.
 */
#include "mp4/replay.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

#include "core/ticks.h"
#include "ipdevice/newobject.h"
#include "ipdevice/recordedreplay.h"
#include "ipdevice/recordedsession.h"
#include "ipdevice/recordedstream.h"
#include "items/items.h"
#include "mp4/module.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/plugin.h"

namespace TNX::Mp4 {
namespace {

using Core::DateFromTicks;
using Core::TicksFromDate;
constexpr DATE kPlusInf = std::numeric_limits<double>::infinity();
constexpr DATE kMinusInf = -std::numeric_limits<double>::infinity();

// ---- Replay stream --------------------------------------------------------------------------

class CReplayStream : public RecordedReplayStream<CReplayStream>, public Counted {
public:
    void Init(std::shared_ptr<const File> file, const Medium* medium, bool video, IPlaybackController* controller)
    {
        // The medium lies inside this file's track list, so the pointer is good only as long as
        // the file is held here.
        m_file = std::move(file);
        m_medium = medium;
        m_video = video;
        m_controller = controller;
    }

    GUID LogicalType() const { return m_video ? LogicalTypeVideo : LogicalTypeAudio; }
    QString StreamURL() const { return m_file->Path(); }
    QString SourceID() const { return QString(); }
    void Moved()
    {
        // Queued units belong to the old position and must not be played after the move. Clearing
        // m_ended lets a stream that ran to its end play again; the open cursor is kept for the
        // coming seek.
        m_pending = true;
        m_ended = false;
        m_queue.clear();
    }

    HRESULT StopStreaming() override
    {
        ObjectLock lock(this);
        m_cursor.reset();
        m_queue.clear();
        m_controller.Release();
        return S_OK;
    }
    HRESULT Next(LONG count, IOpenStreamItems** ppItems, LONG* pFlags, ULONGLONG* pTransactionId) override
    {
        // The collection is made before the queue is touched, so a failure here loses no units.
        // After that the result is S_OK even if Prepare found nothing to add.
        HRESULT hr = NewItems(ppItems);
        if (FAILED(hr))
            return hr;
        ObjectLock lock(this);
        Prepare(count);
        Hand(m_queue, count, *ppItems);
        Tell(pFlags, pTransactionId);
        return S_OK;
    }

private:
    // A gap reaches the SDK as a begin and an end item, the earlier side first in the playing
    // direction.
    void QueueGap(DATE from, DATE to) { Items::QueueGap(m_queue, from, to, Forward()); }

    bool QueueUnit(const Unit& u)
    {
        // Audio units all stand alone; a video unit is a key item or depends on its GOV.
        auto item = Items::NewCodedItem(m_medium->coding, DateFromTicks(u.time), u.key || !m_video, u.data, u.size);
        if (!item)
            return false;
        m_queue.push_back(item);
        m_lastTime = u.time;
        return true;
    }

    // The key unit at or before the time (the first one for an earlier time).
    std::size_t KeyAt(Ticks t) const
    {
        // With keys at 0, 2 and 4 s, a time of 3 s gives index 1, and a time before 0 leaves it at
        // 0. The caller indexes the key list with the result, so there must be at least one key.
        const auto& keys = m_medium->keys;
        std::size_t k = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (m_medium->units[keys[i]].time <= t)
                k = i;
            else
                break;
        }
        return k;
    }

    // Tops the queue up to count items, first carrying out a pending move. Next calls it with the
    // lock held. It reports no errors: a failure just leaves the queue shorter.
    void Prepare(LONG count)
    {
        if (!m_medium || m_medium->units.empty()) {
            // Without units the whole time line is one gap, told once after each move.
            if (m_pending) {
                QueueGap(kMinusInf, kPlusInf);
                m_pending = false;
                m_ended = true;
            }
            return;
        }
        if (!m_cursor) {
            m_cursor = std::make_unique<Cursor>();
            // Returning here leaves m_pending set, so the next call tries to open the file again
            // and still knows it has to seek.
            if (!m_cursor->Open(m_file->Path(), *m_medium)) {
                m_cursor.reset();
                return;
            }
        }
        if (m_pending) {
            m_pending = false;
            Ticks target = TicksFromDate(m_time);
            // Forward play from before the start tells the gap and goes on with the first unit;
            // backward play has nothing earlier left and ends. The branch for a time past the end
            // mirrors this.
            if (target < m_medium->start) {
                QueueGap(kMinusInf, DateFromTicks(m_medium->start));
                if (!Forward()) {
                    m_ended = true;
                    return;
                }
                target = m_medium->start;
            } else if (target > m_medium->end) {
                // The last unit is taken to last one typical spacing, so the gap begins that much
                // after it.
                QueueGap(DateFromTicks(m_medium->end + m_medium->frame), kPlusInf);
                if (Forward()) {
                    m_ended = true;
                    return;
                }
                target = m_medium->end;
            }
            // Decoding can only begin at a key unit, so play may start before the target: with
            // keys at 0 and 2 s, a target of 3 s starts at 2 s. Setting m_lastTime here gives the
            // closing gap a place even if the first read fails.
            const std::size_t k = KeyAt(target);
            m_lastTime = m_medium->units[m_medium->keys[k]].time;
            if (Forward()) {
                if (!m_cursor->SeekKey(k)) {
                    m_ended = true;
                    return;
                }
            } else {
                m_nextGov = static_cast<std::ptrdiff_t>(k);
            }
        }
        // Gap items count too, and a count below 1 is taken as 1. Backwards a whole GOV is queued
        // at a time, so the queue may outgrow count; the rest waits for later calls.
        while (!m_ended && m_queue.size() < static_cast<std::size_t>(std::max<LONG>(count, 1))) {
            if (Forward()) {
                Unit u;
                if (!m_cursor->Read(&u)) {
                    QueueGap(DateFromTicks(m_lastTime + m_medium->frame), kPlusInf);
                    m_ended = true;
                    return;
                }
                if (KeyOnly() && !u.key && m_video)
                    continue;
                if (!QueueUnit(u))
                    return;
            } else {
                if (m_nextGov < 0) {
                    QueueGap(kMinusInf, DateFromTicks(m_medium->start));
                    m_ended = true;
                    return;
                }
                // Stepping down before the seek means a GOV that can't be reached is skipped and
                // the loop still comes to an end. With keys at units 0, 25 and 50 of 60, play
                // takes units 50 to 59, then 25 to 49, then 0 to 24.
                const auto g = static_cast<std::size_t>(m_nextGov--);
                const std::size_t first = m_medium->keys[g];
                const std::size_t last = g + 1 < m_medium->keys.size() ? m_medium->keys[g + 1] : m_medium->units.size();
                if (!m_cursor->SeekKey(g))
                    continue;
                // The units of one GOV in decode order; key-only play takes its key unit alone.
                const std::size_t n = KeyOnly() && m_video ? 1 : last - first;
                // The cursor would read on into the following GOV, so the number of units sets the
                // limit.
                for (std::size_t i = 0; i < n; ++i) {
                    Unit u;
                    if (!m_cursor->Read(&u) || !QueueUnit(u))
                        break;
                }
            }
        }
    }

    std::shared_ptr<const File> m_file;
    const Medium* m_medium = nullptr;
    bool m_video = true;
    std::unique_ptr<Cursor> m_cursor;
    std::deque<CComPtr<IStreamItem>> m_queue;
    bool m_pending = false;
    bool m_ended = false;
    Ticks m_lastTime = 0;
    // Next GOV to play backwards; -1 when none is left.
    std::ptrdiff_t m_nextGov = -1;
};

// ---- Data stream ----------------------------------------------------------------------------

LONG CodingEnumOf(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264:
        return ceH264;
    case AV_CODEC_ID_MJPEG:
        return ceJPEG;
    case AV_CODEC_ID_MPEG4:
        return ceMPEG4;
    case AV_CODEC_ID_PCM_MULAW:
        return ceG711;
    // Codecs not named above, even none at all, are reported as MPEG audio.
    default:
        return ceMPEGAudio;
    }
}

class CDataStream : public CComObjectRootEx<CComMultiThreadModel>,
                    public Counted,
                    public RecordedDataStream<CDataStream> {
public:
    using ComInterfaces =
        vt::InterfaceMap<IDataStream, vt::Via<IDispatch, IDataStream>, IOpenDataStream3, IConnectionPointContainer>;
    static const vt::DispatchTable<CDataStream> kDispatchTable;

    void FinalRelease()
    {
        m_events.UnadviseAll();
        // A client may still hold the replay stream, so it is stopped explicitly. It is null if
        // Init failed.
        if (m_replay)
            m_replay->StopStreaming();
    }

    HRESULT Init(std::shared_ptr<const File> file, const Medium* medium, bool video, IPlaybackController* controller)
    {
        m_video = video;
        // Copied because the file itself goes to the replay stream and isn't held here.
        m_codec = medium->codec;
        return NewObject<CReplayStream>(&m_replay.p, [&](CReplayStream& replay) {
            replay.Init(std::move(file), medium, video, controller);
            return S_OK;
        });
    }

    LONG Coding() const { return CodingEnumOf(m_codec); }

private:
    AVCodecID m_codec = AV_CODEC_ID_NONE;
};

using D = IDataStream;
const vt::DispMember<CDataStream> kDataStreamMembers[] = {
    {D::Dispid::Coding, u"Coding", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Coding>},
    {D::Dispid::Volume, u"Volume", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_Volume>},
    {D::Dispid::Volume, u"Volume", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_Volume>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYGET, vt::DispFn<&D::get_KeyFrameMode>},
    {D::Dispid::KeyFrameMode, u"KeyFrameMode", DISPATCH_PROPERTYPUT, vt::DispFn<&D::put_KeyFrameMode>},
};
const vt::DispatchTable<CDataStream> CDataStream::kDispatchTable{kDataStreamMembers, {}, u"Yra.Hesk.DataStream"};

// ---- Media session --------------------------------------------------------------------------

class CMediaSession : public RecordedMediaSession<CMediaSession>, public Counted {
public:
    static const vt::DispatchTable<CMediaSession> kDispatchTable;

    HRESULT Init(std::shared_ptr<const File> file, const Track& track, IPlaybackController* controller)
    {
        // File and track are set before Join, since the controller knows the session from then on.
        m_file = std::move(file);
        m_track = &track;
        return Join(controller);
    }

    HRESULT GetVideoStream(IDataStream** pp) override { return Stream(pp, true); }
    HRESULT GetAudioStream(IDataStream** pp) override { return Stream(pp, false); }
    HRESULT get_SourceURL(BSTR* p) override { return p ? (*p = vt::ToBstr(m_file->Path()), S_OK) : E_INVALIDARG; }

private:
    HRESULT Stream(IDataStream** pp, bool video)
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        const Medium& medium = video ? m_track->video : m_track->audio;
        // A track without this medium is no error: the caller gets S_OK with a null stream and has
        // to test the pointer.
        if (medium.stream < 0)
            return S_OK;
        ObjectLock lock(this);
        CComPtr<IDataStream>& slot = video ? m_video : m_audio;
        HRESULT hr =
            MakeStream<CDataStream>(slot, [&](CDataStream& s) { return s.Init(m_file, &medium, video, m_controller); });
        if (FAILED(hr))
            return hr;
        *pp = slot;
        (*pp)->AddRef();
        return S_OK;
    }

    std::shared_ptr<const File> m_file;
    const Track* m_track = nullptr;
};

const vt::DispatchTable<CMediaSession> CMediaSession::kDispatchTable{kSessionMembers, {}, u"Yra.Hesk.MediaSession"};

} // namespace

HRESULT CreateMediaSession(std::shared_ptr<const File> file, int trackId, IPlaybackController* controller,
                           IMediaSession** ppSession)
{
    if (!ppSession)
        return E_INVALIDARG;
    *ppSession = nullptr;
    if (!controller || !file)
        return E_INVALIDARG;
    const Track* track = file->FindTrack(trackId);
    if (!track)
        return E_INVALIDARG;
    // Moving the shared pointer hands over ownership but leaves the File where it is, so the track
    // reference stays good.
    return NewObject<CMediaSession>(ppSession,
                                    [&](CMediaSession& s) { return s.Init(std::move(file), *track, controller); });
}

} // namespace TNX::Mp4
