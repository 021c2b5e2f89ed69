/*
 * Paints the texts laid over a tile's video and works out where the message goes. SetText only
 * stores a new text and invalidates the window; the drawing happens in OnPaint, which hands
 * PaintClient a callback that gets the painter and the client size. The message's Placement and
 * OnPaint measure with the same font and sign picture, so a change to one must be made in the
 * other.
 */
#include "player/tileoverlays.h"

#include <algorithm>

#include <QFontMetrics>

#include "platform/ui/dc.h"
#include "platform/ui/resource.h"

namespace {

constexpr UINT kWarningPicture = 1185;
const QColor kMessageColour(155, 158, 165);

QRect Whole(const QSize& size)
{
    return QRect(QPoint(0, 0), size);
}

} // namespace

void DrawOutlinedText(QPainter& p, const QSize& client, const QString& text)
{
    static constexpr QPoint kOutline[] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}, {1, 0}, {1, 2}};
    p.setClipRect(Whole(client));
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    p.setPen(Qt::black);
    // The eight black copies surround (1, 1), so the white copy must come last to cover the middle
    // and leave a one-pixel rim.
    for (const QPoint& at : kOutline)
        p.drawText(QRect(at, client), flags, text);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(1, 1), client), flags, text);
}

void CCameoTitleOverlay::OnPaint()
{
    PaintClient([&](QPainter& p, const QSize& size) {
        if (m_strText.isEmpty())
            return;
        p.setFont(OverlayFont(12, 700, false));
        DrawOutlinedText(p, size, m_strText);
    });
}

void CTextOverlayBase::SetText(const QString& text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    if (m_hWnd)
        Invalidate();
}

// ---- message ----

RECT CCameoMessagesOverlay::Placement(int W, int H, const QString& text)
{
    if (text.isEmpty() || W <= 0 || H <= 0)
        return RECT{0, 0, 0, 0};
    const QFontMetrics metrics(OverlayFont(12, 700, false));
    const QImage sign = vt::LoadResourceBitmap(kWarningPicture);
    const int w = metrics.horizontalAdvance(text) + (sign.isNull() ? 0 : sign.width());
    const int h = std::max(metrics.height(), sign.isNull() ? 0 : sign.height());
    const int left = (W - w) / 2, top = (H - h) / 2;
    // The sides are cut to the client area: with W 100 and w 120, left is -10, giving 0 to 100.
    return RECT{std::max(0, left), top, std::min(W, left + w), top + h};
}

void CCameoMessagesOverlay::OnPaint()
{
    if (m_strText.isEmpty()) {
        CPaintDC dc(this);
        return;
    }
    bool cut = false;
    PaintClient([&](QPainter& p, const QSize& size) {
        const QImage sign = vt::LoadResourceBitmap(kWarningPicture);
        int bw = 0, bh = 0;
        if (!sign.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(0, 0, sign);
            bw = sign.width();
            bh = sign.height();
        }
        QFont font = OverlayFont(12, 700, false);
        // A text too wide at size 12 counts as cut; at size 11 it may still fit, and elidedText
        // shortens it only if it does not.
        if (QFontMetrics(font).horizontalAdvance(m_strText) > size.width() - bw) {
            font = OverlayFont(11, 700, false);
            cut = true;
        }
        const QFontMetrics metrics(font);
        // Moving the top left corner keeps the right edge, so the width shrinks by the sign: 100
        // wide with a sign of 16 leaves 84 for the text.
        QRect area = Whole(size);
        if (sign.isNull())
            area.setTopLeft(QPoint(1, 1));
        else
            area.setTopLeft(QPoint(bw, bh / 2 - metrics.height() / 2));
        p.setFont(font);
        p.setPen(kMessageColour);
        p.setClipRect(Whole(size));
        p.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   metrics.elidedText(m_strText, Qt::ElideRight, area.width()));
    });
    GetTooltip().SetText(cut ? m_strText : QString());
}

// ---- device time ----

void CCameoTextOverlay::OnPaint()
{
    PaintClient([&](QPainter& p, const QSize& size) {
        if (m_strText.isEmpty())
            return;
        p.setFont(OverlayFont(-m_nFontHeight, 700, false));
        if (m_bOutline) {
            DrawOutlinedText(p, size, m_strText);
        } else {
            p.setPen(Qt::white);
            p.drawText(QRect(QPoint(1, 1), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_strText);
        }
    });
}

// ---- backup stream ----

BOOL CCameoBackupStreamOverlay::CreateOverlay(CWnd* owner, const RECT& rect)
{
    if (!Create(owner, rect))
        return FALSE;
    SetClickThrough(true);
    return TRUE;
}

void CCameoBackupStreamOverlay::OnPaint()
{
    PaintClient([&](QPainter& p, const QSize& size) {
        // Filled before the text is looked at, so an empty notice still shows its band.
        p.fillRect(Whole(size), QColor(160, 160, 160));
        if (m_strText.isEmpty())
            return;
        const QFont font = OverlayFont(12, 700, false);
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const QRect measured = QFontMetrics(font).boundingRect(Whole(size), flags, m_strText);
        // bottom() is the last row inside, hence the - 1. For a height of 40 and text of 14 rows,
        // (40 - 13 - 1) / 2 is 13, and trimming 13 rows at both ends leaves 14. Taller text makes
        // shrink negative, and the rectangle grows at both ends.
        const int shrink = (size.height() - measured.bottom() - 1) / 2;
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(Whole(size).adjusted(0, shrink, 0, -shrink), flags, m_strText);
    });
}
