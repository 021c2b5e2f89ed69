// The texts a tile shows over its video: its title along the top edge, its message in the
// middle, the device time below the title, and the backup stream's notice along the bottom.
#pragma once

#include <QString>

#include "player/overlay.h"

// Draws text in white with a black outline one pixel wide, from (1, 1).
void DrawOutlinedText(QPainter& painter, const QSize& client, const QString& text);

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
class CCameoMessagesOverlay : public COverlay {
public:
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }
    // The message's rectangle centred in a client area of width by height: text in bold
    // Arial of 12 pixels after the sign; empty for an empty text or area.
    static RECT Placement(int width, int height, const QString& text);

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONDOWN, flags, p); }
    void OnLButtonUp(UINT flags, CPoint p) override { ForwardToOwner(WM_LBUTTONUP, flags, p); }
    void OnMouseMove(UINT flags, CPoint p) override { ForwardToOwner(WM_MOUSEMOVE, flags, p); }

private:
    QString m_strText;
};

// The device time: outlined, 12 pixels high.
class CCameoTextOverlay : public COverlay {
public:
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }

protected:
    void OnPaint() override;

private:
    bool m_bOutline = true;
    int m_nFontHeight = -12;
    QString m_strText;
};

// A notice on a grey band, centred and wrapped; the mouse passes through it.
class CCameoBackupStreamOverlay : public COverlay {
public:
    BOOL CreateOverlay(CWnd* owner, const RECT& rect);
    void SetText(const QString& text);
    const QString& GetText() const { return m_strText; }

protected:
    void OnPaint() override;

private:
    QString m_strText;
};
