// The export as a user makes it in the program: a generated four-track archive is open, a range
// is dragged out on the main timeline of the program's player, the selection's menu opens the
// export dialog over that range, a format and a name are chosen, and OK hands the job to the
// program's recorder. The job runs to its end; its files carry the names the export road gives,
// no lock file stays, a native export holds the source's pictures of the range and opens in the
// program, and a stopped export keeps or removes its files as the user answers.
//
// With VANTREL_EXPORT_KEEP set to a folder, the .mp4 and .asf exports are copied there and listed
// in expected.txt for probe_exports.sh, which has ffprobe and ffmpeg read them after this program
// has ended.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <functional>

#include <map>
#include <set>
#include <sys/resource.h>

#include "../apphost.h"
#include "common/timeutils.h"
#include "export/dialogs/archivedlg.h"
#include "export/dialogs/archiveenv.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/safearray.h"
#include "player/playmode.h"
#include "qztgen.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/recording.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "testsupport/dialogui.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "timeline/selection.h"
#include "timeline/timelinewnd.h"
#include "ui/qthosted/browser.h"
#include "view/tnxview.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kTracks = 4;
constexpr int kSeconds = 20;
constexpr int kFps = 10;
constexpr int kGop = 10; // one GOV a second
// The range the mouse selects, in seconds after the recording's start.
constexpr double kFrom = 5, kTo = 12;

DATE At(double seconds)
{
    return kRecordingStart + seconds * kSecond;
}

// 100 ns since 2000, the archive's clock.
LONGLONG ArchiveTime(DATE utc)
{
    return static_cast<LONGLONG>(std::llround((utc - 36526.0) * 86400.0 * 1e7));
}

// The jobs the program's recorder takes, and what each one reports.
struct Jobs final : IRecorderEvents, ISDKMediaFileWriterEvents {
    std::vector<ISDKMediaFileWriter*> writers;
    std::vector<int> finals;
    QStringList paths;
    int progress = 0;
    // Runs when a job reports that it started.
    std::function<void(ISDKMediaFileWriter*)> onStarted;

    void OnWriterAdded(ISDKMediaFileWriter* writer) override
    {
        writers.push_back(writer);
        writer->AttachObserver(this);
    }
    void OnStatus(ISDKMediaFileWriter* writer, int status) override
    {
        if (IsFinalWriterStatus(status))
            finals.push_back(status);
        if (status == 1) {
            paths << writer->GetPath(true);
            if (onStarted)
                onStarted(writer);
        }
    }
    void OnProgress(ISDKMediaFileWriter*, int, int64_t, const COleDateTime&) override { ++progress; }
};

using guitest::Centre;

HWND ShownMessageBox()
{
    return guitest::Find(nullptr, [](HWND h) {
        return ::IsWindowVisible(h) && dynamic_cast<CKivMsgBox*>(CWnd::FromHandlePermanent(h)) != nullptr;
    });
}

// Answers each message box shown while it lives with the button of that text (OK where the box
// has none), as a user would, and keeps the boxes' texts.
class BoxAnswers {
public:
    explicit BoxAnswers(QString reply) : m_reply(std::move(reply))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            const HWND box = ShownMessageBox();
            if (!box || box == m_answered)
                return;
            const HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
            HWND button = guitest::FindByText(box, m_reply);
            if (!button)
                button = guitest::FindByText(box, u"OK"_s);
            if (!label || !button)
                return;
            m_answered = box;
            texts << CWnd::FromHandle(label)->GetWindowText();
            guitest::Click(button, Centre(button));
        });
        m_poll.start(30);
    }
    QStringList texts;

private:
    QString m_reply;
    HWND m_answered = nullptr;
    QTimer m_poll;
};

QString Extension(int format)
{
    switch (format) {
    case EXPORT_FORMAT_ASF:
        return u".asf"_s;
    case EXPORT_FORMAT_MP4:
        return u".mp4"_s;
    default:
        return u".qzt"_s;
    }
}

class ExportInTheProgram : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        App();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o;
        o.output = Source().toStdString();
        o.mp4 = Archives().Path(u"source.mp4"_s).toStdString();
        o.tracks = kTracks;
        o.duration = kSeconds;
        o.width = 160;
        o.height = 120;
        o.fps = kFps;
        o.gop = kGop;
        o.baseFlags = 0x1; // video recorded
        Archives().Generate(o);
    }
    static QString Source() { return Archives().Path(u"four.qzt"_s); }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(Archives().Made());
        ASSERT_TRUE(out.isValid());
    }
    void TearDown() override
    {
        if (IRecorder* recorder = Recorder())
            recorder->DetachObserver(&jobs);
        if (timeline)
            timeline->Destroy();
        timeline = nullptr;
        if (host.GetSafeHwnd())
            host.DestroyWindow();
        app.reset();
    }

    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }
    IRecorder* Recorder()
    {
        ISDKFacade* facade = app ? FindFacade() : nullptr;
        return facade ? facade->GetRecorder() : nullptr;
    }
    timeline::CTNXTimelineCache& Cache() { return timeline->GetCache(); }
    timeline::CTNXTimelineMarksWnd& Rows() { return timeline->GetDataWnd().GetMarksWnd(); }

    // The program on the archive, paused in a gap-free stretch after the range, and the main
    // timeline of its player showing the four tracks around the range.
    void Start(const QString& path)
    {
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        ASSERT_TRUE(guitest::WaitFor(
            [&] {
                ::ISDKMediaDatabase* db = GetMediaFileManager()->GetMediaDatabase(path);
                return db && db->AreTracksKnown() && db->GetTrackCount() == kTracks &&
                       Player().GetCamID(1).DeviceText() == path;
            },
            std::chrono::seconds(60)));
        ASSERT_NE(Recorder(), nullptr);
        Recorder()->AttachObserver(&jobs);
        // The user has laid the archive's four tracks out in four tiles.
        {
            CTNXView view(2);
            for (int t = 1; t <= kTracks; ++t)
                view.SetCamera(t, CameraId(path, static_cast<ULONG>(t), CameraId::typeTrack, 0));
            Player().SetView(&view, true);
        }
        // The dialog starts in the newest of the user's export folders.
        GetArchiveEnvironment()->AddRecentFolder(out.path() + u'/');

        ASSERT_TRUE(host.CreateEx(0, nullptr, u"Timeline", WS_POPUP | WS_VISIBLE, 0, 0, 900, 200, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(host.GetSafeHwnd()));
        WindowPlacement where;
        where.rect = CRect(0, 0, 900, 200);
        where.parent = host.GetSafeHwnd();
        where.controlId = 300;
        timeline = dynamic_cast<timeline::CTNXTimelineWnd*>(timeline::CreateTimelineWindow(where, 0, &Player()));
        ASSERT_NE(timeline, nullptr);
        std::vector<CameraId> tracks;
        for (int t = 1; t <= kTracks; ++t)
            tracks.emplace_back(path, static_cast<ULONG>(t), CameraId::typeTrack, 0);
        ASSERT_NO_FATAL_FAILURE(ShowOnTimeline(tracks, At(kSeconds - 2)));
    }

    // The tracks on the timeline around the range, the player paused at the time.
    void ShowOnTimeline(const std::vector<CameraId>& tracks, DATE pausedAt)
    {
        timeline->SetCameras(tracks, false);
        timeline->SetZoomValue(0);
        Player().SetPlayMode(PlayModePause);
        Player().SetPlaybackTime(pausedAt);
        Cache().SetCenterViewRange(At((kFrom + kTo) / 2), true);
        Cache().UpdateCache();
        ASSERT_TRUE(guitest::WaitFor(
            [&] {
                DATE first = 0, last = 0;
                Cache().GetRecordingRange(first, last);
                return Cache().size() == tracks.size() && first > 0 && last > first &&
                       std::abs(Cache().GetPlaybackTime() - pausedAt) < 0.5 * kSecond;
            },
            std::chrono::seconds(60)))
            << "the timeline's recording range: " << RecordedRange();
        guitest::Drain();
    }

    std::string RecordedRange()
    {
        DATE first = 0, last = 0;
        Cache().GetRecordingRange(first, last);
        return std::to_string((first - kRecordingStart) / kSecond) + " to " +
               std::to_string((last - kRecordingStart) / kSecond) + " s";
    }
    // Drags the range out on the first row with the mouse.
    void SelectRange(double from = kFrom, double to = kTo)
    {
        const HWND rows = Rows().GetSafeHwnd();
        const int y = timeline::kRowHeight / 2;
        guitest::Drag(rows, QPoint(Rows().XOf(At(from)), y), QPoint(Rows().XOf(At(to)), y), 8);
        guitest::Drain();
        ASSERT_TRUE(Cache().IsRangeSelected())
            << "data " << Rows().GetHasData() << ", lines " << Cache().size() << ", from x " << Rows().XOf(At(from))
            << " to " << Rows().XOf(At(to)) << ", playback at " << Rows().XOf(Cache().GetPlaybackTime()) << ", manager "
            << Cache().GetManager() << " recorded " << RecordedRange();
        const double pixel = Rows().GetDaysPerPixel();
        EXPECT_NEAR(Cache().GetBeginSelectionRange(), At(from), 1.5 * pixel);
        EXPECT_NEAR(Cache().GetEndSelectionRange(), At(to), 1.5 * pixel);
    }

    // The Down presses that reach the selection menu's command from no item chosen.
    static int StepsTo(HMENU menu, UINT command = timeline::kCmdExport)
    {
        int steps = 0;
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            if (state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))
                continue;
            ++steps;
            if (::GetMenuItemID(menu, i) == command)
                return steps;
        }
        return -1;
    }

    // What the user met on the way from the menu to the recorder.
    struct Road {
        bool menuHadExport = false;
        bool dialogShown = false;
        COleDateTime dialogStart, dialogEnd;
        bool okEnabled = false;
        QString typed;
        QStringList boxes;
    };

    // Right-click in the selection, "Export", the format and the name in the dialog, OK;
    // message boxes on the way answered with `answer` ("Yes"/"No"; OK where there is no such).
    Road Export(int format, const QString& name, const QString& answer = u"No"_s)
    {
        Road road;
        bool busy = false, menuDone = false;
        HWND answered = nullptr;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (busy)
                return;
            busy = true;
            if (const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
                !menuDone && popup && ::IsWindowVisible(popup)) {
                menuDone = true;
                const int steps = StepsTo(timeline->GetDataWnd().GetSelection().GetMenu().m_hMenu);
                road.menuHadExport = steps > 0;
                for (int i = 0; i < steps; ++i)
                    guitest::Key(Qt::Key_Down);
                guitest::Key(steps > 0 ? Qt::Key_Return : Qt::Key_Escape);
            } else if (CDlgArchive* d = guitest::Shown<CDlgArchive>(); d && !road.dialogShown) {
                road.dialogShown = true;
                guitest::Drain();
                road.dialogStart = d->GetStart();
                road.dialogEnd = d->GetEnd();
                const HWND button = d->FormatButton(format).m_hWnd;
                guitest::Click(button, Centre(button));
                CKivEditBox& field = d->Location().NameEdit();
                guitest::Click(field, QPoint(10, field.height() / 2));
                guitest::Key(Qt::Key_A, Qt::ControlModifier);
                guitest::Key(Qt::Key_Backspace);
                guitest::Type(name);
                guitest::Drain();
                road.typed = field.text();
                road.okEnabled = guitest::WaitFor([&] { return d->IsOkEnabled(); }, std::chrono::seconds(20));
                const HWND ok = road.okEnabled ? d->OkButton().m_hWnd : d->CancelButton().m_hWnd;
                guitest::Click(ok, Centre(ok));
            } else if (const HWND box = ShownMessageBox(); box && box != answered) {
                const HWND label = guitest::FindById(box, CKivMsgBox::kLabelId);
                HWND button = guitest::FindByText(box, answer);
                if (!button)
                    button = guitest::FindByText(box, u"OK"_s);
                if (label && button) {
                    answered = box;
                    road.boxes << CWnd::FromHandle(label)->GetWindowText();
                    guitest::Click(button, Centre(button));
                }
            }
            busy = false;
        });
        poll.start(30);
        const HWND rows = Rows().GetSafeHwnd();
        const int x = (Rows().XOf(Cache().GetBeginSelectionRange()) + Rows().XOf(Cache().GetEndSelectionRange())) / 2;
        guitest::Click(rows, QPoint(x, timeline::kRowHeight / 2), Qt::RightButton);
        guitest::Drain();
        return road;
    }

    // Right-click in the selection and the menu's command; the texts of the message boxes that
    // followed, each closed with OK.
    QStringList RunCommand(UINT command, std::chrono::seconds bound)
    {
        BoxAnswers boxes(u"OK"_s);
        bool menuDone = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
            if (menuDone || !popup || !::IsWindowVisible(popup))
                return;
            menuDone = true;
            const int steps = StepsTo(timeline->GetDataWnd().GetSelection().GetMenu().m_hMenu, command);
            for (int i = 0; i < steps; ++i)
                guitest::Key(Qt::Key_Down);
            guitest::Key(steps > 0 ? Qt::Key_Return : Qt::Key_Escape);
        });
        poll.start(30);
        const HWND rows = Rows().GetSafeHwnd();
        const int x = (Rows().XOf(Cache().GetBeginSelectionRange()) + Rows().XOf(Cache().GetEndSelectionRange())) / 2;
        guitest::Click(rows, QPoint(x, timeline::kRowHeight / 2), Qt::RightButton);
        guitest::WaitFor([&] { return !boxes.texts.isEmpty(); }, bound);
        guitest::Drain();
        return boxes.texts;
    }

    // Tile 1 paused at the time, as it shows it.
    QImage TileAt(DATE time)
    {
        Player().SetPlayMode(PlayModePause);
        Player().SetPlaybackTime(time);
        const HWND site = Site(Player(), 1);
        if (!site)
            return {};
        QImage shown;
        guitest::WaitFor(
            [&] {
                if (std::abs(ShownTime(Player(), 1) - time) > 0.01 * kSecond)
                    return false;
                guitest::Drain();
                shown = guitest::Grab(site).convertToFormat(QImage::Format_RGB32);
                return true;
            },
            std::chrono::seconds(20));
        return shown;
    }

    // Runs Qt's events until the job of the recorder has ended (or the bound has passed).
    bool WaitForTheJob(std::size_t count = 1)
    {
        return guitest::WaitFor([&] { return jobs.finals.size() >= count; }, std::chrono::seconds(180));
    }

    QStringList Files(const QString& pattern = u"*"_s) const
    {
        return QDir(out.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // The camera's exported file.
    QString CameraFile(const QString& name, int camera, int format) const
    {
        return out.filePath(u"%1_%T%2%3"_s.arg(name).arg(camera).arg(Extension(format)));
    }

    QTemporaryDir out;
    std::unique_ptr<Started> app;
    Jobs jobs;
    CWnd host;
    timeline::CTNXTimelineWnd* timeline = nullptr;
};

// An archive opened through the SDK's reader.
struct Reader {
    CComPtr<TNX::IMediaFileReader> reader;
    ::testing::AssertionResult Open(const QString& path)
    {
        if (FAILED(CoCreateInstance(TNX::CLSID_MediaFileReader, nullptr, CLSCTX_ALL,
                                    vt::uuidof<TNX::IMediaFileReader>(), reinterpret_cast<void**>(&reader.p))))
            return ::testing::AssertionFailure() << "no reader";
        BSTR file = vt::ToBstr(path);
        BSTR options = vt::ToBstr(QString());
        const HRESULT hr = reader->Open(file, options);
        SysFreeString(file);
        SysFreeString(options);
        if (hr != S_OK)
            return ::testing::AssertionFailure() << "Open " << path.toStdString() << ": " << hr;
        return ::testing::AssertionSuccess();
    }
    // Every sample of the track by its time.
    std::map<LONGLONG, QByteArray> Samples(ULONG track)
    {
        std::map<LONGLONG, QByteArray> out;
        LONGLONG first = 0;
        if (reader->GetFirstTime(track, &first) != S_OK)
            return out;
        CComPtr<TNX::IMediaFileSample> sample;
        if (reader->GetSampleAt(track, first, &sample) != S_OK)
            return out;
        while (sample) {
            LONGLONG time = 0;
            SAFEARRAY* payload = nullptr;
            sample->get_Time(&time);
            sample->get_Payload(&payload);
            QByteArray bytes;
            if (payload) {
                void* data = nullptr;
                if (SUCCEEDED(SafeArrayAccessData(payload, &data))) {
                    bytes = QByteArray(static_cast<const char*>(data),
                                       static_cast<qsizetype>(payload->rgsabound[0].cElements));
                    SafeArrayUnaccessData(payload);
                }
                SafeArrayDestroy(payload);
            }
            out[time] = bytes;
            sample.Release();
            if (reader->GetNextSample(track, &sample) != S_OK)
                break;
        }
        return out;
    }
};

class EachFormat : public ExportInTheProgram, public ::testing::WithParamInterface<int> {};

TEST_P(EachFormat, TheSelectedRangeOfEveryCameraIsExportedUnderItsName)
{
    const int format = GetParam();
    const QString path = Source();
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_NO_FATAL_FAILURE(SelectRange());
    const DATE begin = Cache().GetBeginSelectionRange(), end = Cache().GetEndSelectionRange();
    const QString name = u"gate"_s;
    const Road road = Export(format, name);
    ASSERT_TRUE(road.menuHadExport);
    ASSERT_TRUE(road.dialogShown);
    // The dialog shows the selection, to the second, in display time.
    EXPECT_NEAR(DATE(road.dialogStart), DATE(CTimeUtils::Gmt2DisplayTime(COleDateTime(begin))), 1.01 * kSecond);
    EXPECT_NEAR(DATE(road.dialogEnd), DATE(CTimeUtils::Gmt2DisplayTime(COleDateTime(end))), 1.01 * kSecond);
    ASSERT_TRUE(road.okEnabled);
    EXPECT_EQ(road.typed, name);
    EXPECT_TRUE(road.boxes.isEmpty()) << road.boxes.join(u'|').toStdString();
    ASSERT_EQ(jobs.writers.size(), 1u) << "the recorder took the job";
    ASSERT_TRUE(WaitForTheJob()) << Files().join(u' ').toStdString();
    EXPECT_EQ(jobs.finals, std::vector<int>{3}) << "completed; the job's path " << jobs.paths.join(u' ').toStdString();
    EXPECT_GT(jobs.progress, 0);

    // One file per camera, no lock file left.
    for (int camera = 1; camera <= kTracks; ++camera)
        EXPECT_GT(QFileInfo(CameraFile(name, camera, format)).size(), 0)
            << CameraFile(name, camera, format).toStdString() << " among " << Files().join(u' ').toStdString();
    EXPECT_TRUE(guitest::WaitFor([&] { return Files(u"*.lck"_s).isEmpty(); }, std::chrono::seconds(10)))
        << Files(u"*.lck"_s).join(u' ').toStdString();
    EXPECT_TRUE(Files(name + u"_%T5*"_s).isEmpty());
    // The side files the writers keep beside each camera's file.
    const QString side = format == EXPORT_FORMAT_ASF   ? u".asx"_s
                         : format == EXPORT_FORMAT_MP4 ? u".m3u"_s
                                                       : u".001.qzd"_s;
    for (int camera = 1; camera <= kTracks; ++camera)
        EXPECT_TRUE(QFileInfo::exists(out.filePath(u"%1_%T%2%3"_s.arg(name).arg(camera).arg(side))))
            << side.toStdString() << " of camera " << camera << " among " << Files().join(u' ').toStdString();

    if (format == EXPORT_FORMAT_NATIVE) {
        // The copy holds the source's pictures of the range, GOV by GOV, and is intact.
        Reader source, copy;
        ASSERT_TRUE(source.Open(path));
        for (int camera = 1; camera <= kTracks; ++camera) {
            ASSERT_TRUE(copy.Open(CameraFile(name, camera, format)));
            VARIANT_BOOL intact = VARIANT_FALSE;
            ASSERT_EQ(copy.reader->CheckArchive(&intact), S_OK);
            EXPECT_EQ(intact, VARIANT_TRUE) << "camera " << camera;
            // The new archive holds the camera's track under its number.
            const std::map<LONGLONG, QByteArray> copied = copy.Samples(static_cast<ULONG>(camera));
            const std::map<LONGLONG, QByteArray> all = source.Samples(static_cast<ULONG>(camera));
            ASSERT_FALSE(copied.empty()) << "camera " << camera;
            const LONGLONG gov = 10'000'000;
            EXPECT_GE(copied.begin()->first, ArchiveTime(begin) - gov);
            EXPECT_LE(copied.begin()->first, ArchiveTime(begin) + gov);
            // The last GOV is the one that holds the last picture before the job's end (the
            // dialog's "To", to the second): one beginning at that end is not the range's.
            const LONGLONG jobEnd =
                (ArchiveTime(DATE(CTimeUtils::DisplayTime2Gmt(road.dialogEnd))) + 5'000) / 10'000 * 10'000; // to the ms
            EXPECT_GE(copied.rbegin()->first, jobEnd - gov);
            EXPECT_LT(copied.rbegin()->first, jobEnd);
            int differing = 0;
            for (const auto& [time, payload] : copied) {
                const auto at = all.find(time);
                differing += at == all.end() || at->second != payload;
            }
            EXPECT_EQ(differing, 0) << "camera " << camera << " of " << copied.size() << " samples";
            copy.reader->Close();
            copy.reader.Release();
        }
        source.reader->Close();
    } else if (const QByteArray keep = qgetenv("VANTREL_EXPORT_KEEP"); !keep.isEmpty()) {
        // ffprobe and ffmpeg read them once this program has ended.
        const QDir target(QString::fromLocal8Bit(keep));
        ASSERT_TRUE(target.mkpath(u"."_s));
        QFile list(target.filePath(u"expected.txt"_s));
        ASSERT_TRUE(list.open(QIODevice::Append | QIODevice::Text));
        QTextStream line(&list);
        QFile::remove(target.filePath(u"source.mp4"_s));
        ASSERT_TRUE(QFile::copy(Archives().Path(u"source.mp4"_s), target.filePath(u"source.mp4"_s)));
        for (int camera = 1; camera <= kTracks; ++camera) {
            const QString file = QFileInfo(CameraFile(name, camera, format)).fileName().replace(u"%T"_s, u"T"_s);
            QFile::remove(target.filePath(file));
            ASSERT_TRUE(QFile::copy(CameraFile(name, camera, format), target.filePath(file)));
            // FILE SOURCE STREAM FROM TO FPS GOV: the range in seconds of the source.
            line << file << " source.mp4 " << camera - 1 << ' ' << (begin - kRecordingStart) / kSecond << ' '
                 << (end - kRecordingStart) / kSecond << ' ' << kFps << ' ' << double(kGop) / kFps << '\n';
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat,
                         ::testing::Values(EXPORT_FORMAT_NATIVE, EXPORT_FORMAT_ASF, EXPORT_FORMAT_MP4),
                         [](const auto& param) {
                             switch (param.param) {
                             case EXPORT_FORMAT_ASF:
                                 return std::string("Asf");
                             case EXPORT_FORMAT_MP4:
                                 return std::string("Mp4");
                             default:
                                 return std::string("Native");
                             }
                         });

// A native export opens in the program: its camera's track shows the source's picture of the
// same time, and its authenticity check from the timeline's selection finds it authentic.
TEST_F(ExportInTheProgram, ANativeExportOpensShowsTheSourcesPicturesAndIsAuthentic)
{
    ASSERT_NO_FATAL_FAILURE(Start(Source()));
    const DATE shownAt = At(8);
    const QImage source = TileAt(shownAt);
    ASSERT_FALSE(source.isNull()) << "the source's picture at 8 s";
    // A picture, not an empty tile.
    const QImage small = source.scaled(16, 12);
    ASSERT_NE(small.pixel(2, 2), small.pixel(13, 9)) << "the source's tile shows no picture";
    ASSERT_NO_FATAL_FAILURE(SelectRange());
    const QString name = u"copy"_s;
    const Road road = Export(EXPORT_FORMAT_NATIVE, name);
    ASSERT_TRUE(road.okEnabled);
    ASSERT_TRUE(WaitForTheJob());
    ASSERT_EQ(jobs.finals, std::vector<int>{3});

    const QString copy = CameraFile(name, 1, EXPORT_FORMAT_NATIVE);
    app->Frame().GetMainWindow().OpenFile(copy);
    const CameraId track(copy, 1, CameraId::typeTrack, 0);
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            ::ISDKMediaDatabase* db = GetMediaFileManager()->GetMediaDatabase(copy);
            return db && db->AreTracksKnown() && Player().GetCamID(1) == track;
        },
        std::chrono::seconds(60)))
        << Player().GetCamID(1).DeviceText().toStdString();
    const QImage shown = TileAt(shownAt);
    ASSERT_FALSE(shown.isNull()) << "the export's picture at 8 s";
    EXPECT_LE(MaxDifference(shown, source), kTolerance);

    // Paused at the copy's start, clear of the range the mouse drags out, which lies inside the
    // copy: its last GOV is the one that begins at 11 s, the last before the range's end.
    ASSERT_NO_FATAL_FAILURE(ShowOnTimeline({track}, At(4)));
    ASSERT_NO_FATAL_FAILURE(SelectRange(8, 10.5));
    EXPECT_EQ(RunCommand(timeline::kCmdAuthenticate, std::chrono::seconds(120)),
              QStringList{u"The video archive is authentic."_s});
}

// A native export of cameras 2 and 4 keeps their track ids; each copy opens in the program with
// that track in the active tile, showing the source camera's picture of the same time.
TEST_F(ExportInTheProgram, ANativeExportOfLaterCamerasOpensWithTheirTracks)
{
    ASSERT_NO_FATAL_FAILURE(Start(Source()));
    const DATE shownAt = At(8);
    std::map<int, QImage> sources;
    // Tile 1 of the 2x2 layout that the copies are opened in.
    for (int camera : {2, 4}) {
        CTNXView view(2);
        view.SetCamera(1, CameraId(Source(), static_cast<ULONG>(camera), CameraId::typeTrack, 0));
        Player().SetView(&view, true);
        sources[camera] = TileAt(shownAt);
        ASSERT_FALSE(sources[camera].isNull()) << "camera " << camera << " of the source at 8 s";
    }
    ASSERT_NE(sources[2], sources[4]) << "the cameras' pictures must tell them apart";
    // The export takes the cameras the tiles show.
    {
        CTNXView view(2);
        view.SetCamera(1, CameraId(Source(), 2, CameraId::typeTrack, 0));
        view.SetCamera(2, CameraId(Source(), 4, CameraId::typeTrack, 0));
        Player().SetView(&view, true);
    }
    ASSERT_NO_FATAL_FAILURE(
        ShowOnTimeline({CameraId(Source(), 2, CameraId::typeTrack, 0), CameraId(Source(), 4, CameraId::typeTrack, 0)},
                       At(kSeconds - 2)));
    ASSERT_NO_FATAL_FAILURE(SelectRange());
    const QString name = u"later"_s;
    const Road road = Export(EXPORT_FORMAT_NATIVE, name);
    ASSERT_TRUE(road.okEnabled);
    ASSERT_TRUE(WaitForTheJob());
    ASSERT_EQ(jobs.finals, std::vector<int>{3});

    // The job's files are numbered by their place in the job; each holds its camera's track under
    // the camera's number.
    ASSERT_TRUE(guitest::WaitFor([&] { return Files(u"*.lck"_s).isEmpty(); }, std::chrono::seconds(10)))
        << Files(u"*.lck"_s).join(u' ').toStdString();
    std::map<int, int> cameraOf;
    std::set<int> exported;
    for (int file : {1, 2}) {
        const QString copy = CameraFile(name, file, EXPORT_FORMAT_NATIVE);
        Reader reader;
        ASSERT_TRUE(reader.Open(copy)) << "among " << Files().join(u' ').toStdString();
        for (int c : {1, 2, 3, 4})
            if (!reader.Samples(static_cast<ULONG>(c)).empty()) {
                EXPECT_EQ(cameraOf[file], 0) << copy.toStdString() << " holds more than one camera";
                cameraOf[file] = c;
            }
        reader.reader->Close();
        exported.insert(cameraOf[file]);
    }
    ASSERT_EQ(exported, (std::set<int>{2, 4}));
    for (const auto& [file, camera] : cameraOf) {
        const QString copy = CameraFile(name, file, EXPORT_FORMAT_NATIVE);
        app->Frame().GetMainWindow().OpenFile(copy);
        const CameraId track(copy, static_cast<ULONG>(camera), CameraId::typeTrack, 0);
        ASSERT_TRUE(guitest::WaitFor([&] { return Player().GetCamID(1) == track; }, std::chrono::seconds(60)))
            << copy.toStdString() << ": tile 1 shows track " << Player().GetCamID(1).GetTrackNumber() << " of "
            << Player().GetCamID(1).DeviceText().toStdString();
        const QImage shown = TileAt(shownAt);
        ASSERT_FALSE(shown.isNull()) << "camera " << camera << " of the export at 8 s";
        EXPECT_LE(MaxDifference(shown, sources[camera]), kTolerance) << "camera " << camera;
    }
}

// Files that cannot grow (the process's file-size limit stands for a full target): the job ends
// as a writing error, and the user is told.
TEST_F(ExportInTheProgram, AFileThatCannotGrowEndsTheJobAsAWritingError)
{
    ASSERT_NO_FATAL_FAILURE(Start(Source()));
    ASSERT_NO_FATAL_FAILURE(SelectRange());
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    BoxAnswers boxes(u"OK"_s);
    const Road road = Export(EXPORT_FORMAT_MP4, u"full"_s);
    const bool ended = WaitForTheJob();
    guitest::WaitFor([&] { return !boxes.texts.isEmpty(); }, std::chrono::seconds(10));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(road.okEnabled);
    ASSERT_TRUE(ended);
    EXPECT_EQ(jobs.finals, std::vector<int>{6}) << "a writing error";
    EXPECT_EQ(boxes.texts,
              QStringList{u"The export %1 stopped: its files could not be written."_s.arg(out.filePath(u"full"_s))});
    EXPECT_TRUE(Files(u"*.lck"_s).isEmpty());
}

// A running export stopped by the user: the question whether to remove the incomplete export's
// files, Yes removing every file of the job, No keeping them; no lock file stays either way.
struct StopCase {
    int format;
    const char* answer;
};

class StoppedExport : public ExportInTheProgram, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedExport, AsksWhetherToRemoveTheFilesAndDoesAsAnswered)
{
    const auto [format, answer] = GetParam();
    const bool remove = QString::fromUtf8(answer) == u"Yes"_s;
    ASSERT_NO_FATAL_FAILURE(Start(Source()));
    ASSERT_NO_FATAL_FAILURE(SelectRange());
    // The stop comes while the job runs, once it has started, as the user's does: from outside
    // the writer's own report.
    // It comes once the job has written a media file, so that "No" has something to keep.
    bool stopped = false;
    const QString name = u"stopped"_s;
    QTimer poll;
    poll.setInterval(10);
    jobs.onStarted = [&](ISDKMediaFileWriter* writer) {
        writer->AddRef();
        QObject::connect(&poll, &QTimer::timeout, [&, writer] {
            const bool ended = IsFinalWriterStatus(writer->GetStatus());
            const QString media = name + (format == EXPORT_FORMAT_MP4 ? u"_%T*.mp4"_s : u"_%T*.qzd"_s);
            if (!ended && Files(media).isEmpty())
                return;
            poll.stop();
            if (!ended) {
                stopped = true;
                writer->Stop(0);
            }
            writer->Release();
        });
        poll.start();
    };
    BoxAnswers boxes(QString::fromUtf8(answer));
    const Road road = Export(format, name, QString::fromUtf8(answer));
    ASSERT_TRUE(road.dialogShown);
    ASSERT_TRUE(road.okEnabled);
    ASSERT_TRUE(WaitForTheJob()) << Files().join(u' ').toStdString();
    if (!stopped)
        GTEST_SKIP() << "the export ended before the stop came";
    EXPECT_EQ(jobs.finals, std::vector<int>{2}) << "stopped";
    ASSERT_TRUE(guitest::WaitFor([&] { return !boxes.texts.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(boxes.texts, QStringList{u"Do you want to remove the files of this incomplete export?"_s});
    guitest::Drain();
    EXPECT_TRUE(Files(u"*.lck"_s).isEmpty()) << Files(u"*.lck"_s).join(u' ').toStdString();
    const QStringList left = Files(name + u"_%T*"_s);
    if (remove) {
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    } else {
        EXPECT_FALSE(left.isEmpty());
        for (const QString& file : left)
            EXPECT_TRUE(file.startsWith(name + u"_%T"_s)) << file.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, StoppedExport,
                         ::testing::Values(StopCase{EXPORT_FORMAT_MP4, "Yes"}, StopCase{EXPORT_FORMAT_MP4, "No"},
                                           StopCase{EXPORT_FORMAT_NATIVE, "Yes"}, StopCase{EXPORT_FORMAT_NATIVE, "No"}),
                         [](const auto& param) {
                             return std::string(param.param.format == EXPORT_FORMAT_MP4 ? "Mp4" : "Native") +
                                    param.param.answer;
                         });

} // namespace
