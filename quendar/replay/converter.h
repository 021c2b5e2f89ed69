// Turning the samples a replay stream reads into stream items: GOV records are parsed, the
// units of the stream's kind become items, audio stamps are smoothed, ZLM metadata is repacked
// into RTP packets, gaps inside the recording become gap pairs and text goes to the handler.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "platform/com/ptr.h"
#include "quendar/replay/streamitem.h"
#include "quendar/replay/textdata.h"
#include "quendar/runtime/lock.h"
#include "records/govrecord.h"
#include "tarnix/archive.h"
#include "tarnix/results.h"
#include "vca/zlm.h"

namespace Quendar {

enum ConverterKind : LONG {
    kKindVideo = 0,
    kKindAudio = 1,
    kKindMediaInformation = 2,
    kKindZlm = 4,
};

// Gaps: stamps further apart than this (1.2 s in 90 kHz ticks) interrupt the recording.
inline constexpr std::uint64_t kGapTicks = 108000;

// A sample the reader holds but cannot read (its data file is missing, its bytes do not
// verify). The reader has moved onto it, so the next read in either direction passes it.
inline bool IsUnreadableSample(HRESULT hr)
{
    return hr == TNX::hrCorruptedData || hr == TNX::hrFileOpenFailure;
}

class CAudioResyncer {
public:
    // The stamp to give an item: the unit stamp, or the last output advanced by the media time
    // while the two clocks agree. The unit's zone and daylight bits are kept.
    std::uint64_t Resync(std::uint64_t stamp, std::uint64_t mediaTime);

private:
    bool m_hasLast = false;
    std::uint64_t m_lastUnit = 0;
    std::uint64_t m_lastMedia = 0;
    std::int64_t m_unitAdvance = 0;
    std::int64_t m_outputAdvance = 0;
    std::uint64_t m_lastOutput = 0;
};

// Receives each packet a packetiser makes.
class IZLMHelperHandler {
public:
    virtual void OnPacket(const std::uint8_t* packet, std::uint32_t length, DATE itemTime) = 0;

protected:
    ~IZLMHelperHandler() = default;
};

class CZlmPacketiser {
public:
    static constexpr std::uint32_t kMaxPacketRecords = 1470;
    static constexpr std::uint32_t kRtpHeaderLength = vca::kRtpHeaderLength;
    static constexpr std::uint8_t kPayloadType = vca::kZlmPayloadType;

    // Framing 0: every packet is preceded by its length (LE u32).
    explicit CZlmPacketiser(std::uint32_t framing = 0, IZLMHelperHandler* sink = nullptr)
        : m_framing(framing), m_sink(sink)
    {
    }

    // Bytes written to `out`, 0 when the unit does not fit `capacity` or is not ZLM data.
    // `itemTime` is moved by 15 ms when units come closer than 15 ms.
    std::uint32_t MakePackets(const CUnitHeader& unit, std::uint8_t* out, std::uint32_t capacity, DATE* itemTime);
    void AddRecordType(std::uint16_t type) { m_filter.insert(type); }
    void Clear() { m_filter.clear(); }
    std::uint16_t Sequence() const { return static_cast<std::uint16_t>(m_sequence); }

private:
    std::uint32_t m_sequence = 0;
    std::uint64_t m_lastUnitTime = 0;
    std::uint32_t m_framing;
    IZLMHelperHandler* m_sink;
    std::set<std::uint16_t> m_filter;
};

class CFiledataConverter {
public:
    static constexpr std::uint32_t kPacketBufferSize = 8192;

    void SetKind(LONG kind, CTextDataHandler* handler);

    // E_INVALIDARG without a sample. Items made before a failure stay in the output list.
    HRESULT ParseSample(TNX::IMediaFileSample* sample, bool reverse, bool textOnly, bool keyOnly);
    // The same on a record already at hand.
    HRESULT ParseRecord(const std::uint8_t* data, std::uint64_t size, bool reverse, bool textOnly, bool keyOnly);

    // E_FAIL when empty.
    HRESULT TakeItem(COpenStreamItem** out);
    // Drops the items and the GOVs; the packetiser, resyncer and last video time go on.
    void Reset();
    // Samples were passed over unread: the next media GOV is not compared with the one before
    // it (the caller reports that gap). Interrupted until that GOV has been parsed.
    void Interrupt() { m_interrupted = true; }
    bool Interrupted() const { return m_interrupted; }

    // One frame interval of the current GOV in DATE units; 1/50 s without one.
    double FrameInterval() const;
    // DATE of the current GOV's first media unit and of its last frame; E_FAIL without GOV.
    HRESULT GovTimes(DATE* first, DATE* lastFrame) const;

    // The track's first time and the last frame of the GOV in its last sample.
    struct TrackRange {
        LONGLONG firstRaw = 0;
        DATE first = 0;
        DATE end = 0;
        double endInterval = kDefaultFrameIntervalDays;
    };
    // Fails only when the first time cannot be read; an unreadable end leaves it at 0.
    static HRESULT ReadTrackRange(TNX::IMediaFileReader* reader, ULONG track, TrackRange* out);

private:
    HRESULT MakeMediaGOP(const RefPtr<CGovHeader>& gov, const std::vector<RefPtr<CUnitHeader>>& units, bool keyOnly);
    void TextPath(const RefPtr<CGovHeader>& gov, const std::vector<RefPtr<CUnitHeader>>& units);
    void GapCheck(const CGovHeader& gov, const std::vector<RefPtr<CUnitHeader>>& units, std::size_t index);
    void Append(CComPtr<COpenStreamItem> item);
    void AppendGap(DATE begin, DATE end);
    bool Accepts(std::uint8_t type) const;

    CRL_CriticalSection m_lock; // the output list
    std::deque<CComPtr<COpenStreamItem>> m_output;
    RefPtr<CGovHeader> m_previous;
    RefPtr<CGovHeader> m_current;
    RefPtr<CTextDataHandler> m_text;
    std::int64_t m_lastTextTime = 0;
    bool m_hasTextTime = false;
    bool m_reverse = false;
    LONG m_kind = kKindVideo;
    CAudioResyncer m_resyncer;
    CZlmPacketiser m_packetiser;
    std::vector<std::uint8_t> m_packets = std::vector<std::uint8_t>(kPacketBufferSize);
    std::uint64_t m_lastVideoTime = 0;
    bool m_interrupted = false;
};

} // namespace Quendar
