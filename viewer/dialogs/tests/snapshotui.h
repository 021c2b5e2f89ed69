// A user's hands on the snapshot dialog: typing a name, choosing the image type, pressing Save,
// and answering the message boxes the dialog raises.
#pragma once

#include <QStringList>
#include <QTimer>

#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/snapshotdialog.h"

namespace snapshottest {

inline QPoint Centre(HWND window)
{
    RECT r{};
    ::GetClientRect(window, &r);
    return QPoint(r.right / 2, r.bottom / 2);
}

inline void TypeName(CDlgFrameShot& d, const QString& text)
{
    guitest::Click(d.NameBox().m_hWnd, Centre(d.NameBox().m_hWnd));
    guitest::Key(Qt::Key_A, Qt::ControlModifier);
    guitest::Key(Qt::Key_Backspace);
    if (!text.isEmpty())
        guitest::Type(text);
    guitest::Drain();
}

inline void ChooseType(CDlgFrameShot& d, int type)
{
    CKivComboBox& list = d.TypeList();
    guitest::Click(list.m_hWnd, QPoint(10, 12));
    guitest::Key(Qt::Key_Escape); // the click opened the list
    guitest::WaitFor([&] { return !list.view()->isVisible(); });
    guitest::Key(Qt::Key_Home);
    for (int i = 0; i < type; ++i)
        guitest::Key(Qt::Key_Down);
    guitest::Drain();
}

// The same with the list opened and picked from, as a mouse user does.
inline void PickTypeFromList(CDlgFrameShot& d, int type)
{
    CKivComboBox& list = d.TypeList();
    guitest::Click(list.m_hWnd, QPoint(10, 12));
    guitest::WaitFor([&] { return list.view()->isVisible(); });
    guitest::Key(Qt::Key_Home);
    for (int i = 0; i < type; ++i)
        guitest::Key(Qt::Key_Down);
    guitest::Key(Qt::Key_Return);
    guitest::WaitFor([&] { return !list.view()->isVisible(); });
    guitest::Drain();
}

inline void ClickSave(CDlgFrameShot& d)
{
    guitest::Click(d.SaveButton().m_hWnd, Centre(d.SaveButton().m_hWnd));
}

// The snapshot dialog on the screen, null when none is shown.
inline CDlgFrameShot* ShownDialog()
{
    CDlgFrameShot* found = nullptr;
    guitest::Find(nullptr, [&](HWND h) {
        auto* d = dynamic_cast<CDlgFrameShot*>(CWnd::FromHandlePermanent(h));
        if (d && ::IsWindowVisible(h))
            found = d;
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
            const HWND box = guitest::Find(nullptr, [](HWND h) {
                return ::IsWindowVisible(h) && dynamic_cast<CKivMsgBox*>(CWnd::FromHandlePermanent(h)) != nullptr;
            });
            if (!box || box == m_answered)
                return;
            const HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
            HWND button = guitest::FindByText(box, m_button);
            if (!button)
                button = guitest::FindByText(box, QStringLiteral("OK"));
            if (!label || !button)
                return;
            m_answered = box;
            m_texts << CWnd::FromHandle(label)->GetWindowText();
            guitest::Click(button, Centre(button));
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

} // namespace snapshottest
