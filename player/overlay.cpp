/*
 * Draws small child windows over a player through a Qt graphics effect that drops one key colour
 * and blends the rest, and runs the timed fade of a title built on them. Create must come first,
 * since it makes the window and installs the effect; showing, moving and click-through do nothing
 * without a window. OverlayAlpha turns an opacity level into an alpha, which SetLayer hands to the
 * effect for the next repaint. PaintClient fills an image with the key colour and lets a callback
 * draw on it, so whatever the callback leaves untouched vanishes in the effect.
 */
#include "player/overlay.h"

#include <QFontMetrics>
#include <QGraphicsEffect>
#include <QWidget>

#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/picture.h"

namespace {

// A title lasting longer than this fades, and the same 500 ms come off its hold time to pay for
// two ramps of 5 × 50 = 250 ms.
constexpr int kHalfSecond = 500;
constexpr int kFadePeriod = 50;
constexpr int kFadeSteps = 5;

// How the window system composites a layered window over what lies below: pixels of the key
// colour are left out, the others drawn at the layer's alpha. As an effect of the overlay's
// widget, Qt draws the overlay's siblings below first, so this is the same on every platform.
class LayerEffect final : public QGraphicsEffect {
public:
    explicit LayerEffect(QObject* parent) : QGraphicsEffect(parent) {}
    void Set(QRgb key, bool keyed, qreal opacity)
    {
        // Equal values return early, so setting the same opacity again causes no repaint.
        if (key == m_key && keyed == m_keyed && opacity == m_opacity)
            return;
        m_key = key;
        m_keyed = keyed;
        m_opacity = opacity;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        if (m_opacity <= 0)
            return;
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull())
            return;
        // A shaped widget renders its mask's bounding box from the pixmap's corner, while the
        // offset is that of the whole widget.
        if (const auto* widget = qobject_cast<const QWidget*>(parent()); widget && !widget->mask().isEmpty())
            offset += widget->mask().boundingRect().topLeft();
        // This format keeps colours unmultiplied by alpha, so the comparison below sees them as
        // painted, and it has an alpha channel to clear.
        QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
        if (m_keyed) {
            const QRgb key = m_key & RGB_MASK;
            for (int y = 0; y < image.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((line[x] & RGB_MASK) == key)
                        line[x] = 0;
            }
        }
        painter->save();
        // Pixmap and offset are already in device coordinates; with the painter's transform left
        // in place they would be shifted a second time.
        painter->setWorldTransform(QTransform());
        painter->setOpacity(m_opacity);
        painter->drawImage(offset, image);
        painter->restore();
    }

private:
    QRgb m_key = 0;
    bool m_keyed = false;
    qreal m_opacity = 1;
};

} // namespace

// Level runs linearly from minOpacity to maxOpacity, both in percent. With a range of 20 to 80,
// level 50 gives 60 × 50 / 100 + 20 = 50 %, and 50 × 2.55 = 127.5 becomes 127.
BYTE OverlayAlpha(BYTE minOpacity, BYTE maxOpacity, int level)
{
    const double percent = (static_cast<double>(maxOpacity) - minOpacity) * level / 100.0 + minOpacity;
    // Truncated, but 100 % × 2.55 is 254.99999999999997 in binary and means fully opaque.
    return static_cast<BYTE>(static_cast<int>(percent * 2.55 + 1e-9));
}

QFont OverlayFont(int pixels, int weight, bool antialiased)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleStrategy(antialiased ? QFont::PreferAntialias : QFont::NoAntialias);
    return font;
}

COverlay::COverlay() : CComponent(this)
{
}

COverlay::~COverlay()
{
    if (m_hWnd)
        DestroyWindow();
}

BOOL COverlay::Create(CWnd* owner, const RECT& rect)
{
    m_pOwner = owner;
    // The toolkit's hover tracking raises the enter and leave notifications.
    InstallComponentHooks();
    if (!CreateEx(0, nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS, rect, owner, 0))
        return FALSE;
    ModifyStyleEx(0, WS_EX_LAYERED);
    if (QWidget* widget = vt::ui::WidgetOf(m_hWnd)) {
        // The widget owns the effect and deletes it; m_layer is a QPointer, so it turns null by
        // itself and SetLayer then skips the drawing side.
        m_layer = new LayerEffect(widget);
        widget->setGraphicsEffect(m_layer);
    }
    m_layerFlags = kLayerAlpha | kLayerColourKey;
    SetOpacity(100);
    GetTooltip().SetText(QString());
    return TRUE;
}

void COverlay::SetLayer(COLORREF key, BYTE alpha, DWORD flags)
{
    m_key = key;
    m_alpha = alpha;
    m_layerFlags = flags;
    if (auto* layer = static_cast<LayerEffect*>(m_layer.data()))
        layer->Set(vt::ui::ToPixel(key), (flags & kLayerColourKey) != 0, GetAlpha() / 255.0);
}

BYTE COverlay::GetAlpha() const
{
    return (m_layerFlags & kLayerAlpha) ? m_alpha : 255;
}

void COverlay::SetOpacity(int level)
{
    // The hook runs before m_nOpacity changes, so an override can still compare the new level with
    // GetOpacity(). Without a window the level is merely stored, and Create later sets it to 100.
    OnOpacityChanging(level);
    if (m_hWnd)
        SetLayer(kOverlayKey, OverlayAlpha(m_nMinOpacity, m_nMaxOpacity, level), kLayerColourKey | kLayerAlpha);
    m_nOpacity = static_cast<BYTE>(level);
}

void COverlay::ShowOverlay(bool show)
{
    if (!m_hWnd)
        return;
    // Each show raises the overlay again, because siblings may have been placed above it since the
    // last one.
    if (show)
        ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
    UpdateWindow();
}

void COverlay::MoveToRect(const RECT& rect)
{
    if (m_hWnd)
        MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void COverlay::SetClickThrough(bool on)
{
    if (!m_hWnd)
        return;
    ModifyStyleEx(on ? 0 : WS_EX_TRANSPARENT, on ? WS_EX_TRANSPARENT : 0);
    if (QWidget* widget = vt::ui::WidgetOf(m_hWnd))
        widget->setAttribute(Qt::WA_TransparentForMouseEvents, on);
}

void COverlay::OnMouseEnter()
{
    CComponent::OnMouseEnter();
    CTooltip& tooltip = GetTooltip();
    if (!tooltip.GetText().isEmpty() && !tooltip.IsActive())
        tooltip.ShowAtCursor(this, false, 250);
}

void COverlay::OnMouseLeave()
{
    CComponent::OnMouseLeave();
    GetTooltip().Hide();
}

// Alt+F4 on an overlay closes the window it floats in, never the overlay alone.
void COverlay::OnSysCommand(UINT id, LPARAM lParam)
{
    // The system uses the low four bits of the command itself, so they are masked off: 0xF063
    // still counts as SC_CLOSE (0xF060).
    if ((id & 0xFFF0) == SC_CLOSE) {
        const HWND top = m_pOwner ? ::GetAncestor(m_pOwner->GetSafeHwnd(), GA_ROOT) : ::GetParent(m_hWnd);
        if (top)
            ::PostMessage(top, WM_CLOSE, 0, 0);
        return;
    }
    CWnd::OnSysCommand(id, lParam);
}

void COverlay::ForwardToOwner(UINT message, WPARAM keys, POINT p)
{
    if (!m_pOwner || !m_pOwner->GetSafeHwnd())
        return;
    ::MapWindowPoints(m_hWnd, m_pOwner->GetSafeHwnd(), &p, 1);
    // Each coordinate travels as 16 bits. A point left of the owner, say x = -5, goes out as
    // 0xFFFB and reads as -5 again when taken as signed.
    m_pOwner->PostMessage(message, keys, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

void COverlay::PaintClient(const std::function<void(QPainter&, const QSize&)>& draw)
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    const QSize size(c.right - c.left, c.bottom - c.top);
    if (size.isEmpty())
        return;
    QImage image(size, QImage::Format_RGB32);
    image.fill(vt::ui::ToPixel(kOverlayKey));
    {
        // The inner scope ends the painter before the image is handed to PaintImage.
        QPainter painter(&image);
        draw(painter, size);
    }
    vt::ui::PaintImage(dc.GetSafeHdc(), c, image);
}

// ---- the view's title over the player ----

CSize CPlayerViewTitleOverlay::GetTextSize() const
{
    if (m_strText.isEmpty())
        return CSize(8, 8);
    const QFontMetrics metrics(OverlayFont(20, 700, true));
    // The 8 extra pixels are a margin of 4 on each side, matching the (4, 4) text origin in
    // OnPaint.
    return CSize(metrics.horizontalAdvance(m_strText) + 8, metrics.height() + 8);
}

void CPlayerViewTitleOverlay::Show(int duration)
{
    // Stopping all three timers lets a new call restart a title that is still fading or holding.
    KillTimer(kFadeInTimer);
    KillTimer(kHoldTimer);
    KillTimer(kFadeOutTimer);
    ShowOverlay(false);
    m_nFadeStep = 0;
    m_nDurationMs = duration;
    // For 2000 ms, six ticks fade in (300 ms), the hold lasts 1500 ms and six ticks fade out (300
    // ms), about 2100 ms in all. Exactly 500 ms takes the other branch and appears at full
    // opacity.
    if (duration > kHalfSecond) {
        SetOpacity(0);
        ShowOverlay(true);
        SetTimer(kFadeInTimer, kFadePeriod);
    } else {
        SetOpacity(100);
        ShowOverlay(true);
        SetTimer(kHoldTimer, static_cast<UINT>(std::max(duration, 0)));
    }
}

void CPlayerViewTitleOverlay::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kFadeInTimer:
        if (++m_nFadeStep <= kFadeSteps) {
            SetOpacity(m_nFadeStep * 20);
        } else {
            SetOpacity(100);
            KillTimer(kFadeInTimer);
            SetTimer(kHoldTimer, static_cast<UINT>(m_nDurationMs - kHalfSecond));
        }
        break;
    case kHoldTimer:
        // Window timers repeat until killed, so the hold must be stopped before the next phase
        // begins.
        KillTimer(kHoldTimer);
        if (m_nDurationMs > kHalfSecond) {
            m_nFadeStep = kFadeSteps;
            SetTimer(kFadeOutTimer, kFadePeriod);
        } else {
            SetOpacity(0);
            ShowOverlay(false);
        }
        break;
    case kFadeOutTimer:
        // Counting down from 5, the ticks set 80, 60, 40, 20 and 0; the sixth finds -1 and hides
        // the window.
        if (--m_nFadeStep >= 0) {
            SetOpacity(m_nFadeStep * 20);
        } else {
            SetOpacity(0);
            KillTimer(kFadeOutTimer);
            ShowOverlay(false);
        }
        break;
    default:
        COverlay::OnTimer(id);
    }
}

void CPlayerViewTitleOverlay::OnDestroy()
{
    KillTimer(kFadeInTimer);
    KillTimer(kHoldTimer);
    KillTimer(kFadeOutTimer);
    COverlay::OnDestroy();
}

void CPlayerViewTitleOverlay::OnPaint()
{
    PaintClient([&](QPainter& p, const QSize& size) {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(73, 83, 108));
        p.setPen(QColor(37, 41, 54));
        // QPainter's outline reaches one pixel beyond the given width and height, hence the - 1 to
        // keep the border inside the image.
        p.drawRect(0, 0, size.width() - 1, size.height() - 1);
        if (m_strText.isEmpty())
            return;
        p.setFont(OverlayFont(20, 500, true));
        p.setPen(Qt::white);
        p.setClipRect(QRect(QPoint(0, 0), size));
        p.drawText(QRect(4, 4, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   m_strText);
    });
}
