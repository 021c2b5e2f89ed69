// The digital-zoom navigator of a tile: a small window in the tile's top left corner that shows
// the whole picture as a dark rectangle and the magnified part as a light one. Dragging on it
// moves the magnified part, the wheel changes the magnification. Both sides speak of the
// viewport: the visible fraction of the picture (1 all of it, 1/16 the least) and its centre, as
// fractions of the picture's width and height. UI thread only.
#pragma once

#include <QCursor>

#include "common/objecttracker.h"
#include "platform/ui/afxwin.h"
#include "player/overlay.h"

// Told the viewport whenever the navigator sets it (also when it did not change).
struct IOnViewPortChange {
    virtual void OnViewPortChange(float scale, float cx, float cy) = 0;

protected:
    ~IOnViewPortChange() = default;
};

// The viewport clamped as the navigator keeps it: scale 1 when the magnification is below 1.01,
// 1/16 above 15.99; the centre keeps the visible part inside the picture.
struct ZoomViewport {
    float scale = 1.0f, cx = 0.5f, cy = 0.5f;
    bool operator==(const ZoomViewport&) const = default;
};
ZoomViewport ClampViewport(float scale, float cx, float cy);
// The visible part's rectangle in a navigator of the client size.
RECT ViewportRect(const ZoomViewport& viewport, int width, int height);
// The scale after wheel notches (positive magnify): each notch multiplies the magnification by
// sqrt(2) until it reaches 15.99, or divides it until it reaches 1.01.
float WheelScale(float scale, int notches);

// The magnification step of one wheel notch.
inline constexpr float kZoomStep = 1.4142135f;

// The navigator's window, an overlay of the tile (a child stacked above its video) whose opacity
// level fades with the tile's other overlays.
class CZoomWindow : public COverlay, public CObjectTracker {
public:
    // Hidden, at rect (the tile's client coordinates), in the opacity range 0 to 70 percent; sink
    // hears every viewport it sets.
    BOOL Create(CWnd* tile, const RECT& rect, IOnViewPortChange* sink);
    // Stores the viewport clamped, repaints when it changed and tells the sink.
    void SetZoom(float scale, float cx, float cy);
    ZoomViewport GetViewport() const { return {m_fScale, m_fCenterX, m_fCenterY}; }
    bool IsDragging() const { return m_bDragging; }
    void EndDrag() { m_bDragging = false; }

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;

private:
    void DragTo(CPoint point);
    void SetCursorShape(Qt::CursorShape shape);

    float m_fScale = 1.0f, m_fCenterX = 0.5f, m_fCenterY = 0.5f;
    IOnViewPortChange* m_pViewPortSink = nullptr;
    bool m_bDragging = false;
};

// The tile's side of the navigator: where it sits and when it shows.
class CCameoDigitalZoom : public CObjectTracker, public IOnViewPortChange {
public:
    // The state in which the navigator may show.
    static constexpr int kMayShow = 5;

    // Creates the navigator at rect (the tile's client coordinates) and keeps its offset.
    void Create(CWnd* tile, const RECT& rect);
    // Passed on unchanged to the tile.
    void OnViewPortChange(float scale, float cx, float cy) override;
    // Shows the navigator while enabled, in state 5 and zoomed in; else hides it (the focus goes
    // back to the tile first).
    void UpdateVisibility();
    // Moves the navigator to the stored offset, keeping its size.
    void Reposition();
    // Stores rect and its offset; a visible navigator moves there.
    void SetTargetRect(const RECT& rect);
    // The zoom action's click: show the navigator at 1/sqrt(2) about the middle.
    void OnEvent();
    bool IsVisible() const;

    CZoomWindow& Window() { return m_zoomWindow; }
    const CZoomWindow& Window() const { return m_zoomWindow; }

    IOnViewPortChange* m_pViewPortSink = nullptr;
    bool m_bEnabled = false;
    int m_nState = 0;

private:
    CWnd* m_pTile = nullptr;
    CZoomWindow m_zoomWindow;
    RECT m_rcTarget{0, 0, 0, 0};
    int m_nOffsetX = 0, m_nOffsetY = 0;
};

// The direction cursor's resource id for a point seen from the centre of a client area of the
// size: sixteen sectors of 22.5 degrees counter-clockwise from the right, y upwards.
int DirectionCursorId(POINT point, SIZE client);
// The direction cursor of the id (drawn once, then kept).
QCursor DirectionCursor(int id);
// The tile's move cursor (resource 10100), drawn once.
QCursor CameoMoveCursor();
