// The time ruler: the strip above a timeline's rows that draws the time axis of the cache's view
// with small ticks, labelled ticks and time labels, and the head of the playback marker; the
// user pans the view, drags the playback marker and zooms with the wheel on it. The scale
// information (tick spacings and label format per zoom level) is shared with the rows, as is the
// playback marker's picture. UI thread only.
#pragma once

#include <functional>

#include <QString>

#include "common/objecttracker.h"
#include "platform/time/oledatetime.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"
#include "timeline/cache.h"
#include "timeline/marksmenu.h"
#include "ui/toolkit/tooltip.h"

namespace timeline {

class CTNXTimelineSelection;

inline constexpr COLORREF kRulerBackground = RGB(37, 41, 54);
inline constexpr COLORREF kRulerTicks = RGB(139, 157, 179);
inline constexpr COLORREF kHairlineColour = RGB(0, 140, 255);
inline constexpr COLORREF kHairlineShadow = RGB(56, 62, 82);
inline constexpr COLORREF kTransparentKey = RGB(255, 0, 255);
inline constexpr int kRulerHeight = 25;

// Days per pixel of the cache's view over a width; 0 without a cache, a width or a span, which
// maps no time to a pixel.
double DaysPerPixel(const CTNXTimelineCache* cache, int width);
// Client x of a time over a view from begin; 0 when nothing maps. Far outside the window it is
// held where int arithmetic on it stays safe.
int XOfTime(DATE time, DATE begin, double daysPerPixel);
// The wheel's notches (120 each; away from the user zooms in) step the zoom level at the anchor,
// never beyond the whole recording.
void WheelZoom(CTNXTimelineCache* cache, short delta, DATE anchor);
// Paints through a memory bitmap of the client's size; nothing for an empty client.
void PaintBuffered(CPaintDC& paint, const RECT& client, const std::function<void(CDC&)>& draw);

// Label formats.
enum LabelFormat : int { kLabelDate = 0, kLabelDateTime = 1, kLabelTime = 2 };

class CTNXTimelineScaleInfo : public CObjectTracker, public ITNXTimelineCacheEvents {
public:
    CTNXTimelineScaleInfo() = default;
    CTNXTimelineScaleInfo(const CTNXTimelineScaleInfo&) = delete;
    CTNXTimelineScaleInfo& operator=(const CTNXTimelineScaleInfo&) = delete;
    ~CTNXTimelineScaleInfo() override;

    // Follows the cache's view (null: none).
    void SetCache(CTNXTimelineCache* cache);
    CTNXTimelineCache* GetCache() const { return m_cache; }
    // The spacings and format of the cache's zoom level.
    void Recalculate();
    // The view begin rounded down to a whole multiple of the spacing; 0 without a cache.
    DATE GetFirstSmallTick() const { return FirstTick(m_smallTick); }
    DATE GetFirstLabelTick() const { return FirstTick(m_labelTick); }
    // In display time.
    QString FormatLabel(DATE time) const;
    // The extent of a wide sample label in the DC's font, 5 pixels to spare on the right.
    RECT GetLabelExtent(CDC* dc) const;

    double GetSmallTickInterval() const { return m_smallTick; }
    double GetLabelTickInterval() const { return m_labelTick; }
    int GetLabelFormat() const { return m_format; }

    void OnViewRangeChanged() override { Recalculate(); }
    void OnPlaybackTimeChanged() override;

private:
    DATE FirstTick(double interval) const;
    QString Format(const COleDateTime& time) const;

    double m_smallTick = 0;
    double m_labelTick = 0;
    int m_format = 0;
    CTNXTimelineCache* m_cache = nullptr;
};

// The playback marker as a picture: a triangle, a line and, at its foot, a rewind and a
// fast-forward button. The ruler draws its head, the rows the rest.
class CTNXTimelineHairline : public CObjectTracker {
public:
    static constexpr int kWidth = 25;
    static constexpr int kButtonHeight = 20;
    enum Hit : int { kHitNone = 0, kHitLeft = 1, kHitRight = 2, kHitHead = 3, kHitLine = 4 };

    explicit CTNXTimelineHairline(CTNXTimelineCache* cache);
    ~CTNXTimelineHairline() override;

    void SetHeight(int cy);
    int GetHeight() const { return m_height; }
    void Render(bool withButtons);
    // In picture coordinates.
    int HitTest(int x, int y) const;
    // False when the button was already so.
    bool SetLeftHot(bool hot);
    bool SetRightHot(bool hot);
    // The picture (keyed on kTransparentKey); valid after SetHeight.
    CDC* GetPictureDC() { return &m_dc; }

    bool m_bButtonsEnabled = true;

private:
    void DrawButton(bool left, bool hot);

    CTNXTimelineCache* m_cache;
    CDC m_dc;
    CBitmap m_picture;
    CBitmap* m_oldBitmap = nullptr;
    int m_height = 0;
    CPen m_pen{PS_SOLID, 1, kHairlineColour};
    CPen m_shadowPen{PS_SOLID, 1, kHairlineShadow};
    CBrush m_brush{kHairlineColour};
    CBrush m_keyBrush{kTransparentKey};
    bool m_leftHot = false;
    bool m_rightHot = false;
};

class CTNXTimelineRulerWnd : public CWnd, public CObjectTracker, public ITNXTimelineCacheEvents {
public:
    enum DragMode : int { kDragNone = 0, kDragPan = 1, kDragPlayback = 2, kDragSelBegin = 5, kDragSelEnd = 6 };
    static constexpr UINT_PTR kScrollTimer = 1;
    // The pointer resting this long shows the time under it.
    static constexpr UINT_PTR kHoverTimer = 2;
    static constexpr UINT kHoverMs = 500;

    CTNXTimelineRulerWnd(CTNXTimelineCache* cache, CTNXTimelineScaleInfo* scale);
    ~CTNXTimelineRulerWnd() override;

    // A visible child.
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    void SetHasData(bool on) { m_hasData = on; }
    void SetHairline(CTNXTimelineHairline* hairline) { m_hairline = hairline; }
    // Right clicks on the ruler show the menus of the rows.
    void SetContextMenuProvider(ITNXContextMenuProvider* provider) { m_menuProvider = provider; }
    // Its knobs are drawn here and dragged from here (null: none).
    void SetSelection(CTNXTimelineSelection* selection) { m_selection = selection; }
    void SetWheelEnabled(bool on) { m_wheelEnabled = on; }
    int GetDragMode() const { return m_dragMode; }
    const CTooltip& GetTooltip() const { return m_tooltip; }
    double GetDaysPerPixel() const { return m_daysPerPixel; }
    // Client x of a time and the time at a client x; a view without width maps to nothing
    // (x of 0, the view's begin).
    int XOf(DATE time) const;
    DATE TimeOf(int x) const;
    // The smallest whole multiple of the label interval that is at least width pixels wide;
    // 0 when there is no such step (an empty view or interval).
    static double LabelStep(double labelInterval, int labelWidth, double daysPerPixel);

    void OnViewRangeChanged() override;
    void OnPlaybackTimeChanged() override;
    void OnSelectionRangeChanged() override { Repaint(); }
    void OnNumberOfLinesChanged() override { Repaint(); }
    void OnMarkDataChanged() override { Repaint(); }
    void OnSearchCompleted() override { Repaint(); }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnTimer(UINT_PTR id) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnMouseLeave() override;
    void OnRButtonUp(UINT flags, CPoint point) override;

private:
    void UpdateGeometry();
    void Repaint();
    void Draw(CDC& dc);
    bool Active() const { return m_hasData && m_cache && !m_cache->empty(); }
    int HairlineHit(CPoint p) const;
    int SelectionHit(CPoint p) const;
    void DragSelection(DATE t);
    void OnMouseHover(CPoint point);

    double m_daysPerPixel = 0;
    CPoint m_press;
    CPoint m_hover;
    DATE m_centreAtPress = 0;
    CTNXTimelineCache* m_cache;
    CTNXTimelineScaleInfo* m_scale;
    CPen m_tickPen{PS_SOLID, 1, kRulerTicks};
    CPen m_labelPen{PS_SOLID, 1, kRulerTicks};
    RECT m_client{};
    HFONT m_font = nullptr;
    CTooltip m_tooltip{this};
    int m_dragMode = kDragNone;
    CTNXTimelineHairline* m_hairline = nullptr;
    ITNXContextMenuProvider* m_menuProvider = nullptr;
    CTNXTimelineSelection* m_selection = nullptr;
    UINT_PTR m_scrollTimer = 0;
    bool m_hasData = true;
    bool m_wheelEnabled = true;
};

} // namespace timeline
