/*
 * Reads and writes trajectory records as a bit stream: a header with field flags and chunk widths,
 * an absolute first point, then further points as differences from their predecessor. A difference
 * is cut into chunks, lowest bits first, and a point takes as many rounds of chunks as its
 * neediest field requires, with one bit after a round telling whether another follows. Write
 * computes its differences from the values Read will have rebuilt, so field order, chunk limits
 * and rounding must change in both together. Two further methods convert a record's times and
 * vector precision in place.
 */
#include "vca/trajectory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace vca {

namespace {

constexpr std::uint8_t kPosition = 0x01, kOrigin = 0x02, kVectors = 0x04, kSize = 0x08, kOffset = 0x10, kFlags = 0x20,
                       kLast = 0x40, kFirst = 0x80;

// A delta read as chunks: two's complement of the bits read when they are fewer than 16,
// else its low 16 bits.
std::int32_t SignedDelta(std::uint64_t raw, unsigned bits)
{
    // A class of width 0 has no bits, and the sign shift below would be by -1.
    if (bits == 0)
        return 0;
    if (bits >= 16)
        return static_cast<std::int16_t>(raw & 0xFFFF);
    // Flipping the sign bit and subtracting it extends the sign: of 4 bits, 1111 becomes 7 - 8 =
    // -1 and 1000 becomes 0 - 8 = -8.
    const std::uint64_t sign = 1ull << (bits - 1);
    raw &= (1ull << bits) - 1;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign));
}

// Whether v lies in the two's complement range of `bits`, as -8 to 7 for 4 bits. `bits` must be at
// least 1; from 64 on the answer is given without a shift that would overflow.
bool FitsSigned(std::int64_t v, unsigned bits)
{
    return bits >= 64 || (v >= -(1ll << (bits - 1)) && v < (1ll << (bits - 1)));
}

// Bits for v as a two's complement field (at least 1).
unsigned SignedBits(std::int64_t v)
{
    // 0 and -1 need 1 bit, 1 needs 2, -8 needs 4 and 8 needs 5, because the sign takes a bit of
    // its own.
    unsigned n = 1;
    while (!FitsSigned(v, n))
        ++n;
    return n;
}

// One delta class's chunk reading: a width, a limit of bits, the bits read and their value.
struct Chunked {
    unsigned width = 0;
    unsigned limit = 16;
    unsigned bits = 0;
    std::uint64_t value = 0;
    bool Read(C_ZLMBitStream& s)
    {
        // A class that has its limit takes nothing more from the stream but still succeeds, so the
        // other classes can go on with further rounds.
        if (bits >= limit)
            return true;
        std::uint32_t c = 0;
        if (!s.ReadBits(width, &c))
            return false;
        // Later chunks hold higher bits: with width 4, 1000 and then 0000 give 8.
        value |= std::uint64_t(c) << bits;
        bits += width;
        return true;
    }
};

} // namespace

// Returns false only for a null record. A stream that ends early still gives true with the part
// read so far, so a caller must look at the points: none means that the header or the first point
// was incomplete. signedFirstPosition reads the first x and y as two's complement. It doesn't suit
// records from Write, which stores them unsigned: 5 in three bits, 101, would come back as -3.
bool C_ZLMTrajectoryCoder::Read(C_ZLMBitStream& s, C_ZLMTrajectory* record, bool signedFirstPosition)
{
    if (!record)
        return false;
    // A fresh record that keeps its points' room: one is read per unit, all day.
    std::vector<C_ZLMTrajectoryControlPoint> room = std::move(record->points);
    // clear drops the points but keeps their storage, which was moved out before the reset below
    // could discard it.
    room.clear();
    *record = C_ZLMTrajectory{};
    record->points = std::move(room);
    std::uint32_t id = 0, base = 0, f = 0, a = 0, unit = 0, b = 0, v = 0, w = 0;
    if (!s.ReadBits(32, &id))
        return true;
    record->objectId = id;
    // a and b hold a length less one, so the unit takes 1 to 32 bits and v 1 to 16. These fields
    // are stored only once the whole group is in; an end before that leaves them at their defaults
    // with just the id set.
    if (!s.ReadBits(32, &base) || !s.ReadBits(8, &f) || !s.ReadBits(5, &a) || !s.ReadBits(a + 1, &unit) ||
        !s.ReadBits(4, &b) || !s.ReadBits(b + 1, &v) || !s.ReadBits(4, &w))
        return true;
    record->baseTime = base;
    record->timeUnit = unit;
    record->v = static_cast<std::uint16_t>(v);
    record->w = static_cast<std::uint16_t>(w);
    record->firstPointFlag = f & kFirst;
    record->lastPointFlag = f & kLast;
    // 4 is the precision of a record without vectors, which has no field for it.
    std::uint32_t precision = 4, tw = 0, gw = 0, p = 0, pw = 0, sz = 0, sw = 0, o = 0, ow = 0, fw = 0;
    if ((f & kVectors) && !s.ReadBits(3, &precision))
        return true;
    record->precision = static_cast<std::uint8_t>(precision);
    if (!s.ReadBits(3, &tw) || !s.ReadBits(3, &gw))
        return true;
    // Widths for time, position, size and flags are sent less one, as they can't be 0. The gap and
    // offset widths are sent as they are, and there 0 means that the class has no bits.
    ++tw;
    if ((f & (kPosition | kOrigin)) && (!s.ReadBits(4, &p) || !s.ReadBits(3, &pw)))
        return true;
    if ((f & kSize) && (!s.ReadBits(4, &sz) || !s.ReadBits(3, &sw)))
        return true;
    if ((f & kOffset) && (!s.ReadBits(4, &o) || !s.ReadBits(3, &ow)))
        return true;
    if ((f & kFlags) && !s.ReadBits(3, &fw))
        return true;
    ++pw;
    ++sw;
    ++fw;

    // The first point, absolute.
    C_ZLMTrajectoryControlPoint pt;
    std::int32_t width = 0, height = 0, ox = 0, oy = 0;
    std::uint32_t u = 0, vw = 0;
    auto readU = [&](unsigned n, std::int32_t* out) {
        if (!s.ReadBits(n, &u))
            return false;
        *out = static_cast<std::int32_t>(u);
        return true;
    };
    std::int32_t x = 0, y = 0, left = 0, top = 0;
    bool ok = true;
    // At 16 bits the plain read serves as well, since the cast in store turns the top bit into the
    // sign.
    if ((f & kPosition) && signedFirstPosition && p + 1 < 16)
        ok = s.ReadSignedBits(p + 1, &x) && s.ReadSignedBits(p + 1, &y);
    else if (f & kPosition)
        ok = readU(p + 1, &x) && readU(p + 1, &y);
    if (ok && (f & kOrigin))
        ok = readU(p + 1, &left) && readU(p + 1, &top);
    if (ok && (f & kSize))
        ok = readU(sz + 1, &width) && readU(sz + 1, &height);
    if (ok && (f & kOffset))
        ok = s.ReadSignedBits(o + 1, &ox) && s.ReadSignedBits(o + 1, &oy);
    if (ok && (f & kFlags)) {
        ok = s.ReadBits(fw, &u);
        pt.objectFlags = static_cast<std::uint8_t>(u);
    }
    std::int32_t vx = 0, vy = 0;
    if (ok && (f & kVectors)) {
        ok = s.ReadBit(&pt.hasVector);
        std::uint32_t vb = 0;
        if (ok && pt.hasVector)
            ok = s.ReadBits(4, &vb) && s.ReadSignedBits(vb + 1, &vx) && s.ReadSignedBits(vb + 1, &vy);
        // The chunk width for later vectors follows even when the first point has no vector
        // itself.
        ok = ok && s.ReadBits(3, &vw);
        ++vw;
    }
    if (!ok)
        return true;
    // Completion from the offset and the size.
    std::int32_t right = 0, bottom = 0;
    // Fills in what the flags left out and must run before store, which takes right and bottom
    // from here. With x 100, width 45 and offset -2, left is 100 - 22 + 2 = 80 and right is 125.
    // Without a position, x is taken from this point's left edge and the right edge of the point
    // before, 0 for the first.
    auto complete = [&](std::int32_t prevRight, std::int32_t prevBottom) {
        if (!(f & kPosition) && (f & kOrigin) && (f & kOffset)) {
            x = ox + (left + prevRight) / 2;
            y = oy + (top + prevBottom) / 2;
        }
        if (!(f & kOrigin) && (f & kPosition) && (f & kSize) && (f & kOffset)) {
            left = x - width / 2 - ox;
            top = y - height / 2 - oy;
        }
        right = left + width;
        bottom = top + height;
    };
    complete(0, 0);
    auto store = [&](C_ZLMTrajectoryControlPoint& q) {
        q.x = static_cast<std::int16_t>(x);
        q.y = static_cast<std::int16_t>(y);
        q.left = static_cast<std::int16_t>(left);
        q.top = static_cast<std::int16_t>(top);
        q.right = static_cast<std::int16_t>(right);
        q.bottom = static_cast<std::int16_t>(bottom);
        q.vectorX = static_cast<std::int16_t>(vx);
        q.vectorY = static_cast<std::int16_t>(vy);
    };
    store(pt);
    record->points.push_back(pt);

    // Less than a whole byte is taken as padding and ends the record.
    while (s.RemainingBytes() > 0) {
        const C_ZLMTrajectoryControlPoint prev = record->points.back();
        C_ZLMTrajectoryControlPoint q;
        if ((f & kVectors) && !s.ReadBit(&q.hasVector))
            break;
        // The second number is the limit in bits: 32 for a time, 8 for a gap, 16 for the rest.
        // Classes whose flag is off are never read, keep the value 0 and so give a difference of
        // 0.
        Chunked time{tw, 32}, gap{gw, 8}, cx{pw}, cy{pw}, cl{pw}, ct{pw}, cw{sw}, ch{sw}, cox{ow}, coy{ow}, cvx{vw},
            cvy{vw};
        unsigned rounds = 0;
        bool more = true, failed = false;
        while (more) {
            bool r = time.Read(s);
            // The number of rounds alone stops the gap. With width 3 it is read in rounds 0, 1 and
            // 2, nine bits in all, and the cast to 8 bits drops the top one.
            if (r && gw > 0 && gw * rounds < 8) {
                gap.limit = 64;
                r = gap.Read(s);
            }
            if (r && (f & kPosition))
                r = cx.Read(s) && cy.Read(s);
            if (r && (f & kOrigin))
                r = cl.Read(s) && ct.Read(s);
            if (r && (f & kSize))
                r = cw.Read(s) && ch.Read(s);
            if (r && (f & kOffset))
                r = cox.Read(s) && coy.Read(s);
            if (r && (f & kVectors) && q.hasVector)
                r = cvx.Read(s) && cvy.Read(s);
            ++rounds;
            // The continuation bit is read even when all classes have reached their limits, so a
            // stream of 1 bits can't hold the loop: it runs out and the point counts as failed.
            if (!r || !s.ReadBit(&more)) {
                failed = true;
                break;
            }
        }
        if (failed) {
            // The point stays as far as it was read, without reconstruction.
            q.time = static_cast<std::uint32_t>(time.value);
            // In such a point the time is the bare difference, not added to the time before it,
            // and the coordinates are left at their defaults. It is the last point of the record.
            q.gap = static_cast<std::uint8_t>(gap.value);
            q.objectFlags = prev.objectFlags;
            record->points.push_back(q);
            break;
        }
        q.objectFlags = prev.objectFlags;
        // One bit tells whether the flags differ from the previous point's, and new flags follow
        // only then. If the stream ends here the point is dropped, unlike one that ends within the
        // rounds.
        if (f & kFlags) {
            bool changed = false;
            if (!s.ReadBit(&changed))
                break;
            if (changed) {
                if (!s.ReadBits(fw, &u))
                    break;
                q.objectFlags = static_cast<std::uint8_t>(u);
            }
        }
        // width * rounds is the number of bits read until a class reaches 16; beyond that it may
        // be larger, which doesn't matter as SignedDelta then takes the low 16 bits.
        auto sd = [&](const Chunked& c) { return SignedDelta(c.value, c.width * rounds); };
        // Size and offset aren't kept in the points, so the previous ones are worked out again
        // from its stored corners. Write repeats these formulas with the same rounding.
        width = sd(cw) + (prev.right - prev.left);
        height = sd(ch) + (prev.bottom - prev.top);
        ox = sd(cox) + (prev.x - (prev.left + prev.right) / 2);
        oy = sd(coy) + (prev.y - (prev.top + prev.bottom) / 2);
        x = prev.x + sd(cx);
        y = prev.y + sd(cy);
        left = prev.left + sd(cl);
        top = prev.top + sd(ct);
        // A point without a vector carries on the last one, which makes it the base for the next
        // difference.
        vx = prev.vectorX + (q.hasVector ? sd(cvx) : 0);
        vy = prev.vectorY + (q.hasVector ? sd(cvy) : 0);
        q.time = prev.time + static_cast<std::uint32_t>(time.value);
        q.gap = static_cast<std::uint8_t>(gap.value);
        complete(prev.right, prev.bottom);
        store(q);
        record->points.push_back(q);
    }
    return true;
}

namespace {

// The smallest width (1..7, or 0 when allowed and nothing needs bits) at which three quarters
// of the values fit one chunk; `bits` gives a value's need.
template <class Need> unsigned ChooseWidth(const std::vector<std::int64_t>& values, Need need, unsigned minimum)
{
    if (values.empty())
        return minimum;
    // Index n counts the values needing n bits. For 0, 0, 1 and 9, unsigned, the needs are 0, 0, 1
    // and 4: at width 1 three of four fit, so 1 is chosen and the 9 takes four rounds.
    std::array<unsigned, 65> histogram{};
    bool anyNonZero = false;
    for (std::int64_t v : values) {
        histogram[std::min(64u, need(v))]++;
        anyNonZero = anyNonZero || v != 0;
    }
    // 7 stands when too few values fit a smaller width; it is also the most that the three-bit
    // fields for the gap and offset widths can hold.
    unsigned width = 7;
    unsigned fitting = histogram[0];
    for (unsigned w = 1; w <= 7; ++w) {
        fitting += histogram[w];
        if (4 * fitting >= 3 * values.size()) {
            width = w;
            break;
        }
    }
    // With only zeros a minimum of 0 removes the class from the points altogether, while 1 is for
    // classes whose width is sent less one.
    if (!anyNonZero)
        return minimum;
    return std::max(width, 1u);
}

bool WriteChunk(C_ZLMBitStream& s, std::uint64_t value, unsigned width, unsigned round)
{
    // Negative values arrive sign-extended to 64 bits, so their later chunks are all ones: -1 at
    // width 4 gives 1111 in each round. A shift of 64 or more would be undefined, hence the 0.
    const std::uint64_t chunk = (round * width >= 64) ? 0 : (value >> (round * width));
    return s.WriteBits(static_cast<std::uint32_t>(chunk & ((1ull << width) - 1)), width);
}

} // namespace

// Returns false for a record the format can't hold or when the stream has no room. Refusals made
// before the first WriteBits leave the stream alone; a later failure moves it back to where it
// started. Success leaves it padded to a whole byte.
bool C_ZLMTrajectoryCoder::Write(C_ZLMBitStream& s, const C_ZLMTrajectory& r)
{
    if (r.points.empty() || r.w >= 16 || r.precision > 7)
        return false;
    const std::vector<C_ZLMTrajectoryControlPoint>& pts = r.points;
    const C_ZLMTrajectoryControlPoint& p0 = pts.front();
    bool vectors = false;
    for (const auto& p : pts)
        vectors = vectors || p.hasVector;
    // Position, size and offset are always sent and the origin never, so the reader derives left
    // and top. The vector fields appear for all points as soon as one has a vector.
    const std::uint8_t f = static_cast<std::uint8_t>(kPosition | kSize | kOffset | kFlags | (vectors ? kVectors : 0) |
                                                     (r.lastPointFlag ? kLast : 0) | (r.firstPointFlag ? kFirst : 0));
    auto offsetOf = [](const C_ZLMTrajectoryControlPoint& p, std::int32_t* ox, std::int32_t* oy) {
        *ox = p.x - (p.right - p.left) / 2 - p.left;
        *oy = p.y - (p.bottom - p.top) / 2 - p.top;
    };
    // Deltas per point and class, as the reader reconstructs them.
    struct Deltas {
        std::int64_t time, gap, x, y, w, h, ox, oy, vx, vy;
    };
    std::vector<Deltas> deltas;
    std::vector<std::int64_t> timeLows, gaps, positions, sizes, offsets, vecs;
    // The last vector sent, or 0 before there is one, as the reader carries it. What a point
    // without a vector holds in vectorX and vectorY isn't written and reads back as these values.
    std::int32_t vx = p0.hasVector ? p0.vectorX : 0, vy = p0.hasVector ? p0.vectorY : 0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const auto &prev = pts[i - 1], &p = pts[i];
        if (p.time < prev.time || p.right < p.left || p.bottom < p.top)
            return false;
        std::int32_t ox = 0, oy = 0;
        offsetOf(p, &ox, &oy);
        Deltas d{};
        d.time = p.time - prev.time;
        d.gap = p.gap;
        d.x = p.x - prev.x;
        d.y = p.y - prev.y;
        d.w = (p.right - p.left) - (prev.right - prev.left);
        d.h = (p.bottom - p.top) - (prev.bottom - prev.top);
        // The previous offset must use the reader's formula, not offsetOf, because division rounds
        // towards 0. For left -30 and right 15, (left + right) / 2 is -7, while left + (right -
        // left) / 2 is -8, and mixing them would move the box by one.
        d.ox = ox - (prev.x - (prev.left + prev.right) / 2);
        d.oy = oy - (prev.y - (prev.top + prev.bottom) / 2);
        if (p.hasVector) {
            d.vx = p.vectorX - vx;
            d.vy = p.vectorY - vy;
            vx = p.vectorX;
            vy = p.vectorY;
            vecs.push_back(d.vx);
            vecs.push_back(d.vy);
        }
        // The reader keeps 16 bits of a difference, so a larger one would come back as another
        // value.
        for (std::int64_t v : {d.x, d.y, d.w, d.h, d.ox, d.oy, d.vx, d.vy})
            if (!FitsSigned(v, 16))
                return false;
        deltas.push_back(d);
        // Only the low 8 bits count for the choice of width, so that a few long pauses don't widen
        // the time chunks of the other points: 300 counts as 44, which needs 6 bits.
        timeLows.push_back(d.time & 0xFF);
        gaps.push_back(d.gap);
        positions.push_back(d.x);
        positions.push_back(d.y);
        sizes.push_back(d.w);
        sizes.push_back(d.h);
        offsets.push_back(d.ox);
        offsets.push_back(d.oy);
    }
    auto unsignedNeed = [](std::int64_t v) { return BitLength(static_cast<std::uint32_t>(v)); };
    auto signedNeed = [](std::int64_t v) { return SignedBits(v); };
    const unsigned tw = ChooseWidth(timeLows, unsignedNeed, 1);
    const unsigned gw = ChooseWidth(gaps, unsignedNeed, 0);
    const unsigned pw = ChooseWidth(positions, signedNeed, 1);
    const unsigned sw = ChooseWidth(sizes, signedNeed, 1);
    const unsigned ow = ChooseWidth(offsets, signedNeed, 0);
    const unsigned vw = ChooseWidth(vecs, signedNeed, 1);

    // The first point's fields.
    std::int32_t ox0 = 0, oy0 = 0;
    offsetOf(p0, &ox0, &oy0);
    const std::int32_t w0 = p0.right - p0.left, h0 = p0.bottom - p0.top;
    // The format has no field for a time or gap in the first point, and its position and size are
    // written unsigned, so these must be 0 or at least not negative.
    if (p0.time != 0 || p0.gap != 0 || p0.x < 0 || p0.y < 0 || w0 < 0 || h0 < 0 || !FitsSigned(ox0, 16) ||
        !FitsSigned(oy0, 16))
        return false;
    // x and y share one width, and the highest bit of their OR is that of the larger: 5 | 6 is 7,
    // three bits. max keeps the width at 1 for zeros, as it is sent less one.
    const unsigned pBits = std::max(1u, BitLength(static_cast<std::uint32_t>(p0.x | p0.y)));
    const unsigned sBits = std::max(1u, BitLength(static_cast<std::uint32_t>(w0 | h0)));
    const unsigned oBits = std::max(SignedBits(ox0), SignedBits(oy0));
    const unsigned unitBits = std::max(1u, BitLength(r.timeUnit));
    const unsigned vBits = std::max(1u, BitLength(r.v));
    if (vBits > 16)
        return false;

    const std::uint32_t start = s.BytePosition(), startBit = s.BitPosition();
    bool ok = s.WriteBits(r.objectId, 32) && s.WriteBits(r.baseTime, 32) && s.WriteBits(f, 8) &&
              s.WriteBits(unitBits - 1, 5) && s.WriteBits(r.timeUnit, unitBits) && s.WriteBits(vBits - 1, 4) &&
              s.WriteBits(r.v, vBits) && s.WriteBits(r.w, 4);
    if (ok && vectors)
        ok = s.WriteBits(r.precision, 3);
    // These fields must stay in the order in which Read takes them. The closing 7 means flags of 8
    // bits, which is why objectFlags is written with 8 throughout.
    ok = ok && s.WriteBits(tw - 1, 3) && s.WriteBits(gw, 3) && s.WriteBits(pBits - 1, 4) && s.WriteBits(pw - 1, 3) &&
         s.WriteBits(sBits - 1, 4) && s.WriteBits(sw - 1, 3) && s.WriteBits(oBits - 1, 4) && s.WriteBits(ow, 3) &&
         s.WriteBits(7, 3);
    ok = ok && s.WriteBits(static_cast<std::uint32_t>(p0.x), pBits) &&
         s.WriteBits(static_cast<std::uint32_t>(p0.y), pBits) && s.WriteBits(static_cast<std::uint32_t>(w0), sBits) &&
         s.WriteBits(static_cast<std::uint32_t>(h0), sBits) && s.WriteBits(static_cast<std::uint32_t>(ox0), oBits) &&
         s.WriteBits(static_cast<std::uint32_t>(oy0), oBits) && s.WriteBits(p0.objectFlags, 8);
    if (ok && vectors) {
        ok = s.WriteBit(p0.hasVector);
        if (ok && p0.hasVector) {
            const unsigned vb = std::max(SignedBits(p0.vectorX), SignedBits(p0.vectorY));
            ok = vb <= 16 && s.WriteBits(vb - 1, 4) && s.WriteBits(static_cast<std::uint16_t>(p0.vectorX), vb) &&
                 s.WriteBits(static_cast<std::uint16_t>(p0.vectorY), vb);
        }
        ok = ok && s.WriteBits(vw - 1, 3);
    }
    // One further point; `minRounds` lengthens it with neutral rounds (zero or sign chunks).
    auto writePoint = [&](std::size_t i, unsigned minRounds) {
        const Deltas& d = deltas[i - 1];
        const auto& p = pts[i];
        bool good = !vectors || s.WriteBit(p.hasVector);
        unsigned timeBits = 0, gapBits = 0, posBits = 0, sizeBits = 0, offBits = 0, vecBits = 0;
        // One round writes a chunk of each class still below its limit, in the reader's order. A
        // class whose value is already complete goes on with zero or sign chunks until that limit,
        // as the reader expects them.
        for (unsigned round = 0; good; ++round) {
            if (timeBits < 32) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.time), tw, round);
                timeBits += tw;
            }
            if (gw > 0 && gw * round < 8) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.gap), gw, round);
                gapBits += gw;
            }
            if (posBits < 16) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.x), pw, round) &&
                       WriteChunk(s, static_cast<std::uint64_t>(d.y), pw, round);
                posBits += pw;
            }
            if (sizeBits < 16) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.w), sw, round) &&
                       WriteChunk(s, static_cast<std::uint64_t>(d.h), sw, round);
                sizeBits += sw;
            }
            if (offBits < 16) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.ox), ow, round) &&
                       WriteChunk(s, static_cast<std::uint64_t>(d.oy), ow, round);
                offBits += ow;
            }
            if (p.hasVector && vecBits < 16) {
                good = good && WriteChunk(s, static_cast<std::uint64_t>(d.vx), vw, round) &&
                       WriteChunk(s, static_cast<std::uint64_t>(d.vy), vw, round);
                vecBits += vw;
            }
            const unsigned n = round + 1;
            // A signed value is complete only when the bits sent so far read back as it, sign
            // included: 8 at width 4 needs a second round, because 1000 alone is -8. Times and
            // gaps are unsigned and complete once no set bits remain.
            auto signedLeft = [&](std::int64_t v, unsigned w, unsigned have) {
                return have < 16 && w > 0 && !FitsSigned(v, n * w);
            };
            const bool more = n < minRounds ||
                              (timeBits < 32 && (static_cast<std::uint64_t>(d.time) >> std::min(63u, timeBits)) != 0) ||
                              (gw > 0 && gapBits < 8 && (static_cast<std::uint64_t>(d.gap) >> gapBits) != 0) ||
                              signedLeft(d.x, pw, posBits) || signedLeft(d.y, pw, posBits) ||
                              signedLeft(d.w, sw, sizeBits) || signedLeft(d.h, sw, sizeBits) ||
                              signedLeft(d.ox, ow, offBits) || signedLeft(d.oy, ow, offBits) ||
                              (p.hasVector && (signedLeft(d.vx, vw, vecBits) || signedLeft(d.vy, vw, vecBits)));
            good = good && s.WriteBit(more);
            if (!more)
                break;
        }
        const bool changed = p.objectFlags != pts[i - 1].objectFlags;
        return good && s.WriteBit(changed) && (!changed || s.WriteBits(p.objectFlags, 8));
    };
    for (std::size_t i = 1; ok && i < pts.size(); ++i) {
        const std::uint32_t byte = s.BytePosition(), bit = s.BitPosition();
        ok = writePoint(i, 0);
        // The reader starts a point only while a whole byte is left: a last point that ends
        // inside the byte its predecessor ended in would be lost, so it is made longer.
        for (unsigned rounds = 2; ok && i + 1 == pts.size() && bit != 0 && s.BitOffset() <= (byte + 1) * 8ull;
             ++rounds) {
            // A point of 7 bits that starts at bit 1 ends at bit 8 and leaves the reader just 7
            // bits. Rewritten from the same place with two rounds it crosses into the next byte,
            // which the padding then completes. If two rounds don't reach that far, the loop asks
            // for one more.
            s.Seek(byte, bit);
            ok = writePoint(i, rounds);
        }
    }
    ok = ok && s.Pad(true);
    if (!ok)
        s.Seek(start, startBit);
    return ok;
}

// Makes the times absolute, in units of 1 from base 0: time 10 with unit 3 and base 1000 becomes
// 1030. The reset of unit and base belongs to the conversion, as otherwise a second call would
// apply them again. The record must not be null.
void C_ZLMTrajectoryCoder::NormaliseTime(C_ZLMTrajectory* record)
{
    for (auto& p : record->points)
        p.time = static_cast<std::uint32_t>(std::floor(double(record->timeUnit) * p.time + 0.5)) + record->baseTime;
    record->timeUnit = 1;
    record->baseTime = 0;
}

// Rescales the vectors by a power of two, 4 for a step of two. Lowering the precision loses
// detail, so going down and up again doesn't give the old values back. The record must not be
// null.
void C_ZLMTrajectoryCoder::ChangePrecision(C_ZLMTrajectory* record, std::uint8_t precision)
{
    if (precision == record->precision)
        return;
    if (precision > record->precision) {
        const unsigned k = precision - record->precision;
        for (auto& p : record->points) {
            p.vectorX = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.vectorX) << k);
            p.vectorY = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.vectorY) << k);
        }
    } else {
        const unsigned k = record->precision - precision;
        const std::int32_t mask = (1 << k) - 1;
        // Starting from half the mask rounds the first point to near its true value. The remainder
        // then passes from point to point, so the sum of the vectors stays close to the true sum:
        // 3, 3, 3 lowered by two gives 1, 0, 1 and not three times the same error.
        std::int32_t sx = mask / 2, sy = mask / 2;
        for (auto& p : record->points) {
            sx += p.vectorX;
            sy += p.vectorY;
            p.vectorX = static_cast<std::int16_t>(sx >> k);
            p.vectorY = static_cast<std::int16_t>(sy >> k);
            // The mask gives a remainder of 0 or more that matches the shift for negative sums
            // too: -2 >> 2 is -1 and -2 & 3 is 2, and -1 * 4 + 2 is -2 again.
            sx &= mask;
            sy &= mask;
        }
    }
    record->precision = precision;
}

} // namespace vca
