// The events a platform's drag sends over a window, carrying a block of the cameo drag format.
#pragma once

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QRect>
#include <QWidget>

#include "platform/ui/atltypes.h"
#include "platform/ui/winuser.h"
#include "player/cameodrag.h"

// Plays the drag source's side against a window's widget: sendEvent is synchronous, so the widget
// has handled an event by the time the call returns, and its answer is read back from that event.
// The events point at one MIME payload held here, so the object has to outlive the drag. No order
// is enforced; a test sends Enter first and ends with Leave or Drop, as Qt does.
class Dragging {
public:
    Dragging(HWND window, const QByteArray& block) : m_widget(vt::ui::WidgetOf(window))
    {
        m_mime.setData(QString::fromLatin1(kCameoDragMimeType), block);
    }
    // The action offered, IgnoreAction when refused.
    Qt::DropAction Enter(QPoint at)
    {
        QDragEnterEvent e(at, kActions, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_widget, &e);
        // Acceptance is asked first because dropAction() alone does not reveal a refusal.
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    Qt::DropAction Move(QPoint at)
    {
        QDragMoveEvent e(at, kActions, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_widget, &e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    void Leave()
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(m_widget, &e);
    }
    bool Drop(QPoint at)
    {
        QDropEvent e(QPointF(at), kActions, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_widget, &e);
        return e.isAccepted();
    }

private:
    static constexpr Qt::DropActions kActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QWidget* m_widget;
    QMimeData m_mime;
};

inline QPoint Centre(const CRect& r)
{
    return {static_cast<int>((r.left + r.right) / 2), static_cast<int>((r.top + r.bottom) / 2)};
}
