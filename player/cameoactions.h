// The small pictures a tile carries over its video: the close and window buttons, the camera-
// shaped drag point with its alarm icon, the status icon, and in the title-bar decoration the
// bar above the video that shows the same elements. UI thread only.
#pragma once

#include <memory>

#include <QImage>
#include <QString>

#include "player/overlay.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/staticbitmap.h"

inline constexpr UINT kPictureNoAlarm = 1178;
inline constexpr UINT kPictureDome = 1172, kPictureBox = 1173, kPictureStill = 1180, kPictureTrack = 1181;
// Of a camera whose input reports its extended state.
inline constexpr UINT kPictureSpecial = 1132;
inline constexpr UINT kPictureStatus = 1184;
// The tile's action flags.
inline constexpr int kActionFlagClose = 0x01, kActionFlagSingle = 0x08, kActionFlagFour = 0x10;

// A picture button: normal, hover and pressed pictures; a click calls m_pEvent, else sends
// m_nMessage to the owner, else is forwarded to the owner like every press and move.
class CCameoAction : public COverlay {
public:
    struct IEvent {
        virtual void OnEvent() = 0;

    protected:
        ~IEvent() = default;
    };

    CCameoAction();
    BOOL CreateAction(CWnd* owner, const RECT& rect, UINT normal, UINT hover, UINT pressed, UINT message);
    void SetBitmaps(UINT normal, UINT hover, UINT pressed);
    bool IsPressed() const { return m_bPressed; }
    UINT GetNormalId() const { return m_nNormalId; }

    void OnMouseEnter() override;
    void OnMouseLeave() override;

    IEvent* m_pEvent = nullptr;

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;
    // The picture of the button's state now: normal, or hover and pressed under the pointer.
    const QImage& ShownPicture() const;

private:
    void OnReleasedOutside();
    CNotifyCall<CCameoAction, &CCameoAction::OnReleasedOutside> m_onMouseUpOutside{this};
    bool m_bPressed = false;
    QImage m_bmpNormal, m_bmpHover, m_bmpPressed;
    UINT m_nMessage = 0;
    UINT m_nNormalId = 0, m_nHoverId = 0, m_nPressedId = 0;
};

// The close and window buttons in the tile's top right corner.
class CCameoActions {
public:
    // area: both buttons' rectangle in the tile's client coordinates.
    CCameoActions(CWnd* tile, const RECT& area);
    void SetFlags(int flags);
    int GetFlags() const { return m_nFlags; }
    void UpdateVisibility();
    void Reposition();
    void SetOpacity(int level);
    void SetMouseEnter(INotifyEvent* callback);
    // The window button on the area's left half, the close button on its right.
    static RECT WindowRect(const RECT& area);
    static RECT CloseRect(const RECT& area);

    CCameoAction m_close, m_window;
    bool m_bEnabled = false;
    RECT m_rcArea{0, 0, 0, 0};
    int m_nState = 0; // 5: may show
    int m_nFlags = 0;
};

// The camera-shaped handle a camera is dragged from; presses, releases and moves go to the tile.
class CDragPointOverlay : public CCameoAction {
public:
    CDragPointOverlay(CWnd* tile, const RECT& rect);
    // 1172, 1173, 1180 and 1181 give the picture and its shape; other ids drop the shape.
    void SetIcon(UINT id);
    // The shape of a picture as rectangles (left, top, right, bottom); empty for other ids.
    static std::vector<RECT> ShapeOf(UINT id);

private:
    CWnd* m_pTile;
};

// The title band above the video in the title-bar decoration: camera picture (with the alarm
// over it), status picture, text, window and close buttons.
class CCameoTitleBar : public CWnd {
public:
    // rect in the tile's client coordinates.
    CCameoTitleBar(CWnd* tile, const RECT& rect);
    ~CCameoTitleBar() override;
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }
    void SetVideoShown(bool shown);
    void ShowBar(bool show);
    void SetActionFlags(int flags);
    void SetAlarmState(int state);
    int GetAlarmState() const { return m_nAlarmState; }
    void SetStatusIcon(bool on);
    void SetCameraPicture(UINT id);
    // The text's rectangle in a bar of the client size.
    RECT TextRect() const;

    static constexpr UINT kWindowButton = 2, kCloseButton = 3;
    CKivStaticBitmap m_camera, m_status, m_alarm;
    CKivBitmapButton m_btnWindow, m_btnClose;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT type, int cx, int cy) override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;
    void OnLButtonDblClk(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;
    void OnClose();
    void OnWindow();

private:
    void ToTile(UINT message, UINT flags, POINT p, bool send);
    void Place();
    CWnd* m_pTile;
    QString m_strText;
    bool m_bVideoShown = false;
    int m_nAlarmState = 0;
    int m_nFlags = 0;
    bool m_bStatusIcon = false;
};

// The picture of an alarm state 1 to 7 (the alarm icon and the title bar); 1178 for none.
UINT AlarmStatePicture(int state);
