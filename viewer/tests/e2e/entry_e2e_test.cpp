// The roads by which a file enters the program, as a user takes them: the command line, a drop
// on the frame and the open dialog behind the browser bar's Open button. A path given relative
// to the current folder or with "." and ".." parts plays as its absolute form does; a file that
// cannot be played is named in one message, and the next good file plays.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "../apphost.h"
#include "player/playmode.h"
#include "viewer/dialogs/opendialog.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class Road { CommandLine, Drop, Dialog };

const char* RoadName(Road road)
{
    switch (road) {
    case Road::CommandLine:
        return "CommandLine";
    case Road::Drop:
        return "Drop";
    case Road::Dialog:
        return "Dialog";
    }
    return "?";
}

CDlgOpen* FindOpenDialog()
{
    const HWND h = guitest::Find(nullptr, [](HWND w) {
        return ::IsWindowVisible(w) && dynamic_cast<CDlgOpen*>(CWnd::FromHandlePermanent(w)) != nullptr;
    });
    return h ? dynamic_cast<CDlgOpen*>(CWnd::FromHandlePermanent(h)) : nullptr;
}

QPoint ListedItemCentre(CDlgOpen& dialog, const QString& name, bool* found)
{
    CKivListBox& files = dialog.Browser().FileList();
    for (int i = 0; i < files.topLevelItemCount(); ++i) {
        if (CKivListItem* item = files.GetItemAt(i); item && item->text(0) == name) {
            *found = true;
            return files.viewport()->mapTo(&files, files.visualItemRect(item).center());
        }
    }
    *found = false;
    return {};
}

QPoint Centre(HWND hwnd)
{
    CRect r;
    ::GetClientRect(hwnd, &r);
    return QPoint(r.Width() / 2, r.Height() / 2);
}

class EntryRoad : public StartedProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        // The folder as the system names it, so that what the program makes of a relative
        // name can be compared.
        base = QFileInfo(dir.path()).canonicalFilePath();
        ASSERT_FALSE(base.isEmpty());
        ASSERT_TRUE(QDir(base).mkpath(u"sub"_s));
        previous = QDir::currentPath();
        App().dialogAnswer.clear();
        App().realDialog = false;
    }
    void TearDown() override
    {
        app.reset();
        App().realDialog = false;
        QDir::setCurrent(previous);
    }

    // Tile 1 shows a track of the file, and it plays forward at speed 1.
    void ExpectPlaying(const QString& path)
    {
        ASSERT_TRUE(
            guitest::WaitFor([&] { return Player().GetCamID(1).DeviceText() == path; }, std::chrono::seconds(60)))
            << "tile 1 shows '" << Player().GetCamID(1).DeviceText().toStdString() << "', the main window opened '"
            << Frame().GetMainWindow().GetPath().toStdString() << "'";
        EXPECT_EQ(Player().GetCamID(1).GetType(), CameraId::typeTrack);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(Player().GetPlaybackMode(), PlayModeForward);
        EXPECT_EQ(Player().GetPlaybackSpeed(), 1);
    }
    // The failure names the file in the box the user sees.
    void ExpectReported(const QString& path, const MessageBoxCloser& box)
    {
        EXPECT_TRUE(guitest::WaitFor([&] { return !box.Text().isEmpty(); }, std::chrono::seconds(120)))
            << "no message; the main window holds '" << Frame().GetMainWindow().GetLastError().toStdString() << "'";
        EXPECT_TRUE(box.Text().contains(path)) << box.Text().toStdString();
    }

    // Files dropped on the frame as a file manager drops them.
    void Drop(const QUrl& url)
    {
        ASSERT_TRUE(DropOn(Frame().GetSafeHwnd(), url));
        guitest::Drain();
    }

    // The browser bar's Open button, and in the open dialog a click on the file's entry and one
    // on Open; beforeOpen runs between the two.
    void OpenThroughDialog(const QString& name, const std::function<void()>& beforeOpen = {})
    {
        const HWND button = guitest::FindByText(Frame().GetSafeHwnd(), u"CPnlBrowser.btnOpen"_s);
        ASSERT_NE(button, nullptr);
        App().realDialog = true;
        bool chosen = false;
        QString listed;
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            CDlgOpen* dialog = nullptr;
            bool found = false;
            QPoint item;
            guitest::WaitFor(
                [&] {
                    dialog = FindOpenDialog();
                    if (dialog)
                        item = ListedItemCentre(*dialog, name, &found);
                    return found;
                },
                std::chrono::seconds(20));
            if (!dialog)
                return;
            const HWND hwnd = dialog->m_hWnd;
            // A dialog the test leaves open is cancelled, so that a failing test does not hang.
            QTimer::singleShot(10000, &guard, [hwnd] {
                if (auto* open = dynamic_cast<CDlgOpen*>(CWnd::FromHandlePermanent(hwnd)))
                    open->EndDialog(IDCANCEL);
            });
            listed = dialog->Browser().GetCurrentFolder();
            if (!found)
                return;
            guitest::Drain();
            guitest::Click(dialog->Browser().FileList(), item);
            if (!guitest::WaitFor([&] { return dialog->OpenButton().IsWindowEnabled() != FALSE; }))
                return;
            if (beforeOpen)
                beforeOpen();
            chosen = true;
            guitest::Click(dialog->OpenButton().m_hWnd, Centre(dialog->OpenButton().m_hWnd));
        });
        guitest::Click(button, Centre(button));
        ASSERT_TRUE(guitest::WaitFor([&] { return chosen && !FindOpenDialog(); }, std::chrono::seconds(40)))
            << name.toStdString() << " not chosen in the dialog, which showed '" << listed.toStdString() << "'";
        App().realDialog = false;
    }

    QTemporaryDir dir;
    QString base;
    QString previous;
};

// ---- A path in any form plays ----

struct PathCase {
    Road road;
    // The current folder below the test's folder, and what the user gives there ("@" stands
    // for the test's folder): a file name, or for the dialog the -d start folder.
    const char* current;
    const char* given;
    const char* name;
};

class EnteredPath : public EntryRoad, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EnteredPath, PlaysTheFileItNames)
{
    const QString path = CopyMedia(dir, u"clip"_s, u"exports"_s);
    ASSERT_FALSE(path.isEmpty());
    const QString expected = base + u"/exports/clip.qzt"_s;
    ASSERT_TRUE(QDir(base).mkpath(u"exports/sub"_s));
    ASSERT_TRUE(QDir::setCurrent(base + u'/' + QString::fromUtf8(GetParam().current)));
    const QString given = QString::fromUtf8(GetParam().given).replace(u"@"_s, base);
    switch (GetParam().road) {
    case Road::CommandLine:
        ASSERT_NO_FATAL_FAILURE(Start({given}));
        break;
    case Road::Drop:
        ASSERT_NO_FATAL_FAILURE(Start({}));
        ASSERT_NO_FATAL_FAILURE(Drop(QUrl::fromLocalFile(given)));
        break;
    case Road::Dialog:
        // Start-up's dialog is cancelled; the browser bar's Open starts in the -d folder.
        ASSERT_NO_FATAL_FAILURE(Start({u"-d"_s + given}));
        ASSERT_NO_FATAL_FAILURE(OpenThroughDialog(u"clip.qzt"_s));
        break;
    }
    EXPECT_EQ(Frame().GetMainWindow().GetPath().toStdString(), expected.toStdString());
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EnteredPath,
    ::testing::Values(PathCase{Road::CommandLine, "exports", "clip.qzt", "RelativeName"},
                      PathCase{Road::CommandLine, ".", "./exports/sub/../clip.qzt", "RelativeWithDots"},
                      PathCase{Road::CommandLine, "sub", "@//exports/./sub/..//clip.qzt", "AbsoluteUnclean"},
                      PathCase{Road::Drop, "exports", "clip.qzt", "RelativeName"},
                      PathCase{Road::Drop, "sub", "@/sub/../exports//clip.qzt", "AbsoluteUnclean"},
                      PathCase{Road::Dialog, "exports/sub", "..", "RelativeStartFolder"},
                      PathCase{Road::Dialog, ".", "./sub/../exports/", "RelativeStartFolderWithDots"},
                      PathCase{Road::Dialog, ".", "@/exports/sub/..", "AbsoluteUncleanStartFolder"}),
    [](const auto& p) { return std::string(RoadName(p.param.road)) + "_" + p.param.name; });

// ---- Bad input on every road ----

enum class Bad { Missing, Folder, Empty, Garbage, TruncatedMp4, DataMissing, DeletedWhilePlaying };

struct BadCase {
    Road road;
    Bad bad;
    const char* name;
};

class BadEntry : public EntryRoad, public ::testing::WithParamInterface<BadCase> {
protected:
    // The bad file in the test's folder; its path.
    QString Make(Bad bad)
    {
        const auto write = [](const QString& path, const QByteArray& data) {
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(data);
        };
        switch (bad) {
        case Bad::Missing:
            // Through the dialog it is listed first and goes before Open is pressed.
            write(base + u"/missing.qzt"_s, "listed once");
            return base + u"/missing.qzt"_s;
        case Bad::Folder:
            EXPECT_TRUE(QDir(base).mkpath(u"folder.qzt"_s));
            return base + u"/folder.qzt"_s;
        case Bad::Empty:
            write(base + u"/empty.qzt"_s, {});
            return base + u"/empty.qzt"_s;
        case Bad::Garbage: {
            QByteArray noise(40000, '\0');
            for (qsizetype i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<char>((i * 7919 + 13) % 251);
            write(base + u"/garbage.mp4"_s, noise);
            return base + u"/garbage.mp4"_s;
        }
        case Bad::TruncatedMp4: {
            QFile source(Media(u"h264.mp4"_s));
            EXPECT_TRUE(source.open(QIODevice::ReadOnly));
            write(base + u"/truncated.mp4"_s, source.readAll().left(source.size() / 3));
            return base + u"/truncated.mp4"_s;
        }
        case Bad::DataMissing: {
            const QString path = QDir::cleanPath(CopyMedia(dir, u"clip"_s, u"nodata"_s));
            EXPECT_TRUE(QFile::remove(base + u"/nodata/clip.001.qzd"_s));
            return path;
        }
        case Bad::DeletedWhilePlaying:
            return QDir::cleanPath(CopyMedia(dir, u"clip"_s, u"deleted"_s));
        }
        return {};
    }
    void Open(Road road, const QString& path, const std::function<void()>& beforeOpen = {})
    {
        switch (road) {
        case Road::CommandLine:
            ASSERT_NO_FATAL_FAILURE(Start({path}));
            break;
        case Road::Drop:
            if (!app) {
                ASSERT_NO_FATAL_FAILURE(Start({}));
            }
            ASSERT_NO_FATAL_FAILURE(Drop(QUrl::fromLocalFile(path)));
            break;
        case Road::Dialog:
            // The dialog starts in the folder given, later in the folder of the file chosen last.
            if (!app) {
                ASSERT_NO_FATAL_FAILURE(Start({u"-d"_s + QFileInfo(path).path()}));
            }
            ASSERT_NO_FATAL_FAILURE(OpenThroughDialog(QFileInfo(path).fileName(), beforeOpen));
            break;
        }
    }
};

TEST_P(BadEntry, IsNamedInOneMessageAndTheNextFilePlays)
{
    const Road road = GetParam().road;
    const Bad bad = GetParam().bad;
    const QString path = Make(bad);
    ASSERT_FALSE(path.isEmpty());
    // A good export lies beside the bad one, where the open dialog starts next.
    const QString good =
        QDir::cleanPath(CopyMedia(dir, u"four"_s, QDir(base).relativeFilePath(QFileInfo(path).path())));
    ASSERT_FALSE(good.isEmpty());
    if (bad == Bad::Missing && road != Road::Dialog) {
        ASSERT_TRUE(QFile::remove(path));
    }
    // Start-up may already show the box.
    MessageBoxCloser box;
    const std::function<void()> vanish = [&] { EXPECT_TRUE(QFile::remove(path)); };
    ASSERT_NO_FATAL_FAILURE(Open(road, path, bad == Bad::Missing ? vanish : std::function<void()>{}));
    if (bad == Bad::DeletedWhilePlaying) {
        ASSERT_NO_FATAL_FAILURE(ExpectPlaying(path));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::remove(QFileInfo(path).dir().filePath(u"clip.001.qzd"_s)));
    } else {
        EXPECT_EQ(Frame().GetMainWindow().GetPath().toStdString(), path.toStdString());
    }
    ExpectReported(path, box);
    if (bad != Bad::DeletedWhilePlaying) {
        EXPECT_EQ(Active().GetType(), 0);
    }
    EXPECT_TRUE(Frame().IsWindowVisible());

    // The same road opens the good file afterwards, and it plays.
    ASSERT_NO_FATAL_FAILURE(Open(road == Road::CommandLine ? Road::Drop : road, good));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaying(good));
    EXPECT_EQ(box.Count(), 1) << "one message for the file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadEntry,
    ::testing::Values(BadCase{Road::CommandLine, Bad::Folder, "Folder"}, BadCase{Road::Drop, Bad::Missing, "Missing"},
                      BadCase{Road::Drop, Bad::Folder, "Folder"}, BadCase{Road::Drop, Bad::Empty, "Empty"},
                      BadCase{Road::Drop, Bad::Garbage, "Garbage"},
                      BadCase{Road::Drop, Bad::TruncatedMp4, "TruncatedMp4"},
                      BadCase{Road::Drop, Bad::DataMissing, "DataMissing"},
                      BadCase{Road::Drop, Bad::DeletedWhilePlaying, "DeletedWhilePlaying"},
                      BadCase{Road::Dialog, Bad::Missing, "GoneAfterItWasListed"},
                      BadCase{Road::Dialog, Bad::Empty, "Empty"}, BadCase{Road::Dialog, Bad::Garbage, "Garbage"},
                      BadCase{Road::Dialog, Bad::TruncatedMp4, "TruncatedMp4"},
                      BadCase{Road::Dialog, Bad::DataMissing, "DataMissing"},
                      BadCase{Road::Dialog, Bad::DeletedWhilePlaying, "DeletedWhilePlaying"}),
    [](const auto& p) { return std::string(RoadName(p.param.road)) + "_" + p.param.name; });

} // namespace
