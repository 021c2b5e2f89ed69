// A user's hands on the snapshot dialog: typing a name, choosing the image type, pressing Save,
// and answering the message boxes the dialog raises.
#pragma once

#include <QStringList>
#include <QTimer>

#include "testsupport/dialogui.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/snapshotdialog.h"

namespace snapshottest {

using guitest::Centre;
using guitest::MessageBoxAnswer;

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
    return guitest::Shown<CDlgFrameShot>();
}

} // namespace snapshottest
