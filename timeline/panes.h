// The panes of the main timeline: the data window on the right (the scale strip, the ruler and
// the rows, with the scale information and the playback marker they share), the information
// column on the left (a label per line and a busy indicator while a timeline search runs) and
// the splitter the user drags between them. UI thread only.
#pragma once

#include <map>

#include <QString>

#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/ui/afxwin.h"
#include "timeline/rows.h"
#include "timeline/ruler.h"
#include "timeline/scalebuttons.h"
#include "timeline/selection.h"

namespace timeline {

inline constexpr int kScaleStripHeight = 30;
inline constexpr int kRowsTop = kScaleStripHeight + kRulerHeight; // 55
inline constexpr int kBottomBand = 25;
inline constexpr COLORREF kInactiveLabel = RGB(122, 128, 143);

class CTNXTimelineDataWnd : public CWnd, public CObjectTracker, public IUserProfileEvents, public IUserEvents {
public:
    explicit CTNXTimelineDataWnd(CTNXTimelineCache* cache);
    ~CTNXTimelineDataWnd() override;

    // The ruler's labels show display time, which the current profile's option chooses.
    void OnUserLoggedOn(IUserProfile* profile) override;
    void OnUserLoggedOff(IUserProfile* profile) override;
    void OnShowDeviceTimeChanged(bool on) override;

    BOOL Create(const QString& name, const RECT& rect, CWnd* parent, UINT id);

    CTNXTimelineMarksWnd& GetMarksWnd() { return m_marks; }
    CTNXTimelineRulerWnd& GetRuler() { return m_ruler; }
    CTNXTimelineScaleInfo& GetScaleInfo() { return m_scale; }
    CTNXTimelineHairline& GetHairline() { return m_hairline; }
    CTNXTimelineScaleWnd& GetScaleWnd() { return m_scaleWnd; }
    CTNXTimelineSelection& GetSelection() { return m_selection; }
    void SetHasData(bool on);

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    CTNXTimelineScaleWnd m_scaleWnd;
    CTNXTimelineMarksWnd m_marks;
    CTNXTimelineRulerWnd m_ruler;
    CTNXTimelineScaleInfo m_scale;
    CTNXTimelineHairline m_hairline;
    CTNXTimelineSelection m_selection;
    IUserProfile* m_profile = nullptr;
};

class CTNXTimelineInfoWnd : public CWnd, public CObjectTracker, public ITNXTimelineCacheEvents {
public:
    static constexpr UINT_PTR kBusyTimer = 200;
    static constexpr UINT kBusyMs = 200;
    static constexpr int kIndicatorChars = 5;
    static constexpr int kIconLeft = 4, kIconWidth = 23;
    static constexpr UINT kCameraPicture = 1438, kDomePicture = 1439, kTrackPicture = 1440;

    explicit CTNXTimelineInfoWnd(CTNXTimelineCache* cache);
    ~CTNXTimelineInfoWnd() override;

    BOOL Create(const QString& name, const RECT& rect, CWnd* parent, UINT id);

    // The widest label plus 27; 0 before the window exists.
    int GetPreferredWidth();
    void SetFirstPixelOffset(int offset);
    int GetFirstPixelOffset() const { return m_offset; }
    void SetBottomMargin(int margin) { m_bottomMargin = margin; }
    // Null: the program's.
    void SetUserSystem(ITimelineUserSystem* users) { m_users = users; }
    // The camera-kind picture of a line's camera; 0 for none.
    UINT PictureOf(const CameraId& camera);
    bool IsBusy() const { return m_busy; }
    int GetAnimationPosition() const { return m_animation; }
    // The characters the indicator shows now.
    QString GetIndicator() const { return m_indicator.mid(m_animation, kIndicatorChars); }

    void OnNumberOfLinesChanged() override { Repaint(); }
    void OnSearchStarted() override;
    void OnSearchCompleted() override;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnTimer(UINT_PTR id) override;
    void OnLButtonUp(UINT flags, CPoint point) override;

private:
    void Repaint();
    void Draw(CDC& dc);
    void DrawIcon(CDC& dc, UINT picture, int x, int y, int height);

    CTNXTimelineCache* m_cache;
    ITimelineUserSystem* m_users = nullptr;
    std::map<UINT, CBitmap> m_pictures;
    RECT m_client{};
    HFONT m_rowFont = nullptr;
    HFONT m_indicatorFont = nullptr;
    bool m_busy = false;
    short m_animation = 4;
    QString m_indicator;
    int m_offset = 0;
    int m_bottomMargin = 0;
};

class CTNXTimelineSplitterWnd : public CWnd, public CObjectTracker {
public:
    static constexpr int kWidth = 4;
    static constexpr int kMinimumLeft = 80;
    // Sent to the parent after a drag.
    static constexpr UINT kMovedMessage = WM_USER + 1000;

    CTNXTimelineSplitterWnd() = default;
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    void SetPanes(CWnd* left, CWnd* right);
    void Relayout();
    // In the parent's client coordinates; empty until the window exists.
    const RECT& GetKeptRect() const { return m_kept; }
    // The user dragged the splitter: from then on its kept rectangle places the panes, until
    // then the labels' width does.
    bool IsPlacedByUser() const { return m_placedByUser; }
    bool IsDragging() const { return m_dragging; }
    // Where the drag bar stands now (parent's client coordinates); empty while none shows.
    RECT GetDragBarRect() const;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;

private:
    // The bar that shows where the splitter goes while it is dragged: a window over the panes,
    // since the platform draws no XOR rectangle across windows.
    class CDragBar : public CWnd {
    protected:
        void OnPaint() override;
        BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    };
    RECT ParentRect() const;
    int Clamp(int parentX) const;
    // Pointer x in the parent's client coordinates, held between the limits.
    int DragX(CPoint point);
    void ShowDragBar(int x);

    CDragBar m_bar;
    RECT m_dragRect{};
    RECT m_kept{};
    CWnd* m_left = nullptr;
    CWnd* m_right = nullptr;
    int m_minX = 0;
    int m_maxX = 0;
    bool m_dragging = false;
    bool m_placedByUser = false;
};

// After a click on one of its panes the timeline window, `levels` up from the pane, takes the
// keyboard focus: its keys drive the player, while the window hosting it has none of them.
void FocusTimeline(HWND pane, int levels);

} // namespace timeline
