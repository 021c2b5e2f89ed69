// The export dialog's location control as a user meets it: the labels and the check box beside
// the browser, the hint that appears with a full list of monitor locations, a folder chosen in
// the drop-down tree and a name typed for the export.
#include "export/locationbrowser.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testsupport/guidriver.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/toolkit/dlgadapters.h"

namespace {

// The text is a copy of its own, so a recorded report stays readable after the message that
// brought it has been handled.
struct Sent {
    UINT message;
    QString text;
};

// The dialog the browser lives in: it records the browser's reports.
class Host : public CWnd {
public:
    std::vector<Sent> sent;
    // The second call runs only when the window exists, so false stands for either failure and
    // SetUp needs one check.
    bool Open(int width, int height)
    {
        return CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 40, 40, width, height, nullptr, nullptr) &&
               guitest::Show(m_hWnd);
    }
    // Keeps the order of arrival and gives an empty list when no such report came, so value(0) on
    // the result is then an empty string and not an access out of range.
    QStringList Texts(UINT message) const
    {
        QStringList out;
        for (const Sent& s : sent)
            if (s.message == message)
                out << s.text;
        return out;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The test is on the numeric range between the two message ids, so any id defined between
        // them is recorded too. Everything else goes on to CWnd.
        if (message >= WM_BROWSE_FILESELECTED && message <= WM_BROWSE_NEWFOLDERSELECTED) {
            // A report may carry no text: a zero lParam is stored as a null string. Otherwise the
            // pointer is read as UTF-16 up to its terminating zero.
            sent.push_back(
                {message, lParam ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)) : QString()});
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// The child's rectangle in the parent's client coordinates. RECT's right and bottom lie one past
// the last pixel, while QRect's right() and bottom() are the last pixel itself, which is why the
// tests add 1 before they compare edges: a field from 0 to 440 has right() 439.
QRect RectIn(HWND parent, CWnd& child)
{
    RECT r{};
    ::GetWindowRect(child.m_hWnd, &r);
    // Moving one corner is enough, as the size is the same in screen and client coordinates.
    POINT topLeft{r.left, r.top};
    ::ScreenToClient(parent, &topLeft);
    return QRect(topLeft.x, topLeft.y, r.right - r.left, r.bottom - r.top);
}

// Members go in reverse order: the host window is destroyed first and the temporary folder is
// removed from disk last. A browser is a local of its test, so it is gone before its host.
class LocationBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        RegisterKivQtPlaceholderClasses();
        // A fatal failure in SetUp makes gtest skip the test's body, so no test runs without its
        // folders and its host.
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).filePath(QStringLiteral("exports"));
        // mkpath makes the missing parents as well, so the root needs no call of its own. Two
        // sibling folders let a test tell the chosen one from its neighbour.
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/site")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/yard")));
        ASSERT_TRUE(host.Open(460, 260));
    }
    // The default rectangle makes the browser 440 by 240 pixels, the numbers the layout checks
    // use. An ASSERT in here leaves this helper but not the calling test.
    void Make(CAppBrowser& browser, std::size_t locations, const RECT& where = CRect(10, 10, 450, 250))
    {
        browser.m_strControlName = QStringLiteral("Archive.ctlLocation");
        browser.SetViewMode(1);
        // The count is handed over as a function, and it captures its number by value because it
        // is still held after Make has returned.
        browser.SetMonitorLocationCount([locations] { return locations; });
        ASSERT_TRUE(browser.Create(12411, where, &host));
        ASSERT_EQ(browser.CreateChildren(CKivBrowser::RootPath, root + QStringLiteral("/"), false), 1);
        // Lets queued events run first, so that the tests measure and click a browser that has
        // settled.
        guitest::Drain();
    }
    QRect In(CAppBrowser& browser, CWnd& child) { return RectIn(browser.m_hWnd, child); }

    QTemporaryDir dir;
    QString root;
    Host host;
};

// Converted to RGB32 so that the comparison with a grabbed window is one of colours, without an
// alpha channel. A picture that cannot be loaded gives a null image.
QImage Picture(int id)
{
    return QImage(QStringLiteral(":/vantrel/resources/bitmaps/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(LocationBrowser, LabelsAndTheCheckedBoxStandBesideThePathAndNameRows)
{
    CAppBrowser browser;
    // Three locations are well below the ten that bring up the hint, so the rows stand in their
    // plain arrangement.
    Make(browser, 3);
    EXPECT_EQ(browser.NameLabel().GetText(), QStringLiteral("Name"));
    EXPECT_EQ(browser.MonitorLabel().GetText(), QStringLiteral("Add location to directory list"));
    // Both labels carry the same id, so a lookup by id could not tell them apart; the tests go
    // through the browser's accessors.
    EXPECT_EQ(::GetDlgCtrlID(browser.LocationLabel().m_hWnd), 12401);
    EXPECT_EQ(::GetDlgCtrlID(browser.NameLabel().m_hWnd), 12401);
    EXPECT_EQ(guitest::FindByText(browser.m_hWnd, QStringLiteral("Archive.btnAddToMonitor")),
              browser.AddToMonitorBox().m_hWnd);
    EXPECT_TRUE(browser.IsAddToMonitorChecked());

    const QRect location = In(browser, browser.LocationLabel());
    const QRect name = In(browser, browser.NameLabel());
    const QRect combo = In(browser, browser.Combo());
    const QRect box = In(browser, browser.AddToMonitorBox());
    const QRect monitor = In(browser, browser.MonitorLabel());
    const QRect edit = In(browser, browser.NameEdit());
    EXPECT_EQ(location.topLeft(), QPoint(0, 4));
    EXPECT_EQ(name.left(), 0);
    EXPECT_EQ(combo.left(), location.right() + 1 + 4) << "the field column starts 4 pixels after the labels";
    EXPECT_EQ(combo.top(), 4);
    EXPECT_EQ(combo.right() + 1, 440) << "the rows reach the browser's right edge";
    EXPECT_EQ(box.size(), QSize(13, 13));
    EXPECT_EQ(box.left(), combo.left());
    // The box is 13 wide and the gap is 8, so the label starts 21 pixels to the right of the field
    // column.
    EXPECT_EQ(monitor.left(), box.right() + 1 + 8);
    EXPECT_EQ(monitor.top(), box.top());
    EXPECT_EQ(edit.left(), combo.left());
    EXPECT_EQ(edit.top(), name.top());
    EXPECT_GT(edit.top(), box.bottom());
    EXPECT_FALSE(::IsWindowVisible(browser.LimitHint().m_hWnd));
    EXPECT_TRUE(::IsWindowVisible(browser.MonitorLabel().m_hWnd));

    // A new size lays the rows out again.
    ::MoveWindow(browser.m_hWnd, 10, 10, 300, 240, TRUE);
    guitest::Drain();
    // The edges are measured inside the browser, so its offset of 10 in the host does not count.
    EXPECT_EQ(In(browser, browser.Combo()).right() + 1, 300);
    EXPECT_EQ(In(browser, browser.NameEdit()).right() + 1, 300);
}

// The box around the text drawn in white in a window's picture; empty when there is none.
QRect Ink(const QImage& shot)
{
    // The bounds start inside out, so the first white pixel sets all four, and a right edge still
    // at -1 means that none was found.
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // The limit of 200 in each channel takes in the brighter pixels of smoothed letter
            // edges and leaves out the faint ones.
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// "Location" and "Name" read as the dialog's other row labels do ("From", "To", "Camera": the
// dialog's statics at 14 pixels, weight 500): the same text as large, centred on the field
// beside it.
TEST_F(LocationBrowser, TheFieldLabelsAreAsLargeAsTheDialogsAndCentredOnTheirFields)
{
    CAppBrowser browser;
    Make(browser, 0);
    // The program's own text; this test program has no program strings.
    if (browser.LocationLabel().GetText().isEmpty()) {
        // Text set after the first layout needs a new one. The width of 441 differs from Make's
        // 440, so the move is a real change of size.
        browser.LocationLabel().SetText(QStringLiteral("Location"));
        ::MoveWindow(browser.m_hWnd, 10, 10, 441, 240, TRUE);
    }
    CKivStatic reference;
    ASSERT_TRUE(reference.Create(99, CRect(0, 150, 120, 174), &host));
    reference.SetFont(14, 500);
    // With the ambient colour off, the reference is drawn on the browser's own background, and its
    // letter edges blend as the label's do.
    reference.SetUseAmbientBackColor(false);
    reference.SetBackColor(CAppBrowser::kBackground);
    reference.SetForeColor(RGB(0xFF, 0xFF, 0xFF));
    for (auto [label, field] : {std::pair<CKivLabel*, CWnd*>{&browser.LocationLabel(), &browser.Combo()},
                                std::pair<CKivLabel*, CWnd*>{&browser.NameLabel(), &browser.NameEdit()}}) {
        // The reference takes over the label's own text, so the sizes are comparable whatever the
        // words or the language are.
        reference.SetText(label->GetText());
        guitest::Drain();
        const QRect expected = Ink(guitest::Grab(reference.m_hWnd));
        const QRect area = In(browser, *label);
        const QRect beside = In(browser, *field);
        // The grabbed picture starts at the label's corner; shifting it by that corner puts the
        // ink into the same coordinates as the field.
        const QRect drawn = Ink(guitest::Grab(label->m_hWnd)).translated(area.topLeft());
        ASSERT_FALSE(expected.isEmpty());
        ASSERT_FALSE(drawn.isEmpty()) << "the label's text is drawn";
        EXPECT_NEAR(drawn.width(), expected.width(), 1) << label->GetText().toStdString();
        EXPECT_NEAR(drawn.height(), expected.height(), 1) << label->GetText().toStdString();
        // Centres are taken between the first and last pixel row: top 4 and height 24 give 4 + 23
        // / 2 = 15.5.
        EXPECT_NEAR(drawn.top() + (drawn.height() - 1) / 2.0, beside.top() + (beside.height() - 1) / 2.0, 2.0)
            << label->GetText().toStdString() << " centred on its field, " << beside.top() << " to " << beside.bottom();
    }
}

TEST_F(LocationBrowser, TenMonitorLocationsShowTheHintAndMoveTheNameRowDown)
{
    // Both browsers fill the same rectangle of the host. That does no harm, as each is measured in
    // its own coordinates and IsWindowVisible does not ask whether a window is covered.
    CAppBrowser nine;
    Make(nine, 9);
    CAppBrowser ten;
    Make(ten, 10);
    EXPECT_FALSE(::IsWindowVisible(nine.LimitHint().m_hWnd));
    ASSERT_TRUE(::IsWindowVisible(ten.LimitHint().m_hWnd));
    EXPECT_EQ(ten.LimitHint().GetText(), QStringLiteral("(last entry will be removed)"));

    const QRect monitor = In(ten, ten.MonitorLabel());
    const QRect hint = In(ten, ten.LimitHint());
    EXPECT_EQ(hint.top(), monitor.bottom() + 1) << "one text line below the monitor label";
    EXPECT_EQ(hint.left(), monitor.left());
    EXPECT_EQ(hint.size(), monitor.size());
    const int T = monitor.height();
    // The name row makes room for the hint by 8 pixels less than the hint's height: with a text
    // line of 20 pixels it moves down by 12.
    EXPECT_EQ(In(ten, ten.NameLabel()).top() - In(nine, nine.NameLabel()).top(), T - 8);
    EXPECT_EQ(In(ten, ten.NameEdit()).top() - In(nine, nine.NameEdit()).top(), T - 8);
}

TEST_F(LocationBrowser, TheUserUnchecksTheBoxAndTheBoxShowsIt)
{
    CAppBrowser browser;
    Make(browser, 0);
    CKivBitmapButton& box = browser.AddToMonitorBox();
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(box.m_hWnd), Picture(710)));
    // (6, 6) is the middle pixel of the 13 by 13 box. The state is then waited for, as the click
    // may take effect later.
    guitest::Click(box.m_hWnd, QPoint(6, 6));
    ASSERT_TRUE(guitest::WaitFor([&] { return !browser.IsAddToMonitorChecked(); }));
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(box.m_hWnd), Picture(709)));
    guitest::Click(box.m_hWnd, QPoint(6, 6));
    EXPECT_TRUE(guitest::WaitFor([&] { return browser.IsAddToMonitorChecked(); }));
}

TEST_F(LocationBrowser, AFolderChosenInTheTreeAndATypedNameMakeTheExportsPath)
{
    CAppBrowser browser;
    Make(browser, 0);
    // The combo's arrow opens the folder tree.
    CKivBrowserCombo& combo = browser.Combo();
    guitest::Click(combo, QPoint(combo.width() - 6, combo.height() / 2));
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.Tree().isVisible(); }));
    // The root has to be open before its child is clicked, since an item in a closed branch has no
    // rectangle on screen.
    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    CKivListItem* yard = nullptr;
    // The iterator also visits closed branches, so finding the item does not yet prove that it can
    // be seen.
    for (QTreeWidgetItemIterator it(&browser.Tree()); *it; ++it)
        if ((*it)->text(0) == QStringLiteral("yard"))
            yard = static_cast<CKivListItem*>(*it);
    ASSERT_NE(yard, nullptr);
    CKivTreeView& tree = browser.Tree();
    // The item's rectangle is in the viewport's coordinates but the click is aimed at the tree
    // widget, so the point is mapped from one to the other.
    const QPoint at = tree.viewport()->mapTo(&tree, tree.visualItemRect(yard).center());
    // The click is followed by a double click on the same item, and the name field being visible
    // afterwards is the sign that the choice went through.
    guitest::Click(tree, at);
    guitest::DoubleClick(tree, at);
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.NameEdit().isVisible(); }));
    EXPECT_EQ(host.Texts(WM_BROWSE_NEWFOLDERSELECTED).value(0), root + QStringLiteral("/yard"));

    CKivEditBox& edit = browser.NameEdit();
    guitest::Click(edit, QPoint(10, edit.height() / 2));
    guitest::Type(QStringLiteral("gate"));
    QString full;
    // The call answers twice: the return value says what kind of target it is, and the argument
    // receives the chosen folder joined with the typed name.
    EXPECT_EQ(browser.GetFullName(full), 4) << "a new name in an existing folder";
    EXPECT_EQ(full, root + QStringLiteral("/yard/gate"));
    EXPECT_TRUE(browser.IsAddToMonitorChecked()) << "browsing leaves the box as it was";
}
