// "Edit" items of a dialog replaced by the skinned edit box.
#include <gtest/gtest.h>

#include <QStyle>

#include "ui/qthosted/dlgedit.h"
#include "ui/qthosted/guitests/host.h"

namespace {

TEST(DlgEdit, TakesTheItemsTextAndItsPasswordStyle)
{
    RegisterKivQtPlaceholderClasses();
    qthost::Host host;
    ASSERT_TRUE(host.Open(300, 120));
    CWnd plain;
    CWnd password;
    ASSERT_TRUE(plain.CreateEx(0, u"Edit", u"Camera 7", WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 34), &host, 5));
    ASSERT_TRUE(password.CreateEx(0, u"Edit", u"hunter2", WS_CHILD | WS_VISIBLE | ES_PASSWORD, CRect(10, 60, 210, 84),
                                  &host, 6));
    CKivEdit name;
    CKivEdit secret;
    ASSERT_TRUE(name.SubclassDlgItem(5, &host));
    ASSERT_TRUE(secret.SubclassDlgItem(6, &host));
    guitest::Drain();

    EXPECT_EQ(name.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(name.text(), QStringLiteral("Camera 7"));
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret.GetText(), QStringLiteral("hunter2"));
    // One mask character for each of the seven letters of "hunter2". The character is asked of the
    // style, so the check holds under styles that draw another one.
    EXPECT_EQ(secret.displayText(),
              QString(7, QChar(secret.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter))));
    EXPECT_EQ(name.GetLogFont().lfHeight, 10);
    EXPECT_EQ(name.GetLogFont().lfWeight, 400);
    EXPECT_EQ(::GetDlgItem(host, 6), secret.m_hWnd);
    // The placeholder's style joins the bits the adapter adds instead of replacing them.
    EXPECT_EQ(name.GetStyle() & 0x0B, 0x0Bu);
    EXPECT_EQ(secret.GetStyle() & (0x0B | ES_PASSWORD), 0x0Bu | ES_PASSWORD);

    // Typing into the password box keeps the text hidden.
    guitest::Click(secret, QPoint(150, 12));
    // End puts the caret behind the last letter wherever the click left it, so "!" is appended.
    guitest::Key(Qt::Key_End);
    guitest::Type(QStringLiteral("!"));
    EXPECT_EQ(secret.GetText(), QStringLiteral("hunter2!"));
    EXPECT_FALSE(secret.displayText().contains(QLatin1Char('!')));
}

// No placeholder here: the window text given to CreateEx must itself reach both GetText and the
// QLineEdit.
TEST(DlgEdit, ACreatedBoxShowsItsCreationText)
{
    qthost::Host host;
    ASSERT_TRUE(host.Open(300, 60));
    CKivEdit edit;
    ASSERT_TRUE(edit.CreateEx(0, nullptr, u"Archive 3", WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 34), &host, 9));
    EXPECT_EQ(edit.GetText(), QStringLiteral("Archive 3"));
    EXPECT_EQ(edit.text(), QStringLiteral("Archive 3"));
}

} // namespace
