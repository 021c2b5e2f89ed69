// What the dialog tests do as a user would beyond the driver's input: find the dialog on the
// screen, aim at a control's middle, and answer the message boxes the program shows.
#pragma once

#include <QStringList>
#include <QTimer>

#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"

namespace guitest {

inline QPoint Centre(HWND window)
{
    RECT r{};
    ::GetClientRect(window, &r);
    return QPoint(r.right / 2, r.bottom / 2);
}

// The window of that class on the screen, null when none is shown.
template <class Window> Window* Shown()
{
    Window* found = nullptr;
    Find(nullptr, [&](HWND h) {
        auto* w = dynamic_cast<Window*>(CWnd::FromHandlePermanent(h));
        if (w && ::IsWindowVisible(h))
            found = w;
        return found != nullptr;
    });
    return found;
}

// Answers, as a user would, each message box the program shows while it lives with the button of
// that text (OK where the box has no such button), and keeps the boxes' texts.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QString name) : m_button(std::move(name))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            const HWND box = Find(nullptr, [](HWND h) {
                return ::IsWindowVisible(h) && dynamic_cast<CKivMsgBox*>(CWnd::FromHandlePermanent(h)) != nullptr;
            });
            if (!box || box == m_answered)
                return;
            const HWND label = FindById(box, CKivMsgBox::kLabelId);
            HWND button = FindByText(box, m_button);
            if (!button)
                button = FindByText(box, QStringLiteral("OK"));
            if (!label || !button)
                return;
            m_answered = box;
            m_texts << CWnd::FromHandle(label)->GetWindowText();
            Click(button, Centre(button));
        });
        m_poll.start(50);
    }
    ~MessageBoxAnswer() { m_poll.stop(); }
    const QStringList& Texts() const { return m_texts; }
    void Answer(const QString& button) { m_button = button; }

private:
    QString m_button;
    HWND m_answered = nullptr;
    QStringList m_texts;
    QTimer m_poll;
};

} // namespace guitest
