// The texts a tile shows over its video: its title along the top edge, its message in the
// middle, the device time below the title, and the backup stream's notice along the bottom.
#pragma once

#include <QString>

#include "player/overlay.h"

// Draws text in white with a black outline one pixel wide, from (1, 1).
void DrawOutlinedText(QPainter& painter, const QSize& client, const QString& text);

// An overlay of one text, repainted when the text changes.
class CTextOverlayBase : public COverlay {
public:
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }

protected:
    QString m_strText;
};

// The tile's title; the tile writes m_strText and invalidates. Mouse input goes to the tile.
class CCameoTitleOverlay : public COverlay {
public:
    QString m_strText;

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONDOWN, flags, p); }
    void OnLButtonUp(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONUP, flags, p); }
    void OnMouseMove(UINT flags, CPoint p) override { ForwardToOwner(WM_MOUSEMOVE, flags, p); }
};

// One line of text after a warning sign; a text cut to fit has its whole self as tooltip.
class CCameoMessagesOverlay : public CTextOverlayBase {
public:
    // The message's rectangle centred in a client area of width by height: text in bold
    // Arial of 12 pixels after the sign; empty for an empty text or area.
    static RECT Placement(int width, int height, const QString& text);

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONDOWN, flags, p); }
    void OnLButtonUp(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONUP, flags, p); }
    void OnMouseMove(UINT flags, CPoint p) override { ForwardToOwner(WM_MOUSEMOVE, flags, p); }
};

// The device time: outlined, 12 pixels high.
class CCameoTextOverlay : public CTextOverlayBase {
protected:
    void OnPaint() override;

private:
    bool m_bOutline = true;
    int m_nFontHeight = -12;
};

// A notice on a grey band, centred and wrapped; the mouse passes through it.
class CCameoBackupStreamOverlay : public CTextOverlayBase {
public:
    BOOL CreateOverlay(CWnd* owner, const RECT& rect);

protected:
    void OnPaint() override;
};
