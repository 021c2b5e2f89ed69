// The information dialogs in the program over a generated archive, as a user meets them: the
// track and file-set dialogs show the archive's facts (its file, folder, camera name and the
// recorded range from 2002-05-26 00:00 UTC to its 50th picture, in local time); the frame information
// dialog opened through the play control's button dashes its values while the player plays and, in
// pause and after a single step, shows the facts of the frame on display, whose time is the time
// the player displays.
#include <gtest/gtest.h>

#include <QTimer>

#include "../../../tests/apphost.h"
#include "../../../tests/e2e/viewerui.h"
#include "../properties_support.h"
#include "common/timeutils.h"
#include "connector/plugins.h"
#include "testsupport/plugins.h"
#include "ui/qthosted/editbox.h"
#include "viewer/dialogs/framedlg.h"
#include "viewer/dialogs/frameinfo.h"
#include "viewer/panels/pnlplaycontrol.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

const QString kDashes = u"   ----   "_s;
// The generated clip's last picture.
constexpr DATE kRecordingEnd = kRecordingStart + (kClipFrames - 1) * kFrame;

QString Local(DATE gmt)
{
    return CTimeUtils::ConvertToLocalSettingsFormattedDateTime(CTimeUtils::Gmt2Local(COleDateTime(gmt)));
}

Rows RowsOf(const CDlgProperties& dialog)
{
    Rows out;
    const CTextTable& t = *dialog.GetTable()->GetTable();
    for (UINT r = 0; r < t.GetRows(); ++r)
        out.emplace_back(t.Cell(r, 0).text, t.Cell(r, 2).text);
    return out;
}

class DialogsOverAnArchive : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
        path = CopyMedia(dir, u"clip"_s);
        ASSERT_FALSE(path.isEmpty());
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(Player(), 1) >= 0; }, std::chrono::seconds(60)));
    }
    void TearDown() override { app.reset(); }

    CFrmMain& Frame() { return app->Frame(); }
    CTNXPlayerWnd& Player() { return *Frame().GetMainWindow().GetPlayer(); }
    CPnlPlayControl& PlayControl() { return dynamic_cast<CPnlPlayControl&>(Frame().GetPlayControl()); }
    void ClickOn(const char* name) { ClickPlayControl(PlayControl(), name); }
    CDlgFrameInfo* FrameInfo()
    {
        const HWND h = guitest::Find(nullptr, [](HWND w) {
            return ::IsWindowVisible(w) && dynamic_cast<CDlgFrameInfo*>(CWnd::FromHandlePermanent(w)) != nullptr;
        });
        return h ? dynamic_cast<CDlgFrameInfo*>(CWnd::FromHandlePermanent(h)) : nullptr;
    }
    // The record of the frame the active tile shows, read as the dialog reads it.
    std::unique_ptr<CFrameInfo> DisplayedFrame()
    {
        CComPtr<IUnknown> control;
        control.Attach(Player().GetActiveCameoControl());
        CComPtr<TNX::ICameo> cameo;
        CComPtr<TNX::ICameoImage> image;
        if (control && SUCCEEDED(control->QueryInterface(&cameo.p)))
            if (SUCCEEDED(cameo->PrepareImage(0)))
                cameo->get_Image(&image.p);
        return std::make_unique<CFrameInfo>(image, CameraId());
    }
    // Runs a modal dialog while drive looks at it; it ends with -1 when drive leaves it open.
    static INT_PTR Run(CDialog& dialog, const std::function<void()>& drive)
    {
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                drive();
            }
            QTimer::singleShot(3000, &guard, [&] { dialog.EndDialog(-1); });
        });
        return dialog.DoModal();
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Started> app;
};

TEST_F(DialogsOverAnArchive, TrackAndFileSetPropertiesShowTheArchivesFacts)
{
    const QString folder = QFileInfo(path).absolutePath();
    proptest::TrackNode track;
    track.path = path;
    track.index = 1;
    CDlgArchiveTrackInfo trackInfo(&track);
    EXPECT_EQ(RowsOf(trackInfo), (Rows{{u"File name"_s, u"clip.qzt"_s},
                                       {u"Location"_s, folder + u"/"_s},
                                       {u"Track name"_s, u"Camera 1"_s},
                                       {u"Start time"_s, Local(kRecordingStart)},
                                       {u"End time"_s, Local(kRecordingEnd)}}));
    const INT_PTR shown = Run(trackInfo, [&] {
        EXPECT_TRUE(trackInfo.CWnd::GetWindowText().endsWith(u"Track properties"_s));
        EXPECT_EQ(trackInfo.GetTable()->GetEditBox(2, 0)->text(), u"Camera 1"_s);
        guitest::Key(Qt::Key_Escape);
    });
    EXPECT_EQ(shown, IDCANCEL);

    proptest::FileNode set;
    set.location = MediaFileSetName(path);
    CDlgExportFileInfo setInfo(&set);
    EXPECT_EQ(RowsOf(setInfo),
              (Rows{{u"File set name"_s, u"clip"_s}, {u"File set location"_s, folder}, {u"Track 1"_s, u"clip.qzt"_s}}));
}

TEST_F(DialogsOverAnArchive, FrameInformationDashesWhilePlayingAndFollowsPauseAndSteps)
{
    ASSERT_EQ(Player().GetPlaybackMode(), 5);
    // The button is drawn disabled and takes no clicks; it answers the panel's automation
    // path, which presses a control by name.
    EXPECT_FALSE(PlayControl().GetButton(u"FrameInfo"_s)->IsEnabled());
    ClickOn("FrameInfo");
    guitest::Drain();
    EXPECT_EQ(FrameInfo(), nullptr);
    PlayControl().GetBitmapPanel().PressControlByName(u"FrameInfo"_s, 0, 0, true);
    ASSERT_TRUE(guitest::WaitFor([&] { return FrameInfo() != nullptr; }));
    CDlgFrameInfo& dialog = *FrameInfo();
    const auto values = [&] {
        std::vector<QString> out;
        for (const auto& [label, value] : RowsOf(dialog))
            if (!label.startsWith(u"--"_s))
                out.push_back(value);
        return out;
    };
    EXPECT_EQ(values(), std::vector<QString>(10, kDashes));

    // The user moves the dialog off the play control to reach its buttons.
    CRect panel;
    PlayControl().GetWindowRect(&panel);
    dialog.SetWindowPos(nullptr, panel.right + 10, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    guitest::Drain();

    ClickOn("Pause");
    ASSERT_TRUE(guitest::WaitFor([&] { return dialog.IsLive() && values()[3] != kDashes; }))
        << "mode " << Player().GetPlaybackMode();
    // The paused picture settles, and the dialog's last refresh comes a quarter second after.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(600));
    std::unique_ptr<CFrameInfo> frame = DisplayedFrame();
    EXPECT_NEAR(frame->m_frameTime.m_dt, ShownTime(Player(), 1), 0.001 * kSecond);
    EXPECT_EQ(values()[3], frame->m_dateTime.second);
    EXPECT_EQ(values()[2], u"Camera 1"_s) << "the camera name the archive gives the frame";
    const DATE paused = frame->m_frameTime.m_dt;

    ClickOn("Step forward");
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(Player(), 1) > paused + kFrame / 2; }));
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(600));
    frame = DisplayedFrame();
    EXPECT_NEAR(frame->m_frameTime.m_dt, ShownTime(Player(), 1), 0.001 * kSecond);
    EXPECT_NEAR(frame->m_frameTime.m_dt, paused + kFrame, 0.001 * kSecond);
    EXPECT_EQ(values()[3], frame->m_dateTime.second);
    // Its value boxes carry the same.
    EXPECT_EQ(dialog.GetTable()->GetEditBox(5, 0)->text(), frame->m_dateTime.second);

    ClickOn("Play");
    EXPECT_TRUE(guitest::WaitFor([&] { return values() == std::vector<QString>(10, kDashes); }));
}

} // namespace
