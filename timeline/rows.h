// The rows area of a timeline: one row per line of the cache over the view, with the stretch the
// searches covered, the scale's ticks, the recorded spans and other marks of the shown kinds,
// the per-line playback times and, over all rows, the playback marker and the selection. The
// user clicks to set the playback time, drags out, moves and resizes the selection, drags the
// playback marker, zooms with the wheel, rests the pointer for a tooltip naming what is recorded
// there and opens the context menus. UI thread only.
#pragma once

#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"
#include "timeline/cache.h"
#include "timeline/marksmenu.h"
#include "timeline/ruler.h"
#include "timeline/selection.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/tooltip.h"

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
    // 0 none, 1 full bar, 2 lower half, 3 audio strip, 4 search result, 5 and 6 hatched with
    // lines falling or rising to the right.
    int shape;
};
// How the kinds are drawn; a shape of 0 for kinds never drawn here.
MarkColours ColoursOfKind(int kind);

class CTNXTimelineMarksWnd : public CWnd,
                             public CObjectTracker,
                             public ITNXTimelineCacheEvents,
                             public ITNXContextMenuProvider {
public:
    enum DragMode : int {
        kDragNone = 0,
        kDragPlayback = 3,
        kDragNewSelection = 4,
        kDragSelectionBegin = 7,
        kDragSelectionEnd = 8,
        kDragSelectionMove = 9
    };
    static constexpr UINT_PTR kAutoScrollTimer = 1;
    static constexpr UINT_PTR kJoystickTimer = 2;
    // The platform has no hover message: a window timer restarted by every move stands for it.
    static constexpr UINT_PTR kHoverTimer = 3;
    static constexpr UINT kHoverMs = 500;

    CTNXTimelineMarksWnd(CTNXTimelineCache* cache, CTNXTimelineScaleInfo* scale);
    ~CTNXTimelineMarksWnd() override;

    BOOL Create(const QString& name, const RECT& rect, CWnd* parent, UINT id);

    void SetHasData(bool on);
    bool GetHasData() const { return m_hasData; }
    void SetHairline(CTNXTimelineHairline* hairline) { m_hairline = hairline; }
    void SetSelection(CTNXTimelineSelection* selection) { m_selection = selection; }
    CTNXTimelineSelection* GetSelection() const { return m_selection; }
    void SetWheelEnabled(bool on) { m_wheelEnabled = on; }
    // 1 in the instant-playback timeline: the own menu offers no search-result entries.
    void SetInstantPlaybackMenu(int on) { m_instantMenu = on; }
    // Null: the program's.
    void SetUserSystem(ITimelineUserSystem* users) { m_users = users; }
    // The playback marker travels 2 pixels per 100 ms for each unit of speed; 0 stops it.
    void SetJoystickSpeed(int speed);
    int GetDragMode() const { return m_dragMode; }
    const CTooltip& GetTooltip() const { return m_tooltip; }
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

    // The selection's menu inside the selected range, the own menu elsewhere.
    void ShowContextMenu(POINT point, CWnd* source) override;
    void BuildContextMenu();
    void OnContextCommand(UINT command);
    CKivMenu& GetContextMenu() { return m_menu; }
    // What the tooltip says at a client point; empty for none.
    QString GetTooltipText(POINT point);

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
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnRButtonUp(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnMouseLeave() override;
    void OnTimer(UINT_PTR id) override;
    // The menus it shows are measured and drawn in the toolkit's look.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void UpdateGeometry();
    void Repaint();
    void Draw(CDC& dc);
    void DrawRow(CDC& dc, unsigned int line, int top, int end);
    void DrawMark(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top, int rowsEnd);
    void DrawHatched(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top);
    void DrawSelection(CDC& dc);
    // The brightened colour over the part of the rectangle inside the selection.
    void Highlight(CDC& dc, const RECT& rect, COLORREF colour);
    bool Active() const { return m_hasData && m_cache && !m_cache->empty(); }
    int HairlineHit(CPoint point) const;
    int SelectionHit(CPoint point) const;
    void DragTo(DATE time, CPoint point);
    void AutoScroll();
    void OnMouseHover(CPoint point);
    void StopAutoScroll();

    CTNXTimelineCache* m_cache;
    CTNXTimelineScaleInfo* m_scale;
    CTNXTimelineHairline* m_hairline = nullptr;
    CTNXTimelineSelection* m_selection = nullptr;
    ITimelineUserSystem* m_users = nullptr;
    RECT m_client{};
    double m_daysPerPixel = 0;
    DATE m_pressTime = 0;
    CPoint m_hover;
    CTooltip m_tooltip{this};
    int m_dragMode = kDragNone;
    int m_offset = 0;
    double m_pressOffset = 0;
    UINT_PTR m_autoScrollTimer = 0;
    int m_bottomMargin = 0;
    bool m_hasData = true;
    bool m_wheelEnabled = true;
    int m_instantMenu = 0;
    CKivMenu m_menu;
    int m_joystickSpeed = 0;
    UINT_PTR m_joystickTimer = 0;
};

} // namespace timeline
