// The rows area of a timeline: one row per line of the cache over the view, with the stretch the
// searches covered, the scale's ticks, the recorded spans and other marks of the shown kinds,
// the per-line playback times and, over all rows, the playback marker. Its pointer handling,
// the selection drawn over the rows, the hatched kinds, tooltips and menus are not here yet:
// the window only draws and answers what the timeline window forwards. UI thread only.
#pragma once

#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"
#include "timeline/cache.h"
#include "timeline/ruler.h"

namespace timeline {

inline constexpr int kRowHeight = 21;
inline constexpr int kRowBar = 18;
inline constexpr COLORREF kRowsBackground = RGB(61, 68, 89);
inline constexpr COLORREF kTimelineBackground = RGB(56, 62, 82);
inline constexpr COLORREF kRowsBorder = RGB(37, 41, 54);
inline constexpr COLORREF kRowsTicks = RGB(77, 86, 106);
inline constexpr COLORREF kLinePlayback = RGB(107, 111, 121);

// A window name as the window layer takes it; valid while the string lives.
inline LPCWSTR WindowName(const QString& name)
{
    return reinterpret_cast<LPCWSTR>(name.utf16());
}

struct MarkColours {
    COLORREF brush, pen;
    // 0 none, 1 full bar, 2 lower half, 3 audio strip, 4 search result.
    int shape;
};
// How the kinds are drawn; a shape of 0 for kinds never drawn here.
MarkColours ColoursOfKind(int kind);

class CTNXTimelineMarksWnd : public CWnd, public CObjectTracker, public ITNXTimelineCacheEvents {
public:
    CTNXTimelineMarksWnd(CTNXTimelineCache* cache, CTNXTimelineScaleInfo* scale);
    ~CTNXTimelineMarksWnd() override;

    BOOL Create(const QString& name, const RECT& rect, CWnd* parent, UINT id);

    void SetHasData(bool on);
    bool GetHasData() const { return m_hasData; }
    void SetHairline(CTNXTimelineHairline* hairline) { m_hairline = hairline; }
    // Rows scrolled up by this many pixels.
    void SetFirstPixelOffset(int offset);
    int GetFirstPixelOffset() const { return m_offset; }
    void SetBottomMargin(int margin) { m_bottomMargin = std::max(0, margin); }
    // The playback time becomes the time at the horizontal middle of the rows.
    void MovePlaybackMarkerToCenter();

    // Client x of a time; a window without width or a view without span maps nothing (0).
    int XOf(DATE time) const;
    DATE TimeOf(int x) const;
    double GetDaysPerPixel() const { return m_daysPerPixel; }

    void OnViewRangeChanged() override;
    void OnPlaybackTimeChanged() override { Repaint(); }
    void OnNumberOfLinesChanged() override { Repaint(); }
    void OnMarkDataChanged() override { Repaint(); }
    void OnSearchCompleted() override { Repaint(); }
    void OnSelectionRangeChanged() override { Repaint(); }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }

private:
    void UpdateGeometry();
    void Repaint();
    void Draw(CDC& dc);
    void DrawRow(CDC& dc, unsigned int line, int top, int end);
    void DrawMark(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top, int rowsEnd);

    CTNXTimelineCache* m_cache;
    CTNXTimelineScaleInfo* m_scale;
    CTNXTimelineHairline* m_hairline = nullptr;
    RECT m_client{};
    double m_daysPerPixel = 0;
    int m_offset = 0;
    int m_bottomMargin = 0;
    bool m_hasData = true;
};

} // namespace timeline
