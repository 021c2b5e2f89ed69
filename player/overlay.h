// Overlays: small windows that float over a tile's video (or over the player) and show a
// picture, a text or a button on top of it. Here they are child windows of the window they float
// over, kept above its other children and drawn through a layer that makes the colour key
// RGB(255, 0, 255) transparent and the rest as opaque as the overlay's opacity says, so that
// they look the same with or without a compositing window manager. UI thread only.
#pragma once

#include <functional>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QString>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/component.h"

class QGraphicsEffect;

inline constexpr COLORREF kOverlayKey = RGB(255, 0, 255);
// The layer's attributes, as SetLayeredWindowAttributes takes them.
inline constexpr DWORD kLayerColourKey = 0x1;
inline constexpr DWORD kLayerAlpha = 0x2;

class COverlay : public CWnd, public CComponent {
public:
    COverlay();
    ~COverlay() override;

    // A child of owner at rect (owner's client coordinates), hidden, at full opacity.
    BOOL Create(CWnd* owner, const RECT& rect);
    // Level 0 to 100, mapped into the overlay's range.
    void SetOpacity(int level);
    int GetOpacity() const { return m_nOpacity; }
    // The layer's colour key and alpha (0 to 255); flags kLayerColourKey and kLayerAlpha.
    void SetLayer(COLORREF key, BYTE alpha, DWORD flags);
    // What the layer draws with: alpha 255 without kLayerAlpha.
    BYTE GetAlpha() const;
    // Shown above the owner's other children, without activation.
    void ShowOverlay(bool show);
    void MoveToRect(const RECT& rect);
    // The mouse passes through to what lies below.
    void SetClickThrough(bool on);
    CWnd* GetOverlayOwner() const { return m_pOwner; }

    void OnMouseEnter() override;
    void OnMouseLeave() override;

    BYTE m_nMinOpacity = 0;
    BYTE m_nMaxOpacity = 100;

protected:
    virtual void OnOpacityChanging(int /*level*/) {}
    void OnSysCommand(UINT id, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    // Posts the message to the owner with the point in the owner's client coordinates.
    void ForwardToOwner(UINT message, WPARAM keys, POINT point);
    // A press released over the overlay: the handler runs if there is one, else the owner gets
    // the message (with wParam) if there is one, else the release goes on to the owner.
    template <class Handler> void EndPress(Handler* handler, UINT message, WPARAM wParam, UINT flags, POINT point)
    {
        if (handler)
            handler->OnEvent();
        else if (message && m_pOwner)
            m_pOwner->SendMessage(message, wParam, 0);
        else
            ForwardToOwner(WM_LBUTTONUP, flags, point);
    }
    // Paints the client area through a QPainter on 32-bit pixels.
    void PaintClient(const std::function<void(QPainter&, const QSize&)>& draw);

    CWnd* m_pOwner = nullptr;
    BYTE m_nOpacity = 100;

private:
    QPointer<QGraphicsEffect> m_layer;
    COLORREF m_key = kOverlayKey;
    BYTE m_alpha = 255;
    DWORD m_layerFlags = 0;
};

// The view's name over the player, shown for a while with a fade in and out.
class CPlayerViewTitleOverlay : public COverlay {
public:
    QString m_strText;
    // The title's box: its text in bold Arial of 20 pixels, plus 8 each way.
    CSize GetTextSize() const;
    // Shows the title for about duration ms: at once below 500 ms, else fading in and out.
    void Show(int duration);
    int GetFadeStep() const { return m_nFadeStep; }

    static constexpr UINT_PTR kFadeInTimer = 1, kHoldTimer = 2, kFadeOutTimer = 3;

protected:
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

private:
    int m_nFadeStep = 0;
    int m_nDurationMs = 0;
};

// The opacity of an overlay at level (0 to 100) within its range of percent, as 0 to 255.
BYTE OverlayAlpha(BYTE minOpacity, BYTE maxOpacity, int level);
// The font the overlays draw with: Arial of height pixels.
QFont OverlayFont(int pixels, int weight, bool antialiased);
