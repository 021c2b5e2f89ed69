// The message box as the user answers it, what it shows, and the dialog base it stands on.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>

#include "platform/ui/resource.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/dlgadapters.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/msgbox.h"

namespace {

// Runs show (a modal call) while act does what the user does to the box once it is up. The
// box is looked for from the modal loop, never from inside its creation.
int WhileShown(const std::function<int()>& show, const std::function<void(HWND box)>& act)
{
    // The timer and the counter are locals captured by reference. That works because show() blocks
    // in this function until the box is closed, and its modal loop is what delivers the ticks.
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The box is recognised by its text label, whose id is known; the label's parent is the
        // box itself.
        const HWND label = guitest::FindById(nullptr, CKivMsgBox::kLabelId);
        const HWND box = label ? GetParent(label) : nullptr;
        // At 20 ms a tick, 250 tries give the box about five seconds to appear before a failure is
        // recorded.
        if (++tries > 250) {
            poll.stop();
            ADD_FAILURE() << "the box did not come up";
            return;
        }
        // The window may exist before it is visible; the next tick looks again.
        if (!box || !IsWindowVisible(box))
            return;
        // Stopped before act runs, because act can process events itself and another tick would
        // then call it a second time on the same box.
        poll.stop();
        EXPECT_TRUE(guitest::Show(box));
        act(box);
    });
    // Started before the modal call, since nothing after show() runs until the box is gone.
    poll.start(20);
    return show();
}

QString Title(HWND h)
{
    char16_t buffer[256];
    // The returned length is passed on, so the string ends where the text ends. Titles longer than
    // 255 characters would be cut.
    const int n = GetWindowText(h, buffer, 256);
    return QString::fromUtf16(buffer, n);
}

QPoint Centre(HWND h)
{
    // The client rectangle starts at 0,0, so half its size is the centre in the control's own
    // coordinates, which is what Click is given.
    CRect r;
    GetClientRect(h, &r);
    return QPoint(r.Width() / 2, r.Height() / 2);
}

// One way to answer a box. The control ids are not the results: control 1 is Yes in one kind and
// OK in another, and 7 is No.
struct Answer {
    const char* name;
    UINT style;
    int button; // control clicked, 0: Escape, -1: Enter
    int expected;
};

class Answers : public ::testing::TestWithParam<Answer> {};

// The answer depends on the style as well as on the control. Control 1 returns IDYES in a Yes/No
// box and IDOK in an OK/Cancel box. Escape returns IDCANCEL even from a Yes/No box, which has no
// Cancel button, and Enter takes the first button.
TEST_P(Answers, GiveThePressedButtonsId)
{
    const Answer& a = GetParam();
    const int result =
        WhileShown([&] { return KivMessageBox(QStringLiteral("Delete the export?"), IDS_KIV_WARNING, a.style); },
                   [&](HWND box) {
                       if (a.button > 0) {
                           HWND b = guitest::FindById(box, a.button);
                           // Checked before the click, so a kind that lacks the expected button
                           // fails here with a clear message.
                           ASSERT_NE(b, nullptr);
                           guitest::Click(b, Centre(b));
                       } else {
                           guitest::Key(a.button == 0 ? Qt::Key_Escape : Qt::Key_Return);
                       }
                   });
    EXPECT_EQ(result, a.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Answers,
                         ::testing::Values(Answer{"YesNoYes", MB_YESNO, 1, IDYES}, Answer{"YesNoNo", MB_YESNO, 7, IDNO},
                                           Answer{"YesNoEscape", MB_YESNO, 0, IDCANCEL},
                                           Answer{"YesNoEnter", MB_YESNO, -1, IDYES},
                                           Answer{"YesNoCancelCancel", MB_YESNOCANCEL, 2, IDCANCEL},
                                           Answer{"OkCancelOk", MB_OKCANCEL, 1, IDOK},
                                           Answer{"OkCancelCancel", MB_OKCANCEL, 2, IDCANCEL},
                                           Answer{"OkEnter", MB_OK, -1, IDOK}),
                         [](const auto& p) { return std::string(p.param.name); });

struct Buttons {
    const char* name;
    UINT style;
    // Control ids from left to right; texts holds their captions in the same order.
    std::vector<int> shown;
    std::vector<QString> texts;
};

class ButtonSets : public ::testing::TestWithParam<Buttons> {};

TEST_P(ButtonSets, ShowTheKindsButtonsInOrder)
{
    const Buttons& c = GetParam();
    WhileShown([&] { return KivMessageBox(QStringLiteral("?"), IDS_KIV_ERROR, c.style); },
               [&](HWND box) {
                   EXPECT_EQ(Title(box), QStringLiteral("Error"));
                   std::vector<int> shown;
                   std::vector<QString> texts;
                   int lastX = -1;
                   // The ids are asked for in the order in which they should stand on screen, so
                   // each button found must lie further right than the one before. A button that
                   // does not belong to the kind would lengthen the list and fail the comparison
                   // below.
                   for (int id : {1, 7, 2})
                       if (HWND b = guitest::FindById(box, id)) {
                           shown.push_back(id);
                           texts.push_back(Title(b));
                           CRect r;
                           GetWindowRect(b, &r);
                           EXPECT_GT(r.left, lastX);
                           lastX = r.left;
                       }
                   EXPECT_EQ(shown, c.shown);
                   EXPECT_EQ(texts, c.texts);
                   // Escape closes each of the kinds, also the one with only OK. The result is not
                   // looked at here.
                   guitest::Key(Qt::Key_Escape);
               });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ButtonSets,
    ::testing::Values(Buttons{"Ok", MB_OK, {1}, {QStringLiteral("OK")}},
                      Buttons{"OkCancel", MB_OKCANCEL, {1, 2}, {QStringLiteral("OK"), QStringLiteral("Cancel")}},
                      Buttons{"YesNo", MB_YESNO, {1, 7}, {QStringLiteral("Yes"), QStringLiteral("No")}},
                      Buttons{"YesNoCancel",
                              MB_YESNOCANCEL,
                              {1, 7, 2},
                              {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}}),
    [](const auto& p) { return std::string(p.param.name); });

// The buttons are the toolkit's own: the frame look with white bold text, never black.
TEST(MessageBox, ButtonsAreSkinnedButtonsWithWhiteBoldText)
{
    WhileShown([] { return KivMessageBox(QStringLiteral("Delete?"), IDS_KIV_WARNING, MB_YESNOCANCEL); },
               [](HWND box) {
                   for (int id : {1, 7, 2}) {
                       const HWND h = guitest::FindById(box, id);
                       ASSERT_NE(h, nullptr) << id;
                       // The permanent lookup and the cast together show that the window belongs
                       // to a CKivButton object and is not a plain system button.
                       auto* button = dynamic_cast<CKivButton*>(CWnd::FromHandlePermanent(h));
                       ASSERT_NE(button, nullptr) << id;
                       EXPECT_TRUE(button->GetUseDrawFrame());
                       EXPECT_EQ(button->GetLogFont().lfWeight, 700);
                       const QImage shot = guitest::Grab(h);
                       // Counts exact colours over the whole button. Smoothed glyph edges blend
                       // with the face, so only the cores of the strokes are pure white, and a low
                       // limit of 10 is enough to show that white text is there.
                       int white = 0;
                       int black = 0;
                       int oldFace = 0;
                       for (int y = 0; y < shot.height(); ++y)
                           for (int x = 0; x < shot.width(); ++x) {
                               const COLORREF c = guitest::ColourAt(shot, x, y);
                               white += c == RGB(255, 255, 255);
                               black += c == RGB(0, 0, 0);
                               oldFace += c == RGB(120, 139, 169);
                           }
                       EXPECT_GT(white, 10) << id;
                       // Not one black or old-face pixel is allowed, so a button that falls back
                       // to another look in just a part of its area fails.
                       EXPECT_EQ(black, 0) << id;
                       EXPECT_EQ(oldFace, 0) << id;
                   }
                   guitest::Key(Qt::Key_Escape);
               });
}

TEST(MessageBox, AWarningShowsTheExclamationIconThoughTheStyleHasNone)
{
    // MB_OK carries no icon flag, so the caption id is the only thing in the call that says
    // warning, and the icon must follow from it.
    WhileShown([] { return KivMessageBoxFormat(IDS_KIV_OK, IDS_KIV_WARNING, MB_OK, {}); },
               [](HWND box) {
                   EXPECT_EQ(Title(box), QStringLiteral("Warning"));
                   const QImage shot = guitest::Grab(box);
                   const QImage icon = vt::LoadResourceBitmap(511);
                   ASSERT_EQ(icon.size(), QSize(50, 50));
                   // The icon is centred vertically and then moved down by 4. A box 90 high gives
                   // (90 - 50) / 2 + 4 = 24; a box of 50 or less gives 4.
                   const int y = shot.height() <= 50 ? 4 : (shot.height() - 50) / 2 + 4;
                   // The expected picture starts as a copy of what was drawn, and the icon's
                   // pixels are laid over it. Magenta pixels count as transparent and are left
                   // out, so the comparison accepts any background there but demands every other
                   // icon pixel exactly.
                   QImage expected = shot.copy(4, y, 50, 50);
                   for (int j = 0; j < 50; ++j)
                       for (int i = 0; i < 50; ++i)
                           if ((icon.pixel(i, j) & 0xFFFFFF) != 0xFF00FF)
                               expected.setPixel(i, j, icon.pixel(i, j));
                   EXPECT_TRUE(guitest::SameImage(shot.copy(4, y, 50, 50), expected));
                   // If the bitmap were all magenta, the overlay would change nothing and the
                   // comparison would pass by itself. A fixed colour at column 10, row 25 of the
                   // icon rules that out.
                   EXPECT_EQ(guitest::ColourAt(shot, 4 + 10, y + 25), RGB(0xE6, 0xAA, 0x14));
                   guitest::Key(Qt::Key_Escape);
               });
}

TEST(MessageBox, ALongLineWrapsAtFourHundredFiftyPixels)
{
    QString text;
    // Twelve rounds of 18 characters give 216, without a line break, so any second line comes from
    // the wrapping.
    while (text.size() < 200)
        text += QStringLiteral("camera front door ");
    WhileShown([&] { return KivMessageBox(text, IDS_KIV_WARNING, MB_OK); },
               [&](HWND box) {
                   HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
                   CRect r;
                   GetClientRect(label, &r);
                   // Lines of at most 450 pixels, in a block 2 pixels wider than its widest line.
                   EXPECT_LE(r.Width(), 452);
                   // The lower limits show that the width is really used and that the text runs
                   // over several lines; a narrow or one-line label would meet the upper limit
                   // too.
                   EXPECT_GT(r.Width(), 300);
                   EXPECT_GT(r.Height(), 40);
                   guitest::Key(Qt::Key_Escape);
               });
}

// The first text can only be broken by width, the second already has a break after each word. Both
// must end in a label of bounded height and width.
TEST(MessageBox, AHugeTextShowsItsBeginningCutWithAnEllipsis)
{
    // Ten megabytes of words, then a line break per word: neither holds the box.
    const struct {
        const char* name;
        QString word;
    } cases[] = {{"words", QStringLiteral("camera ")}, {"lines", QStringLiteral("camera\n")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        text.reserve(10'000'000);
        while (text.size() < 10'000'000)
            text += c.word;
        WhileShown([&] { return KivMessageBox(text, IDS_KIV_WARNING, MB_OK); },
                   [&](HWND box) {
                       HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
                       char16_t buffer[8192];
                       // The inner call fills the buffer and returns the length before fromUtf16
                       // reads either.
                       const QString shown = QString::fromUtf16(buffer, GetWindowText(label, buffer, 8192));
                       // The first text has no breaks of its own, so finding more than ten lines
                       // shows that the label's text holds the wrapped lines with the breaks put
                       // in.
                       const QStringList lines = shown.split(QLatin1Char('\n'));
                       EXPECT_LE(lines.size(), 40);
                       EXPECT_GT(lines.size(), 10);
                       EXPECT_TRUE(shown.startsWith(QStringLiteral("camera")));
                       // This also shows that the label's text fits the buffer: a longer one would
                       // be cut by GetWindowText and lose its last character, the ellipsis.
                       EXPECT_TRUE(shown.endsWith(u'\u2026'));
                       CRect r;
                       GetClientRect(label, &r);
                       EXPECT_LE(r.Width(), 452);
                       guitest::Key(Qt::Key_Escape);
                   });
    }
}

TEST(MessageBox, OutsideTextIsShownAsItStands)
{
    // A file name with markup and a mnemonic sign in it: every character is drawn as it is.
    const QString text = QStringLiteral("<b>Track&1</b> <i>x</i>.qzt");
    WhileShown([&] { return KivMessageBox(text, IDS_KIV_WARNING, MB_OK); },
               [&](HWND box) {
                   HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
                   const QImage shot = guitest::Grab(label);
                   // The expected picture is drawn with the same kind of device context as the
                   // label, on the dialog's background colour, so that the glyphs can be compared
                   // pixel by pixel.
                   tkpics::Surface expected(shot.width(), shot.height(), RGB(56, 62, 82));
                   LOGFONTW lf{};
                   lf.lfHeight = 16;
                   lf.lfWeight = 500;
                   lf.lfCharSet = DEFAULT_CHARSET;
                   lf.lfQuality = CLEARTYPE_QUALITY;
                   const std::u16string face = u"Arial";
                   // The structure was zeroed, so the five letters copied without a terminator are
                   // still followed by zeros.
                   std::copy(face.begin(), face.end(), lf.lfFaceName);
                   CFont font;
                   font.CreateFontIndirect(&lf);
                   expected.dc.SelectObject(&font);
                   // Without this the text would be drawn on a filled background in the context's
                   // own colour.
                   expected.dc.SetBkMode(TRANSPARENT);
                   expected.dc.SetTextColor(RGB(255, 255, 255));
                   // The label is the measured text block: 2 pixels beyond the text each way.
                   EXPECT_EQ(expected.dc.GetTextExtent(text).cx + 2, shot.width());
                   EXPECT_EQ(expected.dc.GetTextExtent(text).cy + 2, shot.height());
                   CRect rc(0, 0, shot.width(), shot.height());
                   // DT_NOPREFIX keeps the ampersand as a character; otherwise it would vanish and
                   // underline the 1. Tags taken as markup would change the glyphs and fail the
                   // comparison as well.
                   expected.dc.DrawText(text, &rc, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
                   EXPECT_TRUE(guitest::SameImage(shot, expected.Image()));
                   guitest::Key(Qt::Key_Escape);
               });
}

// Arguments are strings, put in one after the other whatever the letter of the placeholder. The
// "%s" inside the first argument stays as text and does not use up "50", and "%%" becomes a single
// percent sign.
TEST(MessageBox, FormatArgumentsAreNeverFormatsThemselves)
{
    EXPECT_EQ(KivFormat(QStringLiteral("File %s at %d%% (%ls)"),
                        {QStringLiteral("a%sb%d"), QStringLiteral("50"), QStringLiteral("cam")}),
              QStringLiteral("File a%sb%d at 50% (cam)"));
    // A placeholder without an argument becomes empty text; nothing is read past the end of the
    // list.
    EXPECT_EQ(KivFormat(QStringLiteral("%s and %s"), {QStringLiteral("one")}), QStringLiteral("one and "));
}

TEST(MessageBox, TheFocusComesBack)
{
    tkhost::Host host;
    ASSERT_TRUE(host.Open(100, 100));
    // The host must have the focus before the box opens, since that is the window the focus should
    // return to.
    host.SetFocus();
    WhileShown([] { return KivMessageBox(QStringLiteral("Done"), IDS_KIV_WARNING, MB_OK); },
               [](HWND) { guitest::Key(Qt::Key_Return); });
    EXPECT_EQ(GetFocus(), host.m_hWnd);
}

// The dialog base: placement by the parent, the cascade of stacked dialogs, the end message.
class Probe : public CKivDialog {
public:
    // The rectangle gives the size of 200 by 100; where the dialog goes is decided when it opens.
    // The dialog may have no parent.
    explicit Probe(CWnd* parent) : CKivDialog(4000, parent) { m_rcDialog = CRect(0, 0, 200, 100); }
    std::function<void(Probe&)> act;
    BOOL OnInitDialog() override
    {
        const BOOL r = CKivDialog::OnInitDialog();
        // act runs from a timer in the modal loop and not inside the initialisation, so it sees
        // the dialog at its final place and can end it or open another one on top.
        QTimer::singleShot(20, [this] {
            if (act)
                act(*this);
        });
        return r;
    }
};

// The inner dialog is run from within the outer one's act, so two modal loops are nested and must
// end from the inside out.
TEST(Dialogs, CentreOnTheParentAndCascadeWhenStacked)
{
    tkhost::Host host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    CRect first;
    CRect second;
    Probe outer(&host);
    outer.act = [&](Probe& d) {
        d.GetWindowRect(&first);
        Probe inner(&d);
        inner.act = [&](Probe& e) {
            e.GetWindowRect(&second);
            // The message is posted, so it is handled after act has returned. It ends the dialog
            // with a result of its own, which the outer act checks.
            e.PostMessage(WM_KIVDIALOG_END);
        };
        EXPECT_EQ(inner.DoModal(), kKivDialogEndResult);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(first.Width(), 200);
    // Centred on the host, the outer dialog starts at 100 + (400 - 200) / 2 = 200, and its top
    // comes to 200 as well.
    EXPECT_EQ(first.left, 100 + (400 - 200) / 2);
    EXPECT_EQ(first.top, 100 + (300 - 100) / 2);
    // The inner dialog has the same size, so centring alone would put it exactly over the outer
    // one. The shift of 30 each way puts it at 230, 230.
    EXPECT_EQ(second.left, first.left + 30);
    EXPECT_EQ(second.top, first.top + 30);
}

// Centring a dialog 200 wider and 100 higher than the screen would put its corner at -100, -50.
// The position is held at 0, 0, so the upper left part stays reachable.
TEST(Dialogs, ADialogLargerThanTheMonitorStartsAtItsCorner)
{
    const int w = GetSystemMetrics(SM_CXSCREEN) + 200;
    const int h = GetSystemMetrics(SM_CYSCREEN) + 100;
    Probe big(nullptr);
    // Replaces the size set by the constructor; it has to be in place before DoModal creates the
    // window.
    big.m_rcDialog = CRect(0, 0, w, h);
    CRect at;
    big.act = [&](Probe& d) {
        d.GetWindowRect(&at);
        d.EndDialog(IDCANCEL);
    };
    big.DoModal();
    EXPECT_EQ(at.left, 0);
    EXPECT_EQ(at.top, 0);
}

} // namespace
