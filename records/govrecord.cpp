/*
 * Turns the bytes of one record into a header object and a series of units, and decides whether
 * the record's digests hold. ReadUnitView checks a unit's lengths, UnitWalker steps from unit to
 * unit with it, and both ParseGovRecord and CheckGovRecord run on that walker. The parser copies
 * each unit into a block of its own before handing it to the callback, while the check reads the
 * units in place. Both take the stream position from the walker, and it enters each unit digest,
 * so a change to how it advances makes digests stop matching.
 */
#include "records/govrecord.h"

#include <cstring>
#include <limits>
#include <new>

#include "records/bytes.h"

namespace Quendar {

using namespace Format;

namespace {
// The text ends at the first zero or at the end of the field, so a name that fills the field needs
// no terminator.
QString GovText(const std::uint8_t* p)
{
    QString s;
    for (std::uint32_t i = 0; i < kGovTextChars; ++i) {
        const char16_t c = Bytes::LoadLe16(p + 2 * i);
        if (c == 0)
            break;
        s.append(QChar(c));
    }
    return s;
}

HRESULT CheckGovHeader(const std::uint8_t* data, std::uint64_t available)
{
    if (!data || available < kGovHeaderLength)
        return E_FAIL;
    if (Bytes::LoadLe32(data + kGovOffZero) != 0 || Bytes::LoadLe32(data + kGovOffMagic) != kGovMagic)
        return E_FAIL;
    // The digest covers the header up to its stated length, and only 124 bytes are held.
    if (Bytes::LoadLe16(data + kGovOffHeaderLength) != kGovHeaderLength)
        return E_FAIL;
    return S_OK;
}
} // namespace

HRESULT ReadUnitView(const std::uint8_t* p, std::uint64_t left, UnitView* out)
{
    if (!p || !out || left < kUnitHeaderLength)
        return E_FAIL;
    const std::uint32_t headerLength = Bytes::LoadLe16(p + kUnitOffHeaderLength);
    const std::uint32_t totalLength = Bytes::LoadLe32(p + kUnitOffTotalLength);
    // The order of the limits matters below: with the header length no larger than the total, the
    // payload length cannot wrap. For example, header 36 and total 100 give 64 payload bytes when
    // 100 bytes are left, and E_FAIL when 99 are. A payload of zero bytes is accepted.
    if (headerLength < kUnitHeaderLength || headerLength > totalLength || totalLength > left)
        return E_FAIL;
    out->unit = p;
    out->headerLength = headerLength;
    out->totalLength = totalLength;
    out->stamp = Bytes::LoadLe64(p + kUnitOffStamp);
    out->type = p[kUnitOffType];
    out->flags = p[kUnitOffFlags];
    out->textSource = p[kUnitOffTextSource];
    out->payload = p + headerLength;
    out->payloadLength = totalLength - headerLength;
    return S_OK;
}

// A null pointer counts as zero bytes, so the first Next returns S_FALSE instead of reading.
UnitWalker::UnitWalker(const std::uint8_t* units, std::uint64_t length, std::uint8_t firstNumber)
    : m_units(units), m_length(units ? length : 0), m_number(firstNumber), m_nextNumber(firstNumber)
{
}

HRESULT UnitWalker::Next(UnitView* out)
{
    if (m_failed)
        return E_FAIL;
    if (m_offset >= m_length)
        return S_FALSE;
    UnitView unit;
    if (FAILED(ReadUnitView(m_units + m_offset, m_length - m_offset, &unit))) {
        // The failure is kept because a unit with bad lengths gives no distance by which to step
        // over it.
        m_failed = true;
        return E_FAIL;
    }
    m_number = m_nextNumber++;
    // A unit's position is the sum before it, and text units get a position without advancing it.
    // Video of 100 bytes, text of 60 and video of 80 get positions 0, 100 and 100, and the next
    // unit gets 180.
    m_position = m_nextPosition;
    if (!unit.IsText())
        m_nextPosition += unit.totalLength;
    m_offset += unit.totalLength; // at least 36: every step moves on
    if (out)
        *out = unit;
    return S_OK;
}

bool ComputeUnitDigest(CRecordDigest& ctx, const UnitView& unit, std::uint64_t streamPosition, Digest* out)
{
    return ComputeUnitDigest(ctx, unit.unit, unit.headerLength, unit.payloadLength, unit.IsText(), streamPosition,
                             out->data());
}

bool UnitDigestMatches(CRecordDigest& ctx, const UnitView& unit, std::uint64_t streamPosition)
{
    Digest d;
    // A digest that could not be computed also gives false here. CheckGovRecord calls
    // ComputeUnitDigest itself so that it can report that case apart from a mismatch.
    return unit.unit && ComputeUnitDigest(ctx, unit, streamPosition, &d) && DigestsEqual(d.data(), unit.StoredDigest());
}

// Flags 0x1 | 0x10 give 0x40 | 0x10 = 0x50. GOV bits without a table entry, such as 0x80, add
// nothing.
std::uint32_t InfoEventFlagsOf(std::uint32_t govFlags)
{
    std::uint32_t flags = 0;
    for (const GovEventBit& bit : kGovEventBits)
        if (govFlags & bit.govMask)
            flags |= bit.infoEventFlag;
    return flags;
}

// ---- CGovHeader

CGovHeader::CGovHeader() = default;

HRESULT CGovHeader::Read(const std::uint8_t* data, std::uint64_t available, std::uint64_t* consumed)
{
    const HRESULT hr = CheckGovHeader(data, available);
    if (FAILED(hr))
        return hr;
    // The copy lets the getters work after the sample's buffer is gone. A failed check returns
    // earlier and leaves the previous header and parse state in place.
    std::memcpy(m_raw, data, kGovHeaderLength);
    m_firstUnitStamp = 0;
    m_runningTotal = kGovHeaderLength;
    m_sequence = 0;
    if (consumed)
        *consumed = kGovHeaderLength;
    return S_OK;
}

std::uint32_t CGovHeader::HeaderLength() const
{
    return Bytes::LoadLe16(m_raw + kGovOffHeaderLength);
}
std::uint32_t CGovHeader::TotalLength() const
{
    return Bytes::LoadLe32(m_raw + kGovOffTotalLength);
}
std::uint32_t CGovHeader::Flags() const
{
    return Bytes::LoadLe32(m_raw + kGovOffFlags);
}
std::uint64_t CGovHeader::LastFrameStamp() const
{
    return Bytes::LoadLe64(m_raw + kGovOffLastFrameStamp);
}
QString CGovHeader::OwnerName() const
{
    return GovText(m_raw + kGovOffOwner);
}
QString CGovHeader::Name() const
{
    return GovText(m_raw + kGovOffName);
}

QString CGovHeader::MacText() const
{
    const std::uint8_t* m = Mac();
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

std::uint32_t CGovHeader::PictureWidth() const
{
    switch (PictureSizeCode()) {
    case 0:
    case 3:
        return 352;
    case 1:
    case 2:
    case 4:
        return 704;
    case 5:
        return 1280;
    case 6:
        return 1920;
    default:
        return 0;
    }
}

// Codes 0, 1 and 3 carry half the lines of the video standard, so code 1 is 704 x 288 for standard
// 0 and 704 x 240 for others. Codes 5 and 6 do not depend on the standard.
std::uint32_t CGovHeader::PictureHeight() const
{
    switch (PictureSizeCode()) {
    case 0:
    case 1:
    case 3:
        return LineCount() / 2;
    case 2:
    case 4:
        return LineCount();
    case 5:
        return 720;
    case 6:
        return 1080;
    default:
        return 0;
    }
}

std::uint32_t CGovHeader::FramesPerSecond() const
{
    return FramesPerSecondOf(FrameRateCode(), VideoStandard());
}

// The divisions drop the fraction: from a base of 25, codes 2, 4 and 8 give 12, 6 and 3, and from
// 30 they give 15, 7 and 3.
std::uint32_t CGovHeader::FramesPerSecondOf(std::uint8_t frameRateCode, std::uint8_t videoStandard)
{
    const std::uint32_t base = videoStandard == 0 ? 25 : 30;
    switch (frameRateCode) {
    case 1:
        return base;
    case 2:
        return base / 2;
    case 4:
        return base / 4;
    case 8:
        return base / 8;
    case 16:
        return 1;
    case 17:
        return 2 * base;
    default:
        return 0;
    }
}

double CGovHeader::FrameIntervalDays() const
{
    const std::uint32_t fps = FramesPerSecond();
    // DATE units are days, hence the 86400 seconds. The test for zero keeps an unknown code from
    // dividing by zero.
    return fps == 0 ? 0.0 : 1.0 / fps / 86400.0;
}

// ---- CUnitHeader

CUnitHeader::CUnitHeader() = default;

void CUnitHeader::Adopt(std::unique_ptr<std::uint8_t[]> block, const UnitView& view)
{
    m_block = std::move(block);
    m_view = view;
    // The view still points into the caller's buffer, so both pointers are moved to the owned
    // block. The lengths stay valid because the block has the same layout.
    m_view.unit = m_block.get();
    m_view.payload = m_block.get() + view.headerLength;
    std::memcpy(m_raw, m_block.get(), kUnitHeaderLength);
}

HRESULT CUnitHeader::Read(const std::uint8_t* p, std::uint64_t left, std::uint64_t* consumed)
{
    UnitView view;
    if (FAILED(ReadUnitView(p, left, &view)))
        return E_FAIL;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[view.totalLength]);
    if (!block)
        return E_OUTOFMEMORY;
    std::memcpy(block.get(), p, view.totalLength);
    Adopt(std::move(block), view);
    if (consumed)
        *consumed = view.totalLength;
    return S_OK;
}

HRESULT CUnitHeader::FromData(const std::uint8_t* data, std::uint64_t length)
{
    // The limit leaves room for the 36 header bytes, so the total below still fits in 32 bits.
    if ((!data && length > 0) || length > std::numeric_limits<std::uint32_t>::max() - kUnitHeaderLength)
        return E_INVALIDARG;
    const std::uint32_t total = static_cast<std::uint32_t>(length) + kUnitHeaderLength;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[total]());
    if (!block)
        return E_OUTOFMEMORY;
    Bytes::StoreLe16(block.get() + kUnitOffHeaderLength, kUnitHeaderLength);
    Bytes::StoreLe32(block.get() + kUnitOffTotalLength, total);
    if (length > 0)
        std::memcpy(block.get() + kUnitHeaderLength, data, length);
    UnitView view;
    // The result needs no test: the lengths just stored are 36 and the full block size, which meet
    // the limits of ReadUnitView.
    ReadUnitView(block.get(), total, &view);
    Adopt(std::move(block), view);
    return S_OK;
}

bool CUnitHeader::DigestMatches(CRecordDigest& ctx) const
{
    // The position must be set with SetStreamPosition before this call; until then it is 0, which
    // suits only a unit with no non-text unit before it.
    return m_block && UnitDigestMatches(ctx, m_view, m_streamPosition);
}

bool CUnitHeader::DigestMatches() const
{
    CRecordDigest ctx;
    return DigestMatches(ctx);
}

// ---- Records

HRESULT ParseGovRecord(const std::uint8_t* data, std::uint64_t size, CGovHeader& gov, std::uint8_t firstNumber,
                       const std::function<HRESULT(const RefPtr<CUnitHeader>& unit)>& onUnit)
{
    std::uint64_t consumed = 0;
    HRESULT hr = gov.Read(data, size, &consumed);
    if (FAILED(hr))
        return hr;
    const std::uint8_t* units = data + consumed;
    const std::uint64_t length = size - consumed;
    UnitWalker walker(units, length, firstNumber);
    for (;;) {
        // Taken before Next, which moves the offset past the unit that is about to be copied.
        const std::uint64_t offset = walker.Offset();
        UnitView view;
        hr = walker.Next(&view);
        if (hr == S_FALSE)
            return S_OK;
        if (FAILED(hr))
            return hr;
        RefPtr<CUnitHeader> unit = MakeRef<CUnitHeader>();
        hr = unit->Read(units + offset, length - offset, nullptr);
        if (FAILED(hr))
            return hr;
        // Number and position are set before the callback runs, since the callback may call
        // DigestMatches.
        unit->SetNumber(walker.Number());
        unit->SetStreamPosition(walker.StreamPosition());
        hr = onUnit ? onUnit(unit) : S_OK;
        if (FAILED(hr))
            return hr;
        // Added after the callback, so during the callback the running total does not yet include
        // the current unit. At a successful end it equals the record size.
        gov.AddToRunningTotal(view.totalLength);
    }
}

RecordCheck CheckGovRecord(CRecordDigest& ctx, const std::uint8_t* data, std::uint64_t size)
{
    RecordCheck check;
    check.result = CheckGovHeader(data, size);
    if (FAILED(check.result))
        return check;
    // A wrong total is a verdict, not a read error: the result is S_OK, genuine stays false and no
    // unit is checked.
    if (Bytes::LoadLe32(data + kGovOffTotalLength) != size) {
        check.result = S_OK;
        return check;
    }
    // The unit digests need their own context because ctx stays open across the whole walk,
    // gathering the GOV digest.
    CRecordDigest unitCtx;
    if (!StartGovDigest(ctx, data, kGovHeaderLength)) {
        check.result = E_OUTOFMEMORY;
        return check;
    }
    UnitWalker walker(data + kGovHeaderLength, size - kGovHeaderLength, 1);
    for (;;) {
        UnitView unit;
        const HRESULT hr = walker.Next(&unit);
        if (hr == S_FALSE)
            break;
        if (FAILED(hr)) {
            check.result = hr;
            return check;
        }
        Digest d;
        if (!ComputeUnitDigest(unitCtx, unit, walker.StreamPosition(), &d)) {
            check.result = E_OUTOFMEMORY;
            return check;
        }
        ++check.unitsChecked;
        // The first mismatch settles the verdict and ends the walk, and unitsChecked already
        // counts the unit that failed.
        if (!DigestsEqual(d.data(), unit.StoredDigest())) {
            check.result = S_OK;
            return check;
        }
        // The stored digest has just been found equal to the computed one, so adding it ties the
        // unit's content and its place in the order to the GOV digest.
        ctx.Add(unit.StoredDigest(), kDigestLength);
    }
    Digest gov;
    if (!ctx.Finish(gov.data())) {
        check.result = E_OUTOFMEMORY;
        return check;
    }
    check.result = S_OK;
    check.genuine = DigestsEqual(gov.data(), data + kGovOffDigest);
    return check;
}

RecordCheck CheckGovRecord(const std::uint8_t* data, std::uint64_t size)
{
    CRecordDigest ctx;
    return CheckGovRecord(ctx, data, size);
}

} // namespace Quendar
