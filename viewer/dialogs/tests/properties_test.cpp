// The property dialogs as a user meets them: the file-set dialog lists the set's name, folder and
// files in path order, the track dialog the file, its folder, the camera name and the recorded
// range in local time (only the file and folder without a database); the values can be selected
// and copied from read-only boxes over the value cells, Return closes, and the window fits the
// table and grows with it but never shrinks.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

#include "common/timeutils.h"
#include "platform/com/comerror.h"
#include "platform/ui/nonclient.h"
#include "properties_support.h"
#include "testsupport/guidriver.h"
#include "ui/qthosted/editbox.h"
#include "viewer/dialogs/properties.h"

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

constexpr DATE kJune = 37409.5; // 2002-06-02 12:00 UTC
// A DATE counts days, so an hour is 1/24, and kJune + 2 * kHour is 14:00 UTC.
constexpr DATE kHour = 1.0 / 24.0;

// Reads label and value from columns 0 and 2, and checks in passing that column 1 holds a colon
// exactly where there is a value. It needs only a constructed dialog, as no window is involved.
Rows RowsOf(const CDlgProperties& dialog)
{
    Rows out;
    const CTextTable& t = *dialog.GetTable()->GetTable();
    for (UINT r = 0; r < t.GetRows(); ++r) {
        out.emplace_back(t.Cell(r, 0).text, t.Cell(r, 2).text);
        EXPECT_EQ(t.Cell(r, 1).text, t.Cell(r, 2).text.isEmpty() ? QString() : QStringLiteral(":")) << r;
    }
    return out;
}

// The client area holds the table with 8 pixels more across and 12 more down.
CSize Padded(CSize content)
{
    // Content of 200 by 100 gives a client area of 208 by 112.
    return CSize(content.cx + 8, content.cy + 12);
}

// The text depends on the time zone and settings of the machine, so the expected value is computed
// and not written out.
QString Local(DATE gmt)
{
    return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2Local(COleDateTime(gmt)));
}

class PropertyDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        gate.url = QStringLiteral("/exports/case_1.qzt");
        // The tracks run from 12:00 to 13:00 and from 14:00 to 15:00 UTC, so a mix-up of tracks or
        // of start and end shows in the rows.
        gate.tracks[1] = {QStringLiteral("Gate"), kJune, kJune + kHour};
        gate.tracks[2] = {QStringLiteral("Yard"), kJune + 2 * kHour, kJune + 3 * kHour};
        // Entered out of path order on purpose of the order check, and only case_1 has a database
        // behind it.
        manager.sets[QStringLiteral("/exports/case")] = {{QStringLiteral("/exports/case_3.qzt"), nullptr},
                                                         {QStringLiteral("/exports/case_1.qzt"), &gate},
                                                         {QStringLiteral("/exports/case_2.qzt"), nullptr}};
    }
    // Runs the dialog modally while drive acts on it; left open, it ends with -1 a while later.
    static INT_PTR Run(CDialog& dialog, const std::function<void()>& drive)
    {
        // Dies when Run returns and takes a pending timer with it, so the late EndDialog cannot
        // reach a dialog that is gone.
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                drive();
            }
            // Starts once drive is done, or at once after the wait if the window never showed.
            QTimer::singleShot(3000, &guard, [&] { dialog.EndDialog(-1); });
        });
        return dialog.DoModal();
    }
    proptest::Database gate;
    proptest::Manager manager;
};

TEST_F(PropertyDialogs, FileSetShowsNameFolderAndItsFilesInPathOrder)
{
    proptest::FileNode node;
    node.location = QStringLiteral("/exports/case");
    CDlgExportFileInfo dialog(&node, &manager);
    EXPECT_EQ(dialog.GetDialogTitle(), QStringLiteral("File set properties"));
    // The location is split at its last slash: /exports/case gives the name case and the folder
    // /exports, without the closing slash that the track dialog shows.
    EXPECT_EQ(RowsOf(dialog), (Rows{{"File set name", "case"},
                                    {"File set location", "/exports"},
                                    {"Track 1", "case_1.qzt"},
                                    {"Track 2", "case_2.qzt"},
                                    {"Track 3", "case_3.qzt"}}));

    // The manager does not know this set. Name and folder still come from the node, and the file
    // rows are simply absent.
    proptest::FileNode gone;
    gone.location = QStringLiteral("/old/closed");
    CDlgExportFileInfo empty(&gone, &manager);
    EXPECT_EQ(RowsOf(empty), (Rows{{"File set name", "closed"}, {"File set location", "/old"}}));
}

TEST_F(PropertyDialogs, TrackShowsFileFolderCameraAndLocalRange)
{
    struct Case {
        const char* name;
        QString path;
        LONG index;
        Rows rows;
    };
    // Index 2 must pick Yard and not the first track. The other two paths are in no set, so their
    // labels stay with empty values; the root case also checks that the folder remains a slash.
    const Case cases[] = {
        {"second track of a file with a database",
         "/exports/case_1.qzt",
         2,
         {{"File name", "case_1.qzt"},
          {"Location", "/exports/"},
          {"Track name", "Yard"},
          {"Start time", Local(kJune + 2 * kHour)},
          {"End time", Local(kJune + 3 * kHour)}}},
        {"a file without a database any more",
         "/exports/clip.qzt",
         1,
         {{"File name", "clip.qzt"},
          {"Location", "/exports/"},
          {"Track name", ""},
          {"Start time", ""},
          {"End time", ""}}},
        {"a file at the root",
         "/case_3.qzt",
         1,
         {{"File name", "case_3.qzt"}, {"Location", "/"}, {"Track name", ""}, {"Start time", ""}, {"End time", ""}}},
    };
    for (const Case& c : cases) {
        proptest::TrackNode node;
        node.path = c.path;
        node.index = c.index;
        CDlgArchiveTrackInfo dialog(&node, &manager);
        EXPECT_EQ(dialog.GetDialogTitle(), QStringLiteral("Track properties")) << c.name;
        EXPECT_EQ(RowsOf(dialog), c.rows) << c.name;
    }
}

TEST_F(PropertyDialogs, AFailedNodeQueryIsAComError)
{
    proptest::TrackNode track;
    track.failure = E_FAIL;
    // The exception has to leave the constructor itself, as no window is created here.
    EXPECT_THROW(CDlgArchiveTrackInfo(&track, &manager), _com_error);
    proptest::FileNode set;
    set.failure = E_ACCESSDENIED;
    EXPECT_THROW(CDlgExportFileInfo(&set, &manager), _com_error);
}

TEST_F(PropertyDialogs, ValuesAreCopiedFromReadOnlyBoxesAndReturnCloses)
{
    const QString longName = QStringLiteral("Loading bay north entrance, camera 12 (wide angle)");
    // The name has 50 characters; the width checks below mean something only above 32.
    ASSERT_GT(longName.size(), 32);
    // Changed before the dialog is built, because its constructor already fills the table.
    gate.tracks[1].name = longName;
    proptest::TrackNode node;
    node.path = QStringLiteral("/exports/case_1.qzt");
    CDlgArchiveTrackInfo dialog(&node, &manager);
    // Text left by an earlier copy could otherwise satisfy the check further down.
    QGuiApplication::clipboard()->clear();

    const INT_PTR result = Run(dialog, [&] {
        EXPECT_TRUE(dialog.CWnd::GetWindowText().endsWith(QStringLiteral("Track properties")));
        // The OK button exists but stays hidden, and Return must still end the dialog with IDOK.
        EXPECT_FALSE(::IsWindowVisible(dialog.OkButton().m_hWnd));

        CTextPropertyTable& props = *dialog.GetTable();
        CTextTable& table = *props.GetTable();
        CRect client;
        dialog.GetClientRect(&client);
        EXPECT_EQ(client.Size(), Padded(dialog.GetContentSize()));

        // One box over each value cell (drawn at 4, 4), holding the whole value.
        for (UINT r = 0; r < 5; ++r) {
            CKivEditBox* box = props.GetEditBox(r, 0);
            ASSERT_TRUE(box && box->m_hWnd) << r;
            CRect placed;
            box->CWnd::GetWindowRect(&placed);
            // The box is measured on the screen and the cell within the table, so both are brought
            // to client coordinates. A cell at 100, 0 expects its box at 104, 4.
            dialog.ScreenToClient(&placed);
            CRect cell = table.Cell(r, 2).rect;
            cell.OffsetRect(4, 4);
            EXPECT_EQ(placed, cell) << r;
            EXPECT_TRUE(box->isReadOnly());
        }
        CKivEditBox& name = *props.GetEditBox(2, 0);
        EXPECT_EQ(name.text(), longName);
        EXPECT_EQ(name.GetText(), longName);
        // The column follows the first 32 characters only.
        CClientDC dc(&dialog);
        // Text must be measured in the cell's own font, or the widths cannot be compared with the
        // column.
        const HGDIOBJ old = dc.SelectObject(table.Cell(2, 2).font);
        const int full = CTextTable::Measure(&dc, longName).Width();
        const int cut = CTextTable::Measure(&dc, longName.left(32)).Width();
        // The previous font goes back before the device context is released.
        dc.SelectObject(old);
        // The column must be narrower than all 50 characters but wide enough for the first 32.
        EXPECT_LT(table.Cell(2, 2).rect.Width(), full);
        EXPECT_GE(table.Cell(2, 2).rect.Width(), cut);

        // Select all of it and copy, as a user would; typing changes nothing.
        guitest::Click(name.m_hWnd, QPoint(5, 5));
        guitest::Key(Qt::Key_A, Qt::ControlModifier);
        guitest::Key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(guitest::WaitFor([&] { return QGuiApplication::clipboard()->text() == longName; }))
            << QGuiApplication::clipboard()->text().toStdString();
        // Everything is still selected, so in an editable box this one letter would replace the
        // whole name.
        guitest::Type(QStringLiteral("x"));
        EXPECT_EQ(name.text(), longName);

        // The labels are painted in white on the dialog's colour.
        const QImage shot = guitest::Grab(dialog.m_hWnd);
        CRect label = table.Cell(0, 0).rect;
        label.OffsetRect(4, 4);
        int white = 0;
        // Counts pure white pixels within the first label. Smoothed letter edges are not pure
        // white, so the check asks for more than 10 and not for an exact number.
        for (int y = label.top; y < label.bottom; ++y)
            for (int x = label.left; x < label.right; ++x)
                white += guitest::ColourAt(shot, x, y) == 0xFFFFFF;
        EXPECT_GT(white, 10);
        // The pixel at 1, 1 lies in the 4 pixel margin, where neither a label nor a box covers the
        // background.
        EXPECT_EQ(guitest::ColourAt(shot, 1, 1), CDlgProperties::kBackColour);

        // Sent after the click into the edit box, which must not keep Return for itself.
        guitest::Key(Qt::Key_Return);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(PropertyDialogs, PlacedCentredOrAtTheStoredPlaceAndKeptOnTheScreen)
{
    const int screenW = GetSystemMetrics(SM_CXSCREEN);
    const int screenH = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        const char* name;
        int savedX, savedY;
        // Expected top-left; -1: centred on the screen; -2: against the right or bottom edge.
        int x, y;
    };
    // The third place leaves only 20 pixels for the window, so it must be moved back until its
    // edges meet the screen's. On a screen 1024 wide, a window of 300 stored at 1004 ends up at
    // 724.
    const Case cases[] = {
        {"no stored place", -1, -1, -1, -1},
        {"a stored place", 30, 40, 30, 40},
        {"past the bottom right", screenW - 20, screenH - 20, -2, -2},
    };
    for (const Case& c : cases) {
        proptest::TrackNode node;
        node.path = QStringLiteral("/exports/case_1.qzt");
        CDlgArchiveTrackInfo dialog(&node, &manager);
        // Set between construction and Run, so that the place is known before the window is
        // created.
        dialog.m_nSavedX = c.savedX;
        dialog.m_nSavedY = c.savedY;
        Run(dialog, [&] {
            CRect w;
            dialog.GetWindowRect(&w);
            CRect client;
            dialog.GetClientRect(&client);
            EXPECT_EQ(client.Size(), Padded(dialog.GetContentSize())) << c.name;
            const auto expect = [&](int want, LONG at, LONG size, int screen, const char* axis) {
                // Halving odd sizes drops a fraction, hence the tolerance of one pixel.
                if (want == -1)
                    EXPECT_NEAR(at + size / 2, screen / 2, 1) << c.name << " " << axis;
                else if (want == -2)
                    EXPECT_EQ(at + size, screen) << c.name << " " << axis;
                else
                    EXPECT_EQ(at, want) << c.name << " " << axis;
            };
            expect(c.x, w.left, w.Width(), screenW, "x");
            expect(c.y, w.top, w.Height(), screenH, "y");
            guitest::Key(Qt::Key_Escape);
        });
    }
}

TEST_F(PropertyDialogs, WindowGrowsWithTheTableButNeverShrinks)
{
    CDlgProperties dialog(nullptr);
    // The table must exist before SetProperty can fill its rows.
    dialog.CreateTable(2);
    CTextPropertyTable& props = *dialog.GetTable();
    props.SetProperty(0, 0, QStringLiteral("Camera"), QStringLiteral("short"));
    props.SetProperty(1, 0, QStringLiteral("Size"), QStringLiteral("1"));
    // Created without a modal loop, so the test changes values and forces painting itself, step by
    // step.
    ASSERT_TRUE(dialog.Create(CDlgProperties::kTemplate, nullptr));
    dialog.ShowWindow(SW_SHOW);
    guitest::Drain();
    const auto clientSize = [&] {
        CRect r;
        dialog.GetClientRect(&r);
        return r.Size();
    };
    const CSize first = dialog.GetContentSize();
    // SetProperty alone does not make the window current. UpdateWindow paints at once and Drain
    // handles what is still queued, so the sizes read afterwards have settled.
    const auto repaint = [&](const QString& value) {
        props.SetProperty(0, 0, QStringLiteral("Camera"), value);
        dialog.Invalidate();
        dialog.UpdateWindow();
        guitest::Drain();
    };

    repaint(QStringLiteral("a considerably longer camera name"));
    const CSize grown = dialog.GetContentSize();
    EXPECT_GT(grown.cx, first.cx);
    // The longer value widens a column, but there are still two rows.
    EXPECT_EQ(grown.cy, first.cy);
    EXPECT_EQ(clientSize(), Padded(grown));
    EXPECT_EQ(props.GetEditBox(0, 0)->text(), QStringLiteral("a considerably longer camera name"));

    repaint(QStringLiteral("x"));
    // The short value needs less room, yet the content size stays at its largest so far, and the
    // window with it.
    EXPECT_EQ(dialog.GetContentSize(), grown);
    EXPECT_EQ(clientSize(), Padded(grown));

    // Dragged smaller than twice its title and a caption, it keeps that size.
    const CSize least = dialog.GetMinTrackSize();
    // A title 100 pixels wide gives a least width of 240.
    EXPECT_EQ(least.cx, 2 * CClientDC(&dialog).GetTextExtent(dialog.GetDialogTitle()).cx + 40);
    EXPECT_EQ(least.cy, GetSystemMetrics(SM_CYSMCAPTION) + 2 * GetSystemMetrics(SM_CXFRAME));
    RECT tiny{100, 100, 101, 101};
    // WM_SIZING passes the proposed rectangle by pointer and the handler corrects it in place, so
    // the 1 by 1 rectangle comes back at the least size.
    dialog.SendMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&tiny));
    EXPECT_EQ(tiny.right - tiny.left, least.cx);
    EXPECT_EQ(tiny.bottom - tiny.top, least.cy);
    // The window was made with Create, so no modal loop takes it down; it has to go before the
    // dialog object does.
    dialog.DestroyWindow();
}

} // namespace
