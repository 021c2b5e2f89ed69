// The edit box as a user types into it: refused characters, what the parent hears on changes,
// Return and leaving, and the read-only look.
#include <gtest/gtest.h>

#include "ui/qthosted/editbox.h"
#include "ui/qthosted/guitests/host.h"

namespace {

using qthost::Host;

// Two edit boxes share a host that records their messages. The tests click and type into the
// first, id 31, and compare the recorded messages and texts; the second, id 32, is there to take
// the focus away.
class EditBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same list serves as watched and texts, so the lParam of each of these messages is
        // read as a UTF-16 string and copied during the call.
        const std::vector<UINT> messages{WM_KIVEDIT_CHANGE, WM_KIVEDIT_RETURN, WM_KIVEDIT_MODIFIED,
                                         WM_KIVEDIT_KILLFOCUS};
        host.watched = messages;
        host.texts = messages;
        ASSERT_TRUE(host.Open(300, 120));
        ASSERT_TRUE(edit.Create(31, CRect(10, 10, 210, 34), &host));
        ASSERT_TRUE(other.Create(32, CRect(10, 60, 210, 84), &host));
        guitest::Drain();
    }
    // Gives the texts sent with one message, in order. It also fails the test if one of them came
    // from another control than id 31.
    std::vector<QString> Texts(UINT message) const
    {
        std::vector<QString> out;
        for (const qthost::Sent& s : host.Of(message)) {
            EXPECT_EQ(s.wParam, 31u);
            out.push_back(s.text);
        }
        return out;
    }
    // What the box under test sent (the other box tells its own leaving too).
    std::vector<UINT> Messages() const
    {
        std::vector<UINT> out;
        for (const qthost::Sent& s : host.sent)
            if (s.wParam == 31)
                out.push_back(s.message);
        return out;
    }
    Host host;
    CKivEditBox edit;
    CKivEditBox other;
};

TEST_F(EditBox, TypedRefusedCharactersAreUndoneAndExplained)
{
    struct Case {
        QString invalid;
        QString typed;
        QString tooltip;
    };
    // Several refused characters give the plural sentence and are listed in reverse, each followed
    // by a space: "<>|" becomes "| > < ", hence the two spaces before "are".
    const Case cases[] = {
        {QStringLiteral("<>|"), QStringLiteral(">"), QStringLiteral("The characters | > <  are invalid.")},
        {QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("The character / is invalid.")},
    };
    for (const Case& c : cases) {
        edit.SetText(QString());
        // Cleared after SetText, so the second pass does not see the messages of the first.
        host.sent.clear();
        edit.SetInvalidChars(c.invalid);
        guitest::Click(edit, QPoint(20, 12));
        guitest::Type(QStringLiteral("ab"));
        guitest::Type(c.typed);
        EXPECT_EQ(edit.text(), QStringLiteral("ab")) << c.invalid.toStdString();
        EXPECT_EQ(edit.GetText(), QStringLiteral("ab"));
        EXPECT_EQ(edit.GetTooltip().GetText(), c.tooltip);
        // Neither the refused character nor the return to "ab" is told to the parent.
        EXPECT_EQ(Texts(WM_KIVEDIT_CHANGE), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("ab")}));
        // Typing on after the refusal goes on from the restored text.
        guitest::Type(QStringLiteral("c"));
        EXPECT_EQ(edit.text(), QStringLiteral("abc"));
        EXPECT_TRUE(edit.GetTooltip().GetText().isEmpty());
    }
}

TEST_F(EditBox, ProgramTextShowsInvalidCharactersAsUnderscoresAndTellsNothing)
{
    edit.SetInvalidChars(QStringLiteral(":*"));
    edit.SetText(QStringLiteral("a:b*c"));
    EXPECT_EQ(edit.text(), QStringLiteral("a_b_c"));
    EXPECT_EQ(edit.GetText(), QStringLiteral("a:b*c"));
    EXPECT_TRUE(host.sent.empty());
    // The next user edit is heard again.
    guitest::Click(edit, QPoint(190, 12));
    guitest::Key(Qt::Key_End);
    guitest::Type(QStringLiteral("d"));
    // The message carries the text as displayed, with the underscores, and not the "a:b*c" that
    // the program set.
    EXPECT_EQ(Texts(WM_KIVEDIT_CHANGE), std::vector<QString>{QStringLiteral("a_b_cd")});
}

TEST_F(EditBox, LeavingAfterChangesTellsModifiedOnce)
{
    guitest::Click(edit, QPoint(20, 12));
    guitest::Type(QStringLiteral("xy"));
    // Drops the change messages of the typing, so that the next check compares only what leaving
    // sends, including its order.
    host.sent.clear();
    guitest::Click(other, QPoint(20, 12));
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_KIVEDIT_KILLFOCUS, WM_KIVEDIT_MODIFIED}));
    EXPECT_EQ(Texts(WM_KIVEDIT_MODIFIED), std::vector<QString>{QStringLiteral("xy")});

    host.sent.clear();
    guitest::Click(edit, QPoint(20, 12));
    guitest::Click(other, QPoint(20, 12));
    // The first leaving used up the modified state, so a visit without typing reports only the
    // lost focus.
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_KIVEDIT_KILLFOCUS});
}

TEST_F(EditBox, ReturnTellsTheTextEvenWithoutChange)
{
    edit.SetText(QStringLiteral("camera 4"));
    guitest::Click(edit, QPoint(20, 12));
    guitest::Key(Qt::Key_Return);
    EXPECT_EQ(Texts(WM_KIVEDIT_RETURN), std::vector<QString>{QStringLiteral("camera 4")});
    EXPECT_TRUE(host.Of(WM_KIVEDIT_CHANGE).empty());
}

TEST_F(EditBox, ReadOnlyBoxShowsItsOwnBase)
{
    // A point of the field away from text and frame.
    const QPoint inside(180, 22);
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(host), inside.x(), inside.y()), RGB(100, 117, 146));
    edit.SetInactive(true);
    EXPECT_TRUE(edit.isReadOnly());
    // The literal has blue in its high byte: 0x685147 is red 0x47, green 0x51, blue 0x68, or
    // RGB(71, 81, 104).
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(host), inside.x(), inside.y()), 0x685147u);
    // Typing into it changes nothing.
    guitest::Click(edit, QPoint(20, 12));
    guitest::Type(QStringLiteral("q"));
    EXPECT_TRUE(host.Of(WM_KIVEDIT_CHANGE).empty());
}

} // namespace
