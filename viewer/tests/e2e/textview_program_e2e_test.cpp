// The text view in the program over a generated archive with recorded text, as a user meets it:
// the browser bar's text button puts it beside the player; frozen with its Pause button, its
// lines are saved through the save dialog with a typed name, and the file holds exactly those
// lines.
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include "../apphost.h"
#include "connector/plugins.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "testsupport/dialogui.h"
#include "testsupport/plugins.h"
#include "ui/qthosted/listbox.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/savedlg.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

using guitest::Centre;

class TextViewInTheProgram : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        App().dialogAnswer.clear();
        const QString path = CopyMedia(dir, u"till"_s);
        ASSERT_FALSE(path.isEmpty());
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(Player(), 1) > 0; }, std::chrono::seconds(60)));
    }
    void TearDown() override { app.reset(); }

    CFrmMain& Frame() { return app->Frame(); }
    CTNXPlayerWnd& Player() { return *Frame().GetMainWindow().GetPlayer(); }
    CTextView& View() { return dynamic_cast<CTextView&>(Frame().GetMainWindow().GetTextView()); }
    HWND Control(const QString& name) { return guitest::FindByText(Frame().GetSafeHwnd(), name); }
    void Press(const QString& name)
    {
        const HWND button = Control(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        guitest::Click(button, Centre(button));
    }
    QStringList Lines()
    {
        QStringList out;
        CKivListBox& list = View().GetList();
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            out.push_back(list.topLevelItem(i)->text(0));
        return out;
    }
    void ShowTextView()
    {
        Press(u"PnlCameraViews.ctlText"_s);
        ASSERT_TRUE(guitest::WaitFor([&] { return View().IsWindowVisible(); }));
        guitest::Drain();
    }

    QTemporaryDir dir;
    std::unique_ptr<Started> app;
};

// The save dialog on the screen, null when none is shown.
CDlgSave* ShownSaveDialog()
{
    const HWND h = guitest::Find(nullptr, [](HWND w) {
        return ::IsWindowVisible(w) && dynamic_cast<CDlgSave*>(CWnd::FromHandlePermanent(w)) != nullptr;
    });
    return h ? dynamic_cast<CDlgSave*>(CWnd::FromHandlePermanent(h)) : nullptr;
}

// The lines of a file the text view wrote: a byte-order mark FF FE, then UTF-16 little-endian
// text with single line feeds between lines.
QStringList SavedLines(const QString& path, QByteArray* head)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {u"(cannot read "_s + path + u")"_s};
    const QByteArray bytes = file.readAll();
    *head = bytes.left(2);
    const QByteArray body = bytes.mid(2);
    if (body.size() % 2 != 0)
        return {u"(odd length)"_s};
    QString text(body.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(body[2 * i]) |
                                              static_cast<unsigned char>(body[2 * i + 1]) << 8));
    return text.split(u'\n');
}

TEST_F(TextViewInTheProgram, FrozenLinesAreSavedThroughTheSaveDialogAsShown)
{
    // The user's remembered snapshot folder is where the save dialog starts.
    IUserProfile* profile = GetUserSetup() ? GetUserSetup()->GetCurrentProfile() : nullptr;
    ASSERT_NE(profile, nullptr);
    const QString folder = dir.filePath(u"texts"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    profile->AddCaptureLocation(folder + u'/');

    ASSERT_NO_FATAL_FAILURE(ShowTextView());
    ASSERT_TRUE(guitest::WaitFor([&] { return Lines().size() >= 3; }, std::chrono::seconds(60)))
        << Lines().join(u'|').toStdString();
    ASSERT_NO_FATAL_FAILURE(Press(u"TextView.btnPause"_s));
    guitest::Drain();
    const QStringList shown = Lines();
    ASSERT_TRUE(::IsWindowEnabled(Control(u"TextView.btnSave"_s)));

    QString start, typed;
    bool enabled = false;
    MessageBoxCloser box; // a box nobody expects is closed, so that nothing can hold the run
    QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        CDlgSave* d = nullptr;
        if (!guitest::WaitFor([&] { return (d = ShownSaveDialog()) != nullptr; }, std::chrono::seconds(30)))
            return;
        guitest::Drain();
        start = d->Browser().GetCurrentFolder();
        CKivEditBox& name = d->Browser().NameEdit();
        guitest::Click(name, QPoint(10, name.height() / 2));
        guitest::Type(u"till notes"_s);
        typed = name.text();
        enabled = d->SaveButton().IsWindowEnabled();
        guitest::Click(d->SaveButton(), Centre(d->SaveButton()));
        // Whatever the steps above left open ends here.
        QTimer::singleShot(5000, &guard, [] {
            if (CDlgSave* left = ShownSaveDialog())
                left->EndDialog(IDCANCEL);
        });
    });
    ASSERT_NO_FATAL_FAILURE(Press(u"TextView.btnSave"_s)); // returns when the dialog's run has ended
    EXPECT_TRUE(guitest::WaitFor([] { return !ShownSaveDialog(); }, std::chrono::seconds(10)));
    EXPECT_EQ(start.toStdString(), folder.toStdString());
    EXPECT_EQ(typed.toStdString(), "till notes") << "the name box takes the keys";
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(box.Text().isEmpty()) << box.Text().toStdString();

    QByteArray head;
    const QStringList saved = SavedLines(folder + u"/till notes.txt"_s, &head);
    EXPECT_EQ(head, QByteArray("\xFF\xFE", 2));
    EXPECT_EQ(saved.join(u'|').toStdString(), shown.join(u'|').toStdString());
    EXPECT_EQ(Lines(), shown) << "frozen: the list stood still meanwhile";
}

} // namespace
