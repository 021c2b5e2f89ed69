// Reading GOV records: the GOV header, the units after it, and the record check.
//
// A media sample's payload is one GOV record: a 124-byte GOV header followed by units without
// padding. All lengths are checked with unsigned 64-bit arithmetic before any byte is touched,
// so a hostile record gives E_FAIL and never an over-read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

#include "platform/base/hresult.h"
#include "records/digest.h"
#include "records/format.h"
#include "records/refcounted.h"

namespace Quendar {

// One unit of a record, read in place.
struct UnitView {
    const std::uint8_t* unit = nullptr; // the unit header
    std::uint32_t headerLength = 0;
    std::uint32_t totalLength = 0;
    std::uint64_t stamp = 0;
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint8_t textSource = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadLength = 0;

    const std::uint8_t* StoredDigest() const { return unit + Format::kUnitOffDigest; }
    bool IsText() const { return type == static_cast<std::uint8_t>(Format::UnitType::Text); }
    bool HasSecondReference() const { return (flags & Format::kUnitFlagSecondReference) != 0; }
};

// Reads the unit at `p`, with `left` bytes up to the end of the record: E_FAIL unless
// 36 <= header length <= total length <= left.
HRESULT ReadUnitView(const std::uint8_t* p, std::uint64_t left, UnitView* out);

// Walks the units after a GOV header in place, numbering them and tracking the position of
// each payload in the unit stream (the header and payload bytes of the non-text units before
// it).
class UnitWalker {
public:
    // `units` is the first byte after the GOV header, `length` the bytes from there to the end
    // of the record. The first unit gets `firstNumber`; numbers wrap as 8-bit values.
    UnitWalker(const std::uint8_t* units, std::uint64_t length, std::uint8_t firstNumber = 1);

    // S_OK with the next unit; S_FALSE when no bytes are left; E_FAIL when the bytes left do
    // not hold a unit (the walk is then over).
    HRESULT Next(UnitView* out);

    std::uint8_t Number() const { return m_number; } // of the unit last returned
    std::uint64_t StreamPosition() const { return m_position; } // of the unit last returned
    std::uint64_t Offset() const { return m_offset; } // bytes walked so far

private:
    const std::uint8_t* m_units;
    std::uint64_t m_length;
    std::uint64_t m_offset = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_nextPosition = 0;
    std::uint8_t m_number;
    std::uint8_t m_nextNumber;
    bool m_failed = false;
};

// The unit digest of `unit`, whose payload sits at `streamPosition` of its GOV's unit stream.
bool ComputeUnitDigest(CRecordDigest& ctx, const UnitView& unit, std::uint64_t streamPosition, Digest* out);
bool UnitDigestMatches(CRecordDigest& ctx, const UnitView& unit, std::uint64_t streamPosition);

// Pieces of the GOV flags: which event flag a media-information item receives and which event
// type the event and timeline searches report, per GOV flag bit.
struct GovEventBit {
    std::uint32_t govMask;
    std::uint32_t infoEventFlag;
    std::int32_t eventType;
};
inline constexpr GovEventBit kGovEventBits[] = {
    {0x1, 0x40, 6},       {0x2, 0x80, 7},   {0x4, 0x2, 1},         {0x8, 0x100000, 20},   {0x10, 0x10, 4},
    {0x20, 0x200000, 21}, {0x40, 0x100, 8}, {0x200, 0x800000, 23}, {0x400, 0x400000, 22},
};
// The event flags of a media-information item for the GOV flags `govFlags` (0 when none).
std::uint32_t InfoEventFlagsOf(std::uint32_t govFlags);

// The frame interval, in DATE units, when no GOV is at hand: 1/50 s.
inline constexpr double kDefaultFrameIntervalDays = 1.0 / 50.0 / 86400.0;

class CGovHeader : public CRL_RefCounted, public ObjectTracker::CTrackedObject {
public:
    CGovHeader();

    // E_FAIL for fewer than 124 bytes, a non-zero first word, a wrong magic or a header length
    // other than 124; otherwise copies the header, resets the parse state and consumes 124.
    HRESULT Read(const std::uint8_t* data, std::uint64_t available, std::uint64_t* consumed);

    const std::uint8_t* Raw() const { return m_raw; }
    std::uint32_t HeaderLength() const;
    std::uint32_t TotalLength() const;
    const std::uint8_t* Mac() const { return m_raw + Format::kGovOffMac; }
    QString MacText() const; // "%02x:%02x:%02x:%02x:%02x:%02x"
    QString OwnerName() const;
    std::uint8_t SegmentByte() const { return m_raw[Format::kGovOffSegment]; }
    QString Name() const;
    const std::uint8_t* StoredDigest() const { return m_raw + Format::kGovOffDigest; }
    std::uint32_t Flags() const;
    bool IsTextGov() const { return (Flags() & Format::kGovFlagText) != 0; }
    std::uint64_t LastFrameStamp() const;
    std::uint8_t PictureSizeCode() const { return m_raw[Format::kGovOffPictureSize]; }
    std::uint8_t FrameRateCode() const { return m_raw[Format::kGovOffFrameRate]; }
    std::uint8_t VideoStandard() const { return m_raw[Format::kGovOffVideoStandard]; }

    // 576 lines and 25 Hz for standard 0, 480 lines and 30 Hz for any other.
    std::uint32_t LineCount() const { return VideoStandard() == 0 ? 576 : 480; }
    std::uint32_t BaseFrameRate() const { return VideoStandard() == 0 ? 25 : 30; }
    // 0 for an unknown picture-size code.
    std::uint32_t PictureWidth() const;
    std::uint32_t PictureHeight() const;
    std::uint32_t PixelsPerFrame() const { return PictureWidth() * PictureHeight(); }
    // Whole frames per second by the frame-rate code; 0 for an unknown code.
    std::uint32_t FramesPerSecond() const;
    // The same for the header's frame-rate code and video standard.
    static std::uint32_t FramesPerSecondOf(std::uint8_t frameRateCode, std::uint8_t videoStandard);
    // One frame interval in DATE units; 0 for an unknown frame-rate code.
    double FrameIntervalDays() const;

    // Parse state of the sample being walked.
    std::uint64_t FirstUnitStamp() const { return m_firstUnitStamp; }
    void SetFirstUnitStamp(std::uint64_t stamp) { m_firstUnitStamp = stamp; }
    std::uint64_t RunningTotal() const { return m_runningTotal; }
    void AddToRunningTotal(std::uint64_t bytes) { m_runningTotal += bytes; }
    std::uint8_t Sequence() const { return m_sequence; }
    void SetSequence(std::uint8_t value) { m_sequence = value; }

private:
    ~CGovHeader() override = default;

    std::uint8_t m_raw[Format::kGovHeaderLength] = {};
    std::uint64_t m_firstUnitStamp = 0;
    std::uint64_t m_runningTotal = Format::kGovHeaderLength;
    std::uint8_t m_sequence = 0;
};

class CUnitHeader : public CRL_RefCounted, public ObjectTracker::CTrackedObject {
public:
    CUnitHeader();

    // Reads and copies the unit at `p` with `left` bytes to the end of its record (the checks
    // of ReadUnitView); E_OUTOFMEMORY when the block cannot be allocated. Consumes the unit's
    // total length.
    HRESULT Read(const std::uint8_t* p, std::uint64_t left, std::uint64_t* consumed);
    // A unit of bare data: a zero header of 36 bytes (with its lengths set) and the data.
    HRESULT FromData(const std::uint8_t* data, std::uint64_t length);

    // The 36 bytes of the unit header.
    const std::uint8_t* RawHeader() const { return m_raw; }
    UnitView View() const { return m_view; }
    std::uint32_t HeaderLength() const { return m_view.headerLength; }
    std::uint32_t TotalLength() const { return m_view.totalLength; }
    std::uint64_t Stamp() const { return m_view.stamp; }
    std::uint8_t Type() const { return m_view.type; }
    std::uint8_t Flags() const { return m_view.flags; }
    std::uint8_t TextSource() const { return m_view.textSource; }
    const std::uint8_t* Block() const { return m_block.get(); }
    const std::uint8_t* Payload() const { return m_view.payload; }
    std::uint8_t* MutablePayload() { return m_block ? m_block.get() + m_view.headerLength : nullptr; }
    std::uint32_t PayloadLength() const { return m_view.payloadLength; }
    // The block, for text units only.
    const std::uint8_t* Text() const { return m_view.IsText() ? m_block.get() : nullptr; }
    // The block, for units flagged as keeping a second reference to their bytes.
    const std::uint8_t* SecondReference() const { return m_view.HasSecondReference() ? m_block.get() : nullptr; }

    std::uint8_t Number() const { return m_number; }
    void SetNumber(std::uint8_t number) { m_number = number; }
    std::uint64_t StreamPosition() const { return m_streamPosition; }
    void SetStreamPosition(std::uint64_t position) { m_streamPosition = position; }

    // The unit digest check at the unit's stream position.
    bool DigestMatches(CRecordDigest& ctx) const;
    bool DigestMatches() const;

private:
    ~CUnitHeader() override = default;
    void Adopt(std::unique_ptr<std::uint8_t[]> block, const UnitView& view);

    std::uint8_t m_raw[Format::kUnitHeaderLength] = {};
    std::unique_ptr<std::uint8_t[]> m_block;
    UnitView m_view;
    std::uint8_t m_number = 0;
    std::uint64_t m_streamPosition = 0;
};

// Parses one sample's record: reads the GOV header into `gov` (sequence 0, running total 124,
// no first-unit stamp) and hands each unit, copied, numbered from `firstNumber` and with its
// stream position, to `onUnit`, adding its total length to the running total. Ends with S_OK
// when no bytes are left, E_FAIL when the header or a unit fails to read, or the first failure
// `onUnit` returns; units handed on before stay handed on.
HRESULT ParseGovRecord(const std::uint8_t* data, std::uint64_t size, CGovHeader& gov, std::uint8_t firstNumber,
                       const std::function<HRESULT(const RefPtr<CUnitHeader>& unit)>& onUnit);

// The verdict on one record. `result` is S_OK when the record could be read to its end;
// E_FAIL when its header or a unit fails to read; E_OUTOFMEMORY when the digest library could
// not run. Only S_OK with `genuine` set is authentic.
struct RecordCheck {
    HRESULT result = E_FAIL;
    bool genuine = false;
    std::uint32_t unitsChecked = 0; // units whose digest was compared
};

// Checks every unit digest and the GOV digest of a sample's record. A record whose sample
// size differs from its total GOV length is not genuine: header fields cannot be changed and
// padded past the check.
RecordCheck CheckGovRecord(CRecordDigest& ctx, const std::uint8_t* data, std::uint64_t size);
RecordCheck CheckGovRecord(const std::uint8_t* data, std::uint64_t size);

} // namespace Quendar
