/*
 * Does the arithmetic of a painted scroll bar. Apply stores range, page and position; ThumbFor
 * turns them into a thumb on a bar of a given length; HitTest uses that thumb to name the part
 * under a point, and PositionForThumb turns a dragged thumb back into a position. All of them work
 * on info, and the geometry also on arrow, which HitTest may shorten.
 */
#include "branwel/scrollbar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace branwel {

int MulDiv32(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = std::llabs(c) / 2;
    // Rounding works on magnitudes and the sign comes back last, so halves move away from zero on
    // both sides: -7 * 1 / 2 gives (7 + 1) / 2 = 4, then -4.
    const bool negative = (p < 0) != (c < 0);
    const std::int64_t q = (std::llabs(p) + half) / std::llabs(c);
    return static_cast<int>(negative ? -q : q);
}

// The order is range, page, positions, because each is limited by what was stored before it. With
// 0..99 and page 10 the last position is 90, so 95 becomes 90. In an empty range nMin wins over
// the upper limit.
bool CFCScrollBar::Apply(const BarInfo& in, UINT mask)
{
    if (mask & kSifRange) {
        info.nMin = in.nMin;
        info.nMax = in.nMax;
    }
    if (mask & kSifPage) {
        const std::int64_t span = static_cast<std::int64_t>(info.nMax) - info.nMin + 1;
        info.nPage = static_cast<UINT>(std::clamp<std::int64_t>(std::min<std::int64_t>(in.nPage, span), 0, UINT32_MAX));
    }
    // The last position is nMax - max(nPage, 1) + 1, so that a bar without a page stays
    // inside its range.
    const auto limit = [&](int v) {
        const std::int64_t top = static_cast<std::int64_t>(info.nMax) - std::max<UINT>(info.nPage, 1) + 1;
        std::int64_t r = std::min<std::int64_t>(v, top);
        r = std::max<std::int64_t>(r, info.nMin);
        return static_cast<int>(r);
    };
    if (mask & kSifPos)
        info.nPos = limit(in.nPos);
    if (mask & kSifTrackPos)
        info.nTrackPos = limit(in.nTrackPos);
    const std::int64_t range = static_cast<std::int64_t>(info.nMax) - info.nMin;
    return (mask & kSifDisableNoScroll) || (range >= info.nPage && info.nMin < info.nMax);
}

int CFCScrollBar::Get(BarInfo& out, UINT mask) const
{
    bool any = false;
    if (mask & kSifPage)
        out.nPage = info.nPage, any = true;
    if (mask & kSifPos)
        out.nPos = info.nPos, any = true;
    if (mask & kSifTrackPos)
        out.nTrackPos = info.nTrackPos, any = true;
    if (mask & kSifRange) {
        out.nMin = info.nMin;
        out.nMax = info.nMax;
        return 1;
    }
    return any ? 1 : 0;
}

bool CFCScrollBar::CanScroll() const
{
    return info.nMax != 0 && static_cast<UINT>(info.nMax) >= info.nPage && info.nMin < info.nMax;
}

// For length 234 with arrows of 17 the track is 200. Range 0..99 and page 10 give a thumb of 20;
// position 45 gives the offset 45 * 180 / 90 = 90 and the start 107.
CFCScrollBar::Thumb CFCScrollBar::ThumbFor(int length) const
{
    const int L = length - 2 * arrow;
    const std::int64_t R = static_cast<std::int64_t>(info.nMax) - info.nMin;
    Thumb t;
    if (info.nPage == 0) {
        t.size = arrow;
    } else if (R < 0) {
        t.start = arrow;
        return t;
    } else {
        t.size = std::max(8, MulDiv32(static_cast<int>(info.nPage), L, static_cast<int>(R + 1)));
    }
    int offset = 0;
    if (R >= 0) {
        const std::int64_t divisor = R - std::max<UINT>(info.nPage, 1) + 1;
        // A thumb that fills its track has nowhere to go: it stays at the start.
        offset = divisor > 0 ? MulDiv32(info.nPos - info.nMin, L - t.size, static_cast<int>(divisor)) : 0;
        offset = std::clamp(offset, 0, std::max(0, L - t.size));
    }
    t.start = arrow + offset;
    return t;
}

BarPart CFCScrollBar::HitTest(int along, int across, int length)
{
    // The shorter arrow is stored, so later calls of ThumbFor and PositionForThumb use it too:
    // length 20 gives arrows of 10 and no track.
    if (2 * arrow > length)
        arrow = length / 2;
    if (across < 0 || across >= thickness || along < 0 || along >= length)
        return kNowhere;
    if (along < arrow)
        return kLineUp;
    if (along >= length - arrow)
        return kLineDown;
    const Thumb t = ThumbFor(length);
    if (t.size >= length - 2 * arrow)
        return kNowhere;
    if (along >= t.start && along < t.start + t.size)
        return kThumb;
    return along < t.start ? kPageUp : kPageDown;
}

int CFCScrollBar::PositionForThumb(int offset, int length) const
{
    const int L = length - 2 * arrow;
    const Thumb t = ThumbFor(length);
    const std::int64_t R = static_cast<std::int64_t>(info.nMax) - info.nMin;
    if (R <= 0)
        return offset;
    const int divisor = L - t.size;
    if (divisor <= 0)
        return info.nMin;
    // Reverses ThumbFor for a range that starts at 0: in the example there, offset 90 gives 90 *
    // 90 / 180 = 45.
    return MulDiv32(offset, static_cast<int>(R - info.nPage + 1), divisor);
}

} // namespace branwel
