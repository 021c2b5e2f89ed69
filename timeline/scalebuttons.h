// The strip above a timeline's ruler: move buttons at its edges that slide the view while held,
// and in its middle the name of the zoom level between a zoom-out and a zoom-in button. The wheel
// over it zooms around the playback time. UI thread only.
#pragma once

#include <functional>

#include <QString>

#include "common/objecttracker.h"
#include "platform/ui/afxwin.h"
#include "timeline/cache.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/notify.h"

namespace timeline {

// The name of a zoom level; empty above the whole recording.
QString ZoomLevelName(int level);

class CTNXTimelineScaleWnd : public CWnd, public CObjectTracker, public ITNXTimelineCacheEvents {
public:
    static constexpr UINT kZoomInId = 1430, kZoomOutId = 1431, kMoveLeftId = 1432, kMoveRightId = 1433,
                          kZoomLabelId = 1434;
    static constexpr UINT_PTR kMoveBackTimer = 3, kMoveForwardTimer = 4;
    static constexpr UINT kMoveTickMs = 10;
    static constexpr int kButtonStep = 90;

    explicit CTNXTimelineScaleWnd(CTNXTimelineCache* cache);
    ~CTNXTimelineScaleWnd() override;

    BOOL Create(const QString& name, const RECT& rect, CWnd* parent, UINT id);

    void SetHasData(bool on) { m_hasData = on; }
    void EnableControls();
    // Distance of one second of moving, in percent of the view span.
    void SetMoveStep(int percent) { m_moveStep = percent; }
    int GetMoveDirection() const { return m_moveDirection; }
    // kMoveBackTimer moves backwards, kMoveForwardTimer forwards; replaces a running move.
    void StartMove(UINT_PTR timer);
    void ZoomOut();
    void GoToBegin();
    void GoToEnd();
    // Milliseconds of a monotonic clock (GetTickCount unless a test sets another).
    void SetClock(std::function<DWORD()> clock) { m_clock = std::move(clock); }

    CKivLabel& GetZoomLabel() { return m_zoomLabel; }

    void OnZoomLevelChanged(int level) override;
    void OnNumberOfLinesChanged() override { EnableControls(); }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;

private:
    struct COnMovePushed final : INotifyBooleanEvent {
        COnMovePushed(CTNXTimelineScaleWnd* owner, UINT_PTR timer) : m_owner(owner), m_timer(timer) {}
        void Notify(void*, bool pushed) override;
        CTNXTimelineScaleWnd* m_owner;
        UINT_PTR m_timer;
    };
    void OnZoomIn();
    void Layout(int width, int height);

    COnMovePushed m_onMoveLeft{this, kMoveBackTimer};
    COnMovePushed m_onMoveRight{this, kMoveForwardTimer};
    CNotifyCall<CTNXTimelineScaleWnd, &CTNXTimelineScaleWnd::OnZoomIn> m_onZoomIn{this};
    CNotifyCall<CTNXTimelineScaleWnd, &CTNXTimelineScaleWnd::ZoomOut> m_onZoomOut{this};
    CKivBitmapButton m_zoomIn;
    CKivBitmapButton m_zoomOut;
    CKivBitmapButton m_moveRight;
    CKivBitmapButton m_moveLeft;
    CKivLabel m_zoomLabel;
    CTNXTimelineCache* m_cache;
    bool m_hasData = true;
    DWORD m_moveStartTick = 0;
    DATE m_moveStartCentre = 0;
    int m_moveDirection = 0;
    int m_moveStep = kButtonStep;
    std::function<DWORD()> m_clock;
};

} // namespace timeline
