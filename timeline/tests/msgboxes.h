// Message boxes as a user answers them: what they said, in the order they came up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QString>
#include <QTimer>

#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"

namespace timeline::testing {

// Runs show (something that opens message boxes) and answers each box that comes up with the
// next of the buttons; gives the boxes' texts.
inline std::vector<QString> AnswerBoxes(const std::function<void()>& show, std::vector<int> buttons)
{
    std::vector<QString> texts;
    HWND answered = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND label = guitest::FindById(nullptr, CKivMsgBox::kLabelId);
        const HWND box = label ? GetParent(label) : nullptr;
        if (!box || box == answered || !IsWindowVisible(box) || texts.size() >= buttons.size())
            return;
        answered = box;
        char16_t buffer[1024];
        const int n = GetWindowText(label, buffer, 1024);
        texts.push_back(QString::fromUtf16(buffer, n));
        EXPECT_TRUE(guitest::Show(box));
        // The box's first button (Yes or OK) has the id IDOK.
        const int id = buttons[texts.size() - 1] == IDYES ? IDOK : buttons[texts.size() - 1];
        const HWND pressed = guitest::FindById(box, id);
        if (!pressed) {
            ADD_FAILURE() << "no button " << id;
            guitest::Key(Qt::Key_Escape);
            return;
        }
        CRect r;
        GetClientRect(pressed, &r);
        guitest::Click(pressed, QPoint(r.Width() / 2, r.Height() / 2));
    });
    poll.start(20);
    show();
    poll.stop();
    return texts;
}

inline QString AnswerBox(const std::function<void()>& show, int button = IDOK)
{
    const std::vector<QString> texts = AnswerBoxes(show, {button});
    return texts.empty() ? QString() : texts.front();
}

} // namespace timeline::testing
