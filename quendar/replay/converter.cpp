/*
 * Splits GOV records into units and queues stream items made from them. ParseRecord gathers the
 * units, then hands a text GOV to TextPath, which passes new texts to the text handler, and a
 * media GOV to MakeMediaGOP, which filters units by kind, adjusts stamps or repacks payloads, and
 * appends items for TakeItem to pop in order. The current and previous GOV, the last video time
 * and the last text time carry over between calls, so records must come in reading order. Only the
 * output queue is guarded by m_lock.
 */
#include "quendar/replay/converter.h"

#include <cstring>

#include "quendar/runtime/logger.h"
#include "quendar/search/searchtools.h"
#include "records/bytes.h"
#include "records/payload.h"
#include "records/timevalues.h"

namespace Quendar {
namespace {

constexpr std::uint64_t kTopBits = ~Format::kStampTickMask;
// 1350 / 90000 = 0.015 s, so this and kShiftDays are one span in two units and must change
// together.
constexpr std::uint64_t kCloseTicks = 1350; // 15 ms
constexpr double kShiftDays = 0.015 / 86400.0; // 15 ms
constexpr std::int64_t kResyncLimit = 90000; // one second of ticks

bool IsVideoUnit(std::uint8_t type)
{
    return StreamKindOf(type) == StreamKind::Video;
}

} // namespace

// ---- CAudioResyncer

std::uint64_t CAudioResyncer::Resync(std::uint64_t stamp, std::uint64_t mediaTime)
{
    // Differences are masked to the width of the tick counter, so a counter that wraps between two
    // units still gives a small forward step. On the first call there is nothing to compare with
    // and the unit stamp goes out as it is.
    const std::uint64_t u = StampTicks(stamp);
    const std::uint64_t advance = m_hasLast ? (mediaTime - m_lastMedia) & Format::kStampTickMask : 0;
    std::uint64_t out;
    // The clocks agree while the unit stamp moves by less than twice the media step. With a media
    // step of 3600, a unit step of 7199 keeps the smoothed output and 7200 takes the unit stamp. A
    // backward unit step wraps to a huge value and fails the test too.
    if (m_hasLast && ((u - m_lastUnit) & Format::kStampTickMask) < 2 * advance) {
        out = (m_lastOutput + advance) & Format::kStampTickMask;
    } else {
        out = u;
        m_unitAdvance = m_outputAdvance = 0;
    }
    if (m_hasLast) {
        m_unitAdvance += static_cast<std::int64_t>(u) - static_cast<std::int64_t>(m_lastUnit);
        m_outputAdvance += static_cast<std::int64_t>(out) - static_cast<std::int64_t>(m_lastOutput);
    }
    // Small differences add up even when each step passes the test above. Unit steps of 3700
    // against media steps of 3600 drift by 100 a call, so the 901st such step reaches 90100 and
    // the output jumps back to the unit stamp.
    if (m_unitAdvance - m_outputAdvance > kResyncLimit || m_outputAdvance - m_unitAdvance > kResyncLimit) {
        out = u;
        m_unitAdvance = m_outputAdvance = 0;
    }
    m_hasLast = true;
    m_lastUnit = u;
    m_lastMedia = mediaTime;
    m_lastOutput = out;
    return (stamp & kTopBits) | out;
}

// ---- CZlmPacketiser

std::uint32_t CZlmPacketiser::MakePackets(const CUnitHeader& unit, std::uint8_t* out, std::uint32_t capacity,
                                          DATE* itemTime)
{
    const std::uint64_t total = unit.TotalLength();
    // A cheap estimate that rejects a hopeless buffer before any state changes: the unit length
    // plus one RTP header for each full 1470 bytes, so two headers for 3000 bytes. The exact test
    // is made for each packet below.
    if (!out || capacity < total + (total / kMaxPacketRecords) * kRtpHeaderLength)
        return 0;
    const std::uint64_t u = StampTicks(unit.Stamp());
    if (itemTime) {
        // Moves the item time away from the previous unit's stamp, in the direction of travel.
        // After 90000, a unit at 90450 (5 ms later) is moved 15 ms forward; one at 89550, or at
        // 90000 again, is moved 15 ms back.
        if (u <= m_lastUnitTime && m_lastUnitTime - u < kCloseTicks)
            *itemTime -= kShiftDays;
        else if (u > m_lastUnitTime && u - m_lastUnitTime < kCloseTicks)
            *itemTime += kShiftDays;
    }
    // Stored before the payload is parsed and also without itemTime, so a unit that yields no
    // packets still counts as the neighbour of the next one.
    m_lastUnitTime = u;

    ZlmPayload zlm;
    if (FAILED(ParseZlmPayload(unit.Payload(), unit.PayloadLength(), &zlm)))
        return 0;
    // These pointers aim into zlm.records, which must stay unchanged until the packets are
    // written. An empty filter lets every record through; if a filter leaves none, the loop below
    // writes nothing and the result is 0.
    std::vector<const ZlmRecord*> records;
    for (const ZlmRecord& r : zlm.records)
        if (m_filter.empty() || m_filter.count(r.type))
            records.push_back(&r);

    const std::uint32_t framingBytes = m_framing == 0 ? 4 : 0;
    std::uint64_t written = 0;
    for (std::size_t next = 0; next < records.size();) {
        std::size_t end = next;
        std::uint64_t body = 0;
        // Fills the packet with whole records while they fit. With sizes of 800, 600 and 200,
        // header included, the first two make 1400 and the third starts a new packet. The first
        // record is taken whatever its size: a larger one travels alone, and without that
        // exception the outer loop would never move on.
        while (end < records.size()) {
            const std::uint64_t len = Format::kZlmRecordHeaderLength + records[end]->length;
            if (end > next && body + len > kMaxPacketRecords)
                break;
            body += len;
            ++end;
        }
        const std::uint64_t packet = kRtpHeaderLength + body;
        // Tested before the first byte of the packet is written. Packets already given to the sink
        // are not taken back when this returns 0.
        if (written + packet + framingBytes > capacity)
            return 0;
        std::uint8_t* p = out + written;
        if (framingBytes) {
            Bytes::StoreLe32(p, static_cast<std::uint32_t>(packet));
            p += 4;
        }
        // The sink gets the packet from its RTP header on, without the length prefix. The pointer
        // aims into the caller's buffer, so a sink must copy what it wants to keep.
        std::uint8_t* start = p;
        // The counter runs on across units and is cut to 16 bits here, so 65535 is followed by 0.
        vca::WriteRtpHeader(p, true, static_cast<std::uint16_t>(m_sequence++), zlm.rtpTimeStamp);
        p += kRtpHeaderLength;
        for (std::size_t i = next; i < end; ++i) {
            // Each record with its own 4-byte header, which sits just before its data.
            const std::uint8_t* header = records[i]->data - Format::kZlmRecordHeaderLength;
            const std::uint32_t len = Format::kZlmRecordHeaderLength + records[i]->length;
            std::memcpy(p, header, len);
            p += len;
        }
        if (m_sink)
            m_sink->OnPacket(start, static_cast<std::uint32_t>(packet), itemTime ? *itemTime : 0);
        written += packet + framingBytes;
        next = end;
    }
    return static_cast<std::uint32_t>(written);
}

// ---- CFiledataConverter

void CFiledataConverter::SetKind(LONG kind, CTextDataHandler* handler)
{
    m_kind = kind;
    m_text = RefPtr<CTextDataHandler>(handler);
}

// Media information is made from video units, so kinds 0 and 2 accept the same types. An unknown
// kind accepts nothing and yields no items rather than an error.
bool CFiledataConverter::Accepts(std::uint8_t type) const
{
    switch (m_kind) {
    case kKindVideo:
    case kKindMediaInformation:
        return IsVideoUnit(type);
    case kKindAudio:
        return StreamKindOf(type) == StreamKind::Audio;
    case kKindZlm:
        return StreamKindOf(type) == StreamKind::Zlm;
    default:
        return false;
    }
}

HRESULT CFiledataConverter::ParseSample(TNX::IMediaFileSample* sample, bool reverse, bool textOnly, bool keyOnly)
{
    if (!sample)
        return E_INVALIDARG;
    // The payload object lives until ParseRecord returns, so its bytes stay readable for the whole
    // parse. A failed read returns before any converter state changes.
    SamplePayload payload;
    const HRESULT hr = payload.Read(sample);
    if (FAILED(hr))
        return hr;
    return ParseRecord(payload.Data(), payload.Size(), reverse, textOnly, keyOnly);
}

HRESULT CFiledataConverter::ParseRecord(const std::uint8_t* data, std::uint64_t size, bool reverse, bool textOnly,
                                        bool keyOnly)
{
    m_reverse = reverse;
    RefPtr<CGovHeader> gov = RefPtr<CGovHeader>::Adopt(new CGovHeader());
    std::vector<RefPtr<CUnitHeader>> units;
    // Units are gathered before any is handled because GapCheck looks ahead through the list in
    // reverse. If parsing breaks off midway, the units found so far are still used and the parse
    // error is returned at the end.
    const HRESULT parsed = ParseGovRecord(data, size, *gov, 1, [&](const RefPtr<CUnitHeader>& unit) {
        units.push_back(unit);
        return S_OK;
    });
    // Without a header there is no GOV to work with, so the current and previous GOV stay as they
    // were. E_FAIL covers a parse that reported success all the same.
    if (gov->HeaderLength() == 0)
        return FAILED(parsed) ? parsed : E_FAIL;
    HRESULT hr = S_OK;
    // Text GOVs are handled whatever textOnly says; the flag only holds back media, which then
    // leaves the current GOV unchanged as well.
    if (gov->IsTextGov())
        TextPath(gov, units);
    else if (!textOnly)
        hr = MakeMediaGOP(gov, units, keyOnly);
    return FAILED(parsed) ? parsed : hr;
}

// Drops texts already passed in the current direction. After a text at 1000, forward reading
// delivers 1000 again but not 999, while reverse reading delivers 999 but not 1000. Only a
// delivered text moves the mark, and the mark survives a change of direction until Reset.
void CFiledataConverter::TextPath(const RefPtr<CGovHeader>&, const std::vector<RefPtr<CUnitHeader>>& units)
{
    // Text records are not made the current GOV: the gap and end times of the stream come from
    // the media records, and a text record read ahead must not move them.
    if (!m_text)
        return;
    for (const auto& unit : units) {
        if (!unit->View().IsText())
            continue;
        const std::int64_t time = StampUnits(unit->Stamp());
        // Nothing delivered yet since the last reset: any text is the first in either direction.
        const bool deliver = !m_hasTextTime || (m_reverse ? time < m_lastTextTime : time >= m_lastTextTime);
        if (!deliver)
            continue;
        TextEntry entry;
        entry.sourceKey = unit->TextSource();
        entry.time = UnitsToDate(time);
        entry.text = TextOfPayload(unit->Payload(), unit->PayloadLength(), kJoinLimitReplay);
        m_text->AddText(std::move(entry));
        m_lastTextTime = time;
        m_hasTextTime = true;
    }
}

HRESULT CFiledataConverter::MakeMediaGOP(const RefPtr<CGovHeader>& gov, const std::vector<RefPtr<CUnitHeader>>& units,
                                         bool keyOnly)
{
    // GapCheck compares unit numbers with the sequence plus one, so at 0 only a unit numbered 1
    // can open a gap.
    gov->SetSequence(0);
    // The old current GOV must be saved before it is replaced. After an interruption the previous
    // GOV is left empty, which switches GapCheck off for this record alone.
    m_previous = m_interrupted ? RefPtr<CGovHeader>() : m_current;
    m_interrupted = false;
    m_current = gov;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const CUnitHeader& unit = *units[i];
        const std::uint8_t type = unit.Type();
        if (unit.View().IsText() || !Accepts(type))
            continue;
        bool first = false;
        if (gov->FirstUnitStamp() == 0) {
            gov->SetFirstUnitStamp(unit.Stamp());
            first = true;
            // Must run before m_lastVideoTime is updated below: in forward reading it still has to
            // hold the last video unit of the GOV before.
            if (m_kind == kKindVideo)
                GapCheck(*gov, units, i);
        }
        // Updated ahead of the keyOnly test, so frames that are skipped still count as recorded
        // and do not look like a gap.
        if (m_kind == kKindVideo && IsVideoUnit(type))
            m_lastVideoTime = StampTicks(unit.Stamp());
        if (keyOnly && !first)
            continue;

        CComPtr<COpenStreamItem> item;
        HRESULT hr = COpenStreamItem::Create(&item);
        if (FAILED(hr))
            return hr;
        switch (m_kind) {
        case kKindVideo:
        case kKindAudio: {
            std::uint64_t stamp = unit.Stamp();
            // These types carry a media time in two payload layouts, and one resyncer serves both.
            // If the payload does not parse, the item keeps the unit stamp and the resyncer does
            // not move.
            if (type == 9 || type == 10 || type == 11) {
                PrefixedAudio audio;
                if (SUCCEEDED(ParsePrefixedAudio(unit.Payload(), unit.PayloadLength(), &audio)))
                    stamp = m_resyncer.Resync(stamp, audio.mediaTime);
            } else if (type == 2) {
                VideoPayload media;
                if (SUCCEEDED(ParseVideoPayload(unit.Payload(), unit.PayloadLength(), &media)))
                    stamp = m_resyncer.Resync(stamp, media.mediaTime);
            }
            hr = item->FillMedia(*gov, unit, stamp);
            break;
        }
        case kKindMediaInformation:
            hr = item->FillMediaInformation(*gov, unit, 0);
            break;
        case kKindZlm: {
            DATE time = StampDate(unit.Stamp());
            const std::uint32_t n = m_packetiser.MakePackets(unit, m_packets.data(), kPacketBufferSize, &time);
            // A unit that gives no packets is logged and passed over, and the rest of the record
            // goes on. A failed fill, by contrast, ends the record.
            if (n == 0) {
                Log("CFiledataConverter::MakeMediaGOP", u"Error", vt::LogLevel::Error,
                    u"Unable to convert ZLM data from Unit to RTP packet, unit length %d",
                    static_cast<LONG>(unit.TotalLength()));
                continue;
            }
            hr = item->FillZlm(time, m_packets.data(), n);
            break;
        }
        default:
            continue;
        }
        if (FAILED(hr))
            return hr;
        Append(item);
    }
    return S_OK;
}

// Looks for a hole between this GOV and the one read before it. Both must have the same segment
// byte, and the unit must be the one expected first; otherwise the distance says nothing about a
// gap. It is called before the unit's item is appended, so a gap pair comes ahead of the GOV's
// items in both directions.
void CFiledataConverter::GapCheck(const CGovHeader& gov, const std::vector<RefPtr<CUnitHeader>>& units,
                                  std::size_t index)
{
    const CUnitHeader& unit = *units[index];
    if (!m_previous || m_previous->SegmentByte() != gov.SegmentByte() ||
        unit.Number() != static_cast<std::uint8_t>(gov.Sequence() + 1))
        return;
    if (!m_reverse) {
        const std::uint64_t u = StampTicks(unit.Stamp());
        // The first comparison keeps the unsigned difference from wrapping. From 900000, a unit at
        // 1008000 is exactly 108000 later and makes no gap; 1008001 does. The gap starts one frame
        // after the last one, since that frame still fills its interval.
        if (u > m_lastVideoTime && u - m_lastVideoTime > kGapTicks)
            AppendGap(StampDate(m_lastVideoTime) + m_previous->FrameIntervalDays(), StampDate(u));
        return;
    }
    // In reverse this GOV is the earlier one, so its last video unit is measured against the first
    // unit of the GOV read before.
    std::uint64_t lastVideo = StampTicks(unit.Stamp());
    for (std::size_t i = index; i < units.size(); ++i)
        if (IsVideoUnit(units[i]->Type()))
            lastVideo = StampTicks(units[i]->Stamp());
    const std::uint64_t later = StampTicks(m_previous->FirstUnitStamp());
    if (later > lastVideo && later - lastVideo > kGapTicks)
        AppendGap(StampDate(lastVideo) + gov.FrameIntervalDays(), StampDate(later));
}

// The begin time belongs to the earlier GOV in both directions; the flag tells MakeGapPair which
// way is being read. If the pair cannot be made, the gap is left out and parsing goes on.
void CFiledataConverter::AppendGap(DATE begin, DATE end)
{
    CComPtr<COpenStreamItem> pair[2];
    if (SUCCEEDED(MakeGapPair(begin, end, !m_reverse, pair)))
        for (auto& item : pair)
            Append(std::move(item));
}

void CFiledataConverter::Append(CComPtr<COpenStreamItem> item)
{
    CScopedLock lock(m_lock);
    m_output.push_back(std::move(item));
}

// Detach hands the queue's reference to the caller, who must release the item. With an empty queue
// the output is null.
HRESULT CFiledataConverter::TakeItem(COpenStreamItem** out)
{
    *out = nullptr;
    CScopedLock lock(m_lock);
    if (m_output.empty())
        return E_FAIL;
    *out = m_output.front().Detach();
    m_output.pop_front();
    return S_OK;
}

// The lock covers the queue only, so this must not run alongside ParseRecord. The last video time
// can stay because GapCheck does nothing until there is a previous GOV again.
void CFiledataConverter::Reset()
{
    {
        CScopedLock lock(m_lock);
        m_output.clear();
    }
    m_lastTextTime = 0;
    m_hasTextTime = false;
    m_previous = {};
    m_current = {};
    m_interrupted = false;
}

double CFiledataConverter::FrameInterval() const
{
    return m_current ? m_current->FrameIntervalDays() : kDefaultFrameIntervalDays;
}

// Either output may be null and is then skipped. The times follow the last media GOV; text records
// do not change them.
HRESULT CFiledataConverter::GovTimes(DATE* first, DATE* lastFrame) const
{
    if (!m_current)
        return E_FAIL;
    if (first)
        *first = StampDate(m_current->FirstUnitStamp());
    if (lastFrame)
        *lastFrame = UnitsToDate(GovEndUnits(*m_current));
    return S_OK;
}

HRESULT CFiledataConverter::ReadTrackRange(TNX::IMediaFileReader* reader, ULONG track, TrackRange* out)
{
    if (!reader || !out)
        return E_POINTER;
    *out = TrackRange{};
    HRESULT hr = reader->GetFirstTime(track, &out->firstRaw);
    if (FAILED(hr))
        return hr;
    out->first = UnitsToDate(out->firstRaw);
    LONGLONG last = 0;
    CComPtr<TNX::IMediaFileSample> sample;
    SamplePayload payload;
    // From here on failures return S_OK: the first time is already set, and an end of 0 tells the
    // caller that the end is unknown.
    if (FAILED(reader->GetLastTime(track, &last)))
        return S_OK;
    HRESULT read = reader->GetSampleAt(track, last, &sample.p);
    // The end of the data is the last sample that can be read, not the last one indexed.
    while (IsUnreadableSample(read)) {
        // The read writes to the raw pointer inside the smart pointer, so anything left there must
        // be released first or it would leak. The loop stops at a readable sample or at any other
        // error.
        sample.Release();
        read = reader->GetPreviousSample(track, &sample.p);
    }
    if (FAILED(read) || !sample || FAILED(payload.Read(sample)))
        return S_OK;
    RefPtr<CGovHeader> gov = RefPtr<CGovHeader>::Adopt(new CGovHeader());
    if (FAILED(gov->Read(payload.Data(), payload.Size(), nullptr)))
        return S_OK;
    // End and interval are set together, so an end of 0 always goes with the default interval.
    out->end = UnitsToDate(GovEndUnits(*gov));
    out->endInterval = gov->FrameIntervalDays();
    return S_OK;
}

} // namespace Quendar
