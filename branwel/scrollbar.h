// The tree's painted scroll bars: the state of one bar (range, page, position, arrows), its
// geometry (thumb size and offset, hit test) and the rules for applying and reading scroll
// information. Pure values, so the window (treewnd.h) and the tests share one rule set.
#pragma once

#include "platform/ui/winuser.h"

namespace branwel {

inline constexpr UINT kSifRange = 0x1, kSifPage = 0x2, kSifPos = 0x4, kSifDisableNoScroll = 0x8, kSifTrackPos = 0x10;

// Bar parts, also the scroll codes sent.
enum BarPart : int { kNowhere = -1, kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumb = 5 };

struct BarInfo {
    int nMin = 0, nMax = 0;
    UINT nPage = 0;
    int nPos = 0, nTrackPos = 0;
};

// Win32's MulDiv: a × b / c rounded half away from zero; -1 when c is 0.
int MulDiv32(int a, int b, int c);

struct CFCScrollBar {
    bool shown = false;
    bool leftDisabled = false, rightDisabled = false;
    int arrow = 17; // arrow length (halved for a bar too short for two arrows)
    int thickness = 17;
    BarInfo info;

    // The set request: applies the masked fields; true when the bar must be visible.
    bool Apply(const BarInfo& in, UINT mask);
    // The get request: copies the masked fields; the answer of the request.
    int Get(BarInfo& out, UINT mask) const;

    bool CanScroll() const;
    bool AcceptsPresses() const { return CanScroll() && !(leftDisabled && rightDisabled); }

    // Along the bar, from its start: thumb size and start (arrow length + offset).
    struct Thumb {
        int size = 0;
        int start = 0;
    };
    Thumb ThumbFor(int length) const;
    // The part at position `along` of a bar `length` long; `across` in 0..thickness-1 is on it.
    BarPart HitTest(int along, int across, int length);
    // The position for a thumb dragged to `offset` pixels past the first arrow.
    int PositionForThumb(int offset, int length) const;
};

} // namespace branwel
