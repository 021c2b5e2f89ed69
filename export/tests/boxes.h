// Answers the toolkit's message boxes the way a user does: a click on a button of the box.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"

namespace rectest {

// While work runs, every box that shows gets a click on its Yes (first) or No button; the texts
// of the boxes answered, in order.
inline QStringList AnswerBoxes(bool yes, const std::function<void()>& work)
{
    QStringList texts;
    HWND last = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND box = guitest::Find(nullptr, [](HWND w) {
            return ::IsWindowVisible(w) && dynamic_cast<CKivMsgBox*>(CWnd::FromHandlePermanent(w)) != nullptr;
        });
        if (!box || box == last)
            return;
        last = box;
        const HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
        texts << (label ? CWnd::FromHandle(label)->GetWindowText() : QStringLiteral("?"));
        if (const HWND button = guitest::FindById(box, yes ? IDOK : CKivMsgBox::kNoId))
            guitest::Click(button, QPoint(4, 4));
    });
    poll.start(20);
    work();
    poll.stop();
    return texts;
}

} // namespace rectest
