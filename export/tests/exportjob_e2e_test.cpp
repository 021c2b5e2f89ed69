// Export jobs as the export dialog hands them to the recorder, written by the real track writers
// from a generated four-track archive opened as the viewer opens it: two cameras with a dotted
// name in each format, the span's video packets compared with ffmpeg's over the same span of the
// same pictures, the native re-export opened and authenticated, the export log naming every
// file; and nothing lost: a full volume, a cancelled and a killed export leave earlier files as
// they were, what is being written is marked by its lock and never listed (a killed export's
// lock stays), and no name that something already has is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "export/clienttrackwriter.h"
#include "export/exportlock.h"
#include "export/folderscan.h"
#include "export/playercopy.h"
#include "export/recorder.h"
#include "export/recorderenv.h"
#include "mediadb/devicemediadb.h"
#include "mediadb/mediadatabase.h"
#include "platform/base/bstr.h"
#include "qztgen.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/mediafilemanager.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/program.h"
#include "testsupport/pump.h"

#include "boxes.h"

namespace fs = std::filesystem;
using namespace Qt::StringLiterals;
using vt::testing::Q;

namespace {

constexpr double kSecond = 1.0 / 86400;
// The generated archive: 25 pictures a second, a key picture every tenth.
constexpr int kFps = 25;
constexpr int kGov = 10;
constexpr int kTracks = 4;
// The span exported, from the first picture: from 0.5 s to 1.5 s.
constexpr double kFrom = 0.5, kTo = 1.5;

struct Files : IFileManager {
    QStringList files;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents*) override {}
    void DetachObserver(IFileManagerEvents*) override {}
};

struct JobLog : ISDKMediaFileWriterEvents {
    std::vector<int> statuses;
    std::vector<std::int64_t> kilobytes;
    std::function<void()> onProgress;
    void OnProgress(ISDKMediaFileWriter*, int, int64_t kb, const COleDateTime&) override
    {
        kilobytes.push_back(kb);
        if (onProgress)
            onProgress();
    }
    void OnStatus(ISDKMediaFileWriter*, int status) override { statuses.push_back(status); }
    bool Ended() const { return !statuses.empty() && IsFinalWriterStatus(statuses.back()); }
};

// A program's standard output, or nothing when it failed.
std::optional<QByteArray> Output(const QString& program, const QStringList& arguments)
{
    vt::testing::ProgramRun run = vt::testing::RunProgram(program, arguments);
    if (run.exitCode != 0)
        return std::nullopt;
    return run.output;
}

// ffmpeg's digest of every video packet of the stream, copied as it is or through a bitstream
// filter.
std::vector<std::string> PacketDigests(const QString& file, int stream = 0, const QStringList& filter = {})
{
    std::vector<std::string> out;
    const auto text = Output(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-v"_s, u"error"_s, u"-i"_s, file, u"-map"_s,
                                                      u"0:v:%1"_s.arg(stream), u"-c"_s, u"copy"_s} +
                                              filter + QStringList{u"-f"_s, u"framemd5"_s, u"-"_s});
    if (!text)
        return out;
    for (const QByteArray& line : text->split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (!line.startsWith('#') && fields.size() >= 6)
            out.push_back(fields[5].trimmed().toStdString());
    }
    return out;
}

// "codec,type" of every stream as ffprobe reads the file; empty when it cannot.
QStringList Probe(const QString& file)
{
    const auto text = Output(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name,codec_type"_s,
                                            u"-of"_s, u"csv=p=0"_s, file});
    return text ? QString::fromUtf8(*text).trimmed().split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

std::string Bytes(const fs::path& p)
{
    return vt::testing::ReadAll(p);
}

// The export log's lines, as text.
QStringList LogLines(const fs::path& log)
{
    const std::string bytes = Bytes(log);
    if (bytes.size() < 2)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2)
        .split(u"\r\n"_s, Qt::SkipEmptyParts);
}

QString LoggedFile(const QString& line)
{
    const qsizetype at = line.indexOf(u" Filename: "_s);
    const qsizetype user = line.lastIndexOf(u" User: "_s);
    return at < 0 || user < at ? QString() : line.mid(at + 11, user - at - 11);
}

// What the export-folder watcher lists of the folder.
std::set<QString> Listed(const fs::path& folder)
{
    bool complete = true;
    return exportwatch::ScanFolders(1, {Q(folder)}, complete);
}

class ExportJob : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o;
        o.output = Source().toStdString();
        o.mp4 = Archives().Path(u"Site.mp4"_s).toStdString();
        o.tracks = kTracks;
        o.duration = 3;
        o.width = 160;
        o.height = 120;
        o.fps = kFps;
        o.gop = kGov;
        o.baseFlags = 0x1;
        Archives().Generate(o);
        // ffmpeg runs before the plug-in's threads start.
        for (int t = 0; t < kTracks; ++t) {
            s_reference[t] = PacketDigests(Archives().Path(u"Site.mp4"_s), t);
            // ASF keeps H.264 as the recorder's units come, with start codes.
            s_annexB[t] = PacketDigests(Archives().Path(u"Site.mp4"_s), t, kToAnnexB);
        }
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static QString Source() { return Archives().Path(u"Site_%T1.qzt"_s); }

    void SetUp() override
    {
        guitest::EnsureApplication();
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(Archives().Made());
        for (int t = 0; t < kTracks; ++t)
            ASSERT_GE(s_reference[t].size(), std::size_t(3 * kFps)) << "ffmpeg reads the source's track " << t;
        ASSERT_NE(s_reference[0], s_reference[1]) << "the tracks hold pictures of their own";
        // The program's databases, as the viewer's services make them.
        manager = std::make_unique<CMediaFileManager>(&files, nullptr, mediadb::CreateFileMediaDatabase);
        files.files = {Source()};
        manager->SetFileFilter(u"Site"_s);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = manager->GetMediaDatabase(Source());
                return db && db->AreTracksKnown() && db->GetTrackCount() == kTracks;
            },
            std::chrono::seconds(60)));
        database = manager->GetMediaDatabase(Source());
        ASSERT_TRUE(dynamic_cast<mediadb::ISDKMediaDatabase*>(database)) << "the writers' view of it";
        ASSERT_EQ(GetFacade()->GetCameraMediaDatabase(Track(1)), database);
        ASSERT_EQ(GetRecorderEnvironment().DeviceKind(Track(1)), std::optional<int>(7));
        first = database->GetTrackStart(1);
        ASSERT_GT(first, 0);
        out = vt::testing::FreshFolder();
        recorder = std::make_unique<CRecorder>();
        recorder->ExportLog().SetFolder(Q(out / "log"));
        fs::create_directories(out / "log");
    }
    void TearDown() override
    {
        recorder.reset();
        manager.reset();
        DeleteDeviceConnector();
    }

    CameraId Track(int t) const { return CameraId(Source(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }
    std::vector<CameraPair> Cameras(std::initializer_list<int> tracks) const
    {
        std::vector<CameraPair> cameras;
        for (int t : tracks)
            cameras.push_back({Track(t), CameraId()});
        return cameras;
    }

    // Hands the job to the recorder as the dialog does and starts it; the caller's reference.
    ISDKMediaFileWriter* Add(const std::vector<CameraPair>& cameras, int format, const QString& path,
                             double from = kFrom, double to = kTo)
    {
        const DATE start = first + from * kSecond, end = first + to * kSecond;
        ISDKMediaFileWriter* writer = nullptr;
        EXPECT_TRUE(recorder->AddExportJob(cameras, &start, &end, path, format, &writer));
        if (!writer)
            return nullptr;
        writer->AttachObserver(&job);
        writer->Start();
        return writer;
    }
    void Finish(ISDKMediaFileWriter* writer)
    {
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return job.Ended(); }, std::chrono::seconds(120)));
        writer->DetachObserver(&job);
        writer->Release();
        // The recorder lets the job go once its report is out.
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return recorder->JobCount() == 0; }, std::chrono::seconds(30)));
    }
    // The source's packets of the span: from the key picture at or before its start to the last
    // picture before its end.
    static std::vector<std::string> SpanOf(int track, bool annexB = false)
    {
        const int firstPicture = static_cast<int>(kFrom * kFps) / kGov * kGov;
        const int lastPicture = static_cast<int>(std::ceil(kTo * kFps)) - 1;
        const auto& all = annexB ? s_annexB[track - 1] : s_reference[track - 1];
        return {all.begin() + firstPicture, all.begin() + lastPicture + 1};
    }

    static std::vector<std::string> s_reference[kTracks];
    static std::vector<std::string> s_annexB[kTracks];
    inline static const QStringList kToAnnexB{u"-bsf:v"_s, u"h264_mp4toannexb"_s};
    Files files;
    std::unique_ptr<CMediaFileManager> manager;
    ISDKMediaDatabase* database = nullptr;
    DATE first = 0;
    fs::path out;
    std::unique_ptr<CRecorder> recorder;
    JobLog job;
};
std::vector<std::string> ExportJob::s_reference[kTracks];
std::vector<std::string> ExportJob::s_annexB[kTracks];

struct FormatCase {
    const char* label;
    int format;
    const char* media; // the camera's file
    const char* side; // the file beside it
};

class ExportFormats : public ExportJob, public ::testing::WithParamInterface<FormatCase> {};

// The native export of an opened archive's tracks is a new archive, which the viewer opens and
// authenticates; ASF and MPEG-4 files are read by ffprobe and ffmpeg.
TEST_P(ExportFormats, TwoCamerasWithADottedNameGetFilesOfTheirOwnHoldingTheSpan)
{
    const FormatCase c = GetParam();
    const fs::path folder = out / "target";
    ISDKMediaFileWriter* writer = Add(Cameras({1, 2}), c.format, Q(folder) + u"/gate.north"_s);
    ASSERT_TRUE(writer);
    Finish(writer);
    EXPECT_EQ(job.statuses.back(), 3) << "completed";

    const QString names[] = {u"gate.north_%T1"_s, u"gate.north_%T2"_s};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_GT(QFileInfo(Q(folder) + u'/' + name + QLatin1String(c.media)).size(), 0);
        if (*c.side) {
            EXPECT_TRUE(fs::exists(folder / (name + QLatin1String(c.side)).toStdString()));
        }
        EXPECT_FALSE(fs::exists(folder / (name + u".lck"_s).toStdString())) << "finished: no lock";
    }
    EXPECT_FALSE(fs::exists(folder / (u"gate"_s + QLatin1String(c.media)).toStdString())) << "the stem is whole";
    const fs::path one = folder / (names[0] + QLatin1String(c.media)).toStdString();
    const fs::path two = folder / (names[1] + QLatin1String(c.media)).toStdString();
    EXPECT_NE(Bytes(one), Bytes(two)) << "each camera's own pictures";

    // The log names every file written, and each of them exists.
    const QStringList lines = LogLines(out / "log" / "ExportLog.txt");
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(LoggedFile(lines[0]), Q(one));
    EXPECT_EQ(LoggedFile(lines[1]), Q(two));
    EXPECT_TRUE(lines[0].contains(u"Camera: Camera 1 "_s));
    // The job's sizes were those of the files under the names it reports.
    ASSERT_FALSE(job.kilobytes.empty());
    EXPECT_GT(*std::max_element(job.kilobytes.begin(), job.kilobytes.end()), 0);

    if (c.format == EXPORT_FORMAT_NATIVE) {
        // The new archive opens as the viewer opens a set, holds its camera's track and is
        // authentic.
        Files reopened;
        reopened.files = {Q(one)};
        manager.reset();
        CMediaFileManager again(&reopened, nullptr, mediadb::CreateFileMediaDatabase);
        again.SetFileFilter(u"gate.north"_s);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = again.GetMediaDatabase(Q(one));
                return db && db->AreTracksKnown() && db->GetTrackCount() >= 1;
            },
            std::chrono::seconds(60)));
        auto* db = dynamic_cast<mediadb::ISDKMediaDatabase*>(again.GetMediaDatabase(Q(one)));
        ASSERT_TRUE(db);
        struct Heard final : mediadb::ISDKMediaDatabaseEvents {
            std::vector<std::pair<int, int>> progress;
            void OnAuthenticationProgress(::ISDKMediaDatabase*, int percent, int status) override
            {
                progress.push_back({percent, status});
            }
        } heard;
        db->AttachObserver(&heard);
        const DATE from = db->GetTrackStart(1), to = db->GetTrackEnd(1);
        EXPECT_NEAR((from - first) / kSecond, 0.4, 0.05) << "from the key picture before the span";
        db->StartAuthentication(from, to, 0);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] { return !heard.progress.empty() && heard.progress.back().first == 100; }, std::chrono::seconds(120)));
        EXPECT_EQ(db->GetAuthenticationStatus(), mediadb::kAuthOk);
        db->DetachObserver(&heard);
        return;
    }
    for (int t = 1; t <= 2; ++t) {
        const QString file = Q(t == 1 ? one : two);
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(Probe(file), QStringList{u"h264,video"_s});
        // The packets of the span, the first and the last picture included, as ffmpeg copies
        // them out of the source.
        if (c.format == EXPORT_FORMAT_ASF) {
            EXPECT_EQ(PacketDigests(file, 0, kToAnnexB), SpanOf(t, true));
        } else {
            EXPECT_EQ(PacketDigests(file), SpanOf(t));
        }
    }
}

// The export log's end time of a native export is the end of its range, to the second as an MP4
// export of the same range logs it (its last picture's time), never the moment of the export.
TEST_F(ExportJob, ANativeExportLogsTheEndOfItsRangeAsAnMp4ExportDoes)
{
    for (const int format : {EXPORT_FORMAT_NATIVE, EXPORT_FORMAT_MP4}) {
        job = JobLog();
        ISDKMediaFileWriter* writer = Add(Cameras({1}), format, Q(out) + u"/logged%1"_s.arg(format), 0.4, 2.2);
        ASSERT_TRUE(writer);
        Finish(writer);
        ASSERT_EQ(job.statuses.back(), 3);
    }
    const QStringList lines = LogLines(out / "log" / "ExportLog.txt");
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    const auto endOf = [](const QString& line) {
        const qsizetype from = line.indexOf(u" End time: "_s), to = line.indexOf(u" (UTC) Camera: "_s);
        return from < 0 || to < from ? QString() : line.mid(from + 11, to - from - 11);
    };
    EXPECT_FALSE(endOf(lines[0]).isEmpty()) << lines[0].toStdString();
    EXPECT_EQ(endOf(lines[0]), endOf(lines[1])) << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportFormats,
                         ::testing::Values(FormatCase{"Native", EXPORT_FORMAT_NATIVE, ".qzt", ""},
                                           FormatCase{"Asf", EXPORT_FORMAT_ASF, ".asf", ".asx"},
                                           FormatCase{"Mp4", EXPORT_FORMAT_MP4, ".mp4", ".m3u"}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- Nothing lost ------------------------------------------------------------------------------

// Files a user had in the target before the export, byte for byte.
struct Earlier {
    std::map<fs::path, std::string> files;
    void Plant(const fs::path& p, const std::string& bytes)
    {
        vt::testing::WriteAll(p, bytes);
        files[p] = bytes;
    }
    void ExpectUntouched() const
    {
        for (const auto& [p, bytes] : files)
            EXPECT_EQ(Bytes(p), bytes) << p;
    }
};

// The files of the folder an export of the stem made: its media and side files, a native set's
// data files, its locks.
std::vector<fs::path> FilesOf(const fs::path& folder, const std::vector<std::string>& stems)
{
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        for (const std::string& stem : stems) {
            if (name.rfind(stem + ".", 0) == 0 || name.rfind(stem + "-", 0) == 0)
                out.push_back(e.path());
        }
    }
    return out;
}

class NothingLost : public ExportJob, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(NothingLost, AnEarlierFileOfTheNameIsNeitherOverwrittenNorFollowedThroughALink)
{
    const FormatCase c = GetParam();
    const fs::path folder = out / "target";
    fs::create_directories(folder);
    Earlier earlier;
    earlier.Plant(folder / (std::string("Gate_%T1") + c.media), "the user's own file");
    // A link planted under the second camera's name points out of the folder, at nothing.
    const fs::path outside = out / "elsewhere" / "stolen";
    fs::create_directories(outside.parent_path());
    fs::create_symlink(outside, folder / (std::string("Gate_%T2") + c.media));
    ISDKMediaFileWriter* writer = Add(Cameras({1, 2}), c.format, Q(folder) + u"/Gate"_s);
    ASSERT_TRUE(writer);
    Finish(writer);
    EXPECT_EQ(job.statuses.back(), 3);
    earlier.ExpectUntouched();
    EXPECT_FALSE(fs::exists(outside)) << "the link was not followed";
    EXPECT_TRUE(fs::is_symlink(folder / (std::string("Gate_%T2") + c.media)));
    for (const char* name : {"Gate_%T1_(1)", "Gate_%T2_(1)"})
        EXPECT_GT(QFileInfo(Q(folder / (std::string(name) + c.media))).size(), 0) << name;
}

TEST_P(NothingLost, ACancelledExportKeepsEarlierFilesAndNeverListsWhatItWrites)
{
    const FormatCase c = GetParam();
    const fs::path folder = out / "target";
    fs::create_directories(folder);
    Earlier earlier;
    earlier.Plant(folder / (std::string("Site_%T9") + c.media), "another export");
    earlier.Plant(folder / "notes.txt", "the user's");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes: remove" : "No: keep");
        job = JobLog();
        const QString name = yes ? u"/removed"_s : u"/kept"_s;
        const std::string stem = name.mid(1).toStdString();
        // Cancelled as soon as it started, before it could report an end: whatever its writers
        // got to write is what is left. Till then each camera writes under its lock.
        ISDKMediaFileWriter* writer = Add(Cameras({1, 2}), c.format, Q(folder) + name, 0, 3);
        ASSERT_TRUE(writer);
        for (const char* key : {"_%T1", "_%T2"})
            EXPECT_TRUE(fs::exists(folder / (stem + key + ".lck"))) << key;
        const std::set<QString> listed = Listed(folder);
        for (const char* key : {"_%T1", "_%T2"})
            EXPECT_FALSE(listed.contains(Q(folder / (stem + key + c.media)))) << "being written: " << key;
        const QStringList boxes = rectest::AnswerBoxes(yes, [&] { writer->Stop(2); });
        EXPECT_EQ(boxes.size(), 1) << "the question is asked";
        Finish(writer);
        EXPECT_EQ(job.statuses.back(), 2) << "cancelled";
        earlier.ExpectUntouched();
        for (const char* key : {"_%T1", "_%T2"}) {
            EXPECT_FALSE(fs::exists(folder / (stem + key + ".lck"))) << key;
            if (yes) {
                EXPECT_FALSE(fs::exists(folder / (stem + key + c.media))) << key;
            }
        }
    }
}

TEST_P(NothingLost, AFullVolumeEndsTheExportAndLeavesEarlierFilesAsTheyWere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small volume is mounted only as root";
    const FormatCase c = GetParam();
    const fs::path folder = out / "small";
    fs::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m"), 0) << strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{folder};
    Earlier earlier;
    earlier.Plant(folder / (std::string("Gate_%T1") + c.media), std::string(20000, 'e'));
    // Leave some 48 KiB: the first GOVs fit, the span does not.
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            ;
    }
    fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - 48 * 1024);
    ISDKMediaFileWriter* writer = Add(Cameras({1}), c.format, Q(folder) + u"/Gate"_s, 0, 3);
    ASSERT_TRUE(writer);
    Finish(writer);
    EXPECT_EQ(job.statuses.back(), 7) << "no room";
    earlier.ExpectUntouched();
    EXPECT_FALSE(fs::exists(folder / "Gate_%T1_(1).lck")) << "the job has ended";
    // What the failed export began would not read back: nothing of it stays to be listed.
    EXPECT_EQ(FilesOf(folder, {"Gate_%T1_(1)"}), std::vector<fs::path>{});
    EXPECT_FALSE(Listed(folder).contains(Q(folder / (std::string("Gate_%T1_(1)") + c.media))));
}

// The child's half of the killed export: the job runs until the parent kills the process, which
// it does once a first progress report says files are being written.
TEST_F(ExportJob, DISABLED_ChildWritesUntilKilled)
{
    const QByteArray target = qgetenv("VANTREL_EXPORT_CHILD_TARGET");
    const int format = qEnvironmentVariableIntValue("VANTREL_EXPORT_CHILD_FORMAT");
    ASSERT_FALSE(target.isEmpty());
    job.onProgress = [&] {
        vt::testing::WriteAll(fs::path(target.toStdString()) / ".started", "");
        for (;;)
            ::pause(); // the writers' threads go on until the kill
    };
    ISDKMediaFileWriter* writer = Add(Cameras({1, 2}), format, QString::fromLocal8Bit(target) + u"/Gate"_s, 0, 3);
    ASSERT_TRUE(writer);
    vt::testing::PumpUntil([&] { return job.Ended(); }, std::chrono::seconds(120));
    FAIL() << "the export ended before the kill";
}

TEST_P(NothingLost, AnExportKilledMidwayLeavesEarlierFilesAndMarksWhatItLeft)
{
    const FormatCase c = GetParam();
    const fs::path folder = out / "target";
    fs::create_directories(folder);
    Earlier earlier;
    earlier.Plant(folder / (std::string("Gate_%T1") + c.media), "the user's own file");
    const pid_t child = vt::testing::StartProgram(
        QCoreApplication::applicationFilePath(),
        {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=ExportJob.DISABLED_ChildWritesUntilKilled"_s},
        {u"VANTREL_EXPORT_CHILD_TARGET="_s + Q(folder), u"VANTREL_EXPORT_CHILD_FORMAT="_s + QString::number(c.format)});
    ASSERT_GT(child, 0);
    bool ended = false;
    const bool started = vt::testing::PumpUntil(
        [&] { return fs::exists(folder / ".started") || (ended = vt::testing::ProgramEnded(child)); },
        std::chrono::seconds(120));
    ASSERT_TRUE(started);
    ASSERT_FALSE(ended) << "the child ended before it wrote";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return vt::testing::ProgramEnded(child); }, std::chrono::seconds(30)));
    fs::remove(folder / ".started");
    earlier.ExpectUntouched();
    int written = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        written += e.path().extension() == c.media && !earlier.files.contains(e.path());
    EXPECT_GE(written, 1) << "the export had begun its files";

    // Until a scan comes, each file it began lies beside its lock, and the lock's writer is gone.
    const std::vector<std::string> stems{"Gate_%T1_(1)", "Gate_%T2"};
    const std::vector<fs::path> left = FilesOf(folder, stems);
    for (const fs::path& p : left) {
        if (p.extension() != c.media)
            continue;
        const fs::path lock = fs::path(p).replace_extension(".lck");
        EXPECT_TRUE(fs::exists(lock)) << p << " is unfinished";
        EXPECT_TRUE(exportlock::IsAbandoned(Q(lock))) << lock;
    }
    // The next scan takes away what the killed export left, locks and all, and lists the rest.
    const std::set<QString> listed = Listed(folder);
    EXPECT_EQ(FilesOf(folder, stems), std::vector<fs::path>{}) << "left by the killed export";
    const QString own = Q(folder / (std::string("Gate_%T1") + c.media));
    EXPECT_EQ(listed.contains(own), exportwatch::HasListedExtension(1, own)) << "the user's file";
    for (const fs::path& p : left)
        EXPECT_FALSE(listed.contains(Q(p))) << p;
    earlier.ExpectUntouched();
}

// ---- A large export on a volume that fills ------------------------------------------------------

// An archive of some megabytes, written out in chunks of up to 2 MiB: the chunk that does not fit
// leaves more than 1 MB free.
class LargeExport : public ExportJob {
protected:
    static void SetUpTestSuite()
    {
        ExportJob::SetUpTestSuite();
        qztgen::Options o;
        o.output = Large().toStdString();
        o.tracks = 1;
        o.duration = 8;
        o.width = 320;
        o.height = 240;
        o.fps = kFps;
        o.gop = kGov;
        o.distinctGops = 2;
        o.bitrateKbps = 6000;
        o.baseFlags = 0x1;
        Archives().Generate(o);
    }
    static QString Large() { return Archives().Path(u"Large_%T1.qzt"_s); }
};

TEST_F(LargeExport, ANativeExportThatRunsOutOfRoomEndsAsAFullDiskAndTheLogSaysItFailed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small volume is mounted only as root";
    files.files = {Source(), Large()};
    manager->SetFileFilter(u"Large"_s);
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] {
            ISDKMediaDatabase* db = manager->GetMediaDatabase(Large());
            return db && db->AreTracksKnown() && db->GetTrackCount() == 1;
        },
        std::chrono::seconds(60)));
    ISDKMediaDatabase* large = manager->GetMediaDatabase(Large());
    const DATE from = large->GetTrackStart(1), to = large->GetTrackEnd(1);
    std::uintmax_t sourceBytes = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(Large().toStdString()).parent_path()))
        if (e.path().filename().string().rfind("Large_%T1.", 0) == 0)
            sourceBytes += e.file_size();
    ASSERT_GT(sourceBytes, std::uintmax_t(5) << 20) << "the export outgrows the room left";

    const fs::path folder = out / "small";
    fs::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m"), 0) << strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{folder};
    // The player goes beside the export first, as the export dialog copies it.
    QTemporaryDir program;
    const fs::path bin = fs::path(program.path().toStdString()) / "bin";
    fs::create_directories(bin);
    vt::testing::WriteAll(bin / "vantrel", "#!/bin/sh\n");
    PlayerCopyOptions options;
    options.programTree = program.path();
    options.isRemovableRoot = [](const QString&) { return false; };
    options.showError = [](UINT) {};
    ASSERT_EQ(CopyPlayer(Q(folder), options), PlayerCopyResult::Copied);
    ASSERT_TRUE(fs::exists(folder / "Vantrel"));
    // Some 3.5 MiB left: one chunk fits, the next one does not, and well over 1 MB stays free.
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            ;
    }
    fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - (std::uintmax_t(7) << 19));

    const CameraId camera(Large(), 1, CameraId::typeTrack, 0);
    ISDKMediaFileWriter* writer = nullptr;
    ASSERT_TRUE(recorder->AddExportJob({{camera, CameraId()}}, &from, &to, Q(folder) + u"/Big"_s, EXPORT_FORMAT_NATIVE,
                                       &writer));
    writer->AttachObserver(&job);
    writer->Start();
    Finish(writer);
    EXPECT_EQ(job.statuses.back(), 7) << "a full disk, however much the failed chunk left";
    EXPECT_GT(fs::space(folder).available, std::uintmax_t(1) << 20) << "the case this test is about";
    EXPECT_EQ(FilesOf(folder, {"Big_%T1"}), std::vector<fs::path>{}) << "the set that could not be written is gone";
    EXPECT_FALSE(fs::exists(folder / "Vantrel")) << "nor is the player copied for it kept";
    const QStringList lines = LogLines(out / "log" / "ExportLog.txt");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(u" Status: failed"_s)) << lines[0].toStdString();
}

// ---- The tracks' aspect ------------------------------------------------------------------------

// A 16:9 and a 4:3 archive (their tracks' source URLs tell the aspect, as an export's do).
class AspectKept : public ExportJob, public ::testing::WithParamInterface<FormatCase> {
protected:
    static void SetUpTestSuite()
    {
        ExportJob::SetUpTestSuite();
        for (const int aspect : {16, 12}) {
            qztgen::Options o;
            o.output = Aspect(aspect).toStdString();
            o.tracks = 1;
            o.duration = 2;
            o.width = aspect == 16 ? 192 : 160;
            o.height = aspect == 16 ? 108 : 120;
            o.fps = kFps;
            o.gop = kGov;
            o.baseFlags = 0x1;
            o.urlQuery = "?aspect=" + std::to_string(aspect);
            Archives().Generate(o);
        }
        if (s_registered == S_OK)
            s_mp4 = vt::testing::RegisterServer(QStringLiteral(MP4PROXY_LIBRARY));
    }
    static QString Aspect(int aspect) { return Archives().Path(u"Aspect%1_%T1.qzt"_s.arg(aspect)); }
    inline static HRESULT s_mp4 = E_FAIL;
};

TEST_P(AspectKept, ASixteenByNineAndAFourByThreeTrackKeepTheirAspectThroughAnExportAndAReopening)
{
    const FormatCase c = GetParam();
    ASSERT_EQ(s_mp4, S_OK);
    for (const int aspect : {16, 12}) {
        SCOPED_TRACE(aspect);
        job = JobLog();
        const QString source = Aspect(aspect);
        // One media-file manager at a time: the one that reopens the export comes after it.
        if (!manager)
            manager = std::make_unique<CMediaFileManager>(&files, nullptr, mediadb::CreateFileMediaDatabase);
        files.files = {Source(), source};
        manager->SetFileFilter(u"Aspect%1"_s.arg(aspect));
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = manager->GetMediaDatabase(source);
                return db && db->AreTracksKnown() && db->GetTrackCount() == 1;
            },
            std::chrono::seconds(60)));
        ASSERT_EQ(manager->GetTrackAspect(source, 1), aspect) << "the source tells its aspect";
        ISDKMediaDatabase* db = manager->GetMediaDatabase(source);
        const DATE from = db->GetTrackStart(1), to = db->GetTrackEnd(1);
        const CameraId camera(source, 1, CameraId::typeTrack, 0);
        const QString stem = u"kept%1"_s.arg(aspect);
        ISDKMediaFileWriter* writer = nullptr;
        ASSERT_TRUE(
            recorder->AddExportJob({{camera, CameraId()}}, &from, &to, Q(out) + u'/' + stem, c.format, &writer));
        writer->AttachObserver(&job);
        writer->Start();
        Finish(writer);
        ASSERT_EQ(job.statuses.back(), 3);
        const QString exported = Q(out) + u'/' + stem + u"_%T1"_s + QLatin1String(c.media);
        ASSERT_TRUE(QFileInfo::exists(exported));

        manager.reset();
        Files reopened;
        reopened.files = {exported};
        CMediaFileManager again(&reopened, nullptr, mediadb::CreateFileMediaDatabase);
        again.SetFileFilter(stem);
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db2 = again.GetMediaDatabase(exported);
                return db2 && db2->AreTracksKnown() && db2->GetTrackCount() == 1;
            },
            std::chrono::seconds(60)))
            << "the export opens again";
        EXPECT_EQ(again.GetTrackAspect(exported, 1), aspect);
    }
}

// An MP4 export from a key picture on a whole second: the file's creation time is that second and
// its first picture at 0 in the file, and opened again each picture is at its time in the source.
// (The source's times pass through DATE values, which put the picture at 2 s a few ticks early.)
TEST_F(AspectKept, AnMp4ExportKeepsThePicturesTimesThroughAReopening)
{
    ASSERT_EQ(s_mp4, S_OK);
    const DATE from = first + 2 * kSecond, to = first + 3 * kSecond;
    ISDKMediaFileWriter* writer = nullptr;
    ASSERT_TRUE(recorder->AddExportJob(Cameras({1}), &from, &to, Q(out) + u"/second"_s, EXPORT_FORMAT_MP4, &writer));
    writer->AttachObserver(&job);
    writer->Start();
    Finish(writer);
    ASSERT_EQ(job.statuses.back(), 3);
    const QString exported = Q(out) + u"/second_%T1.mp4"_s;
    manager.reset();
    const auto probed =
        Output(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=start_time:format_tags=creation_time"_s,
                              u"-of"_s, u"default=noprint_wrappers=1"_s, exported});
    ASSERT_TRUE(probed);
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime expected = epoch.addMSecs(std::llround((first + 2 * kSecond) * 86400000.0));
    EXPECT_TRUE(probed->contains(("creation_time=" + expected.toString(Qt::ISODate).chopped(1)).toUtf8()))
        << probed->toStdString() << " against " << expected.toString(Qt::ISODate).toStdString();
    EXPECT_TRUE(probed->contains("start_time=0.000000")) << probed->toStdString();

    Files reopened;
    reopened.files = {exported};
    CMediaFileManager again(&reopened, nullptr, mediadb::CreateFileMediaDatabase);
    again.SetFileFilter(u"second"_s);
    ASSERT_TRUE(vt::testing::PumpUntil(
        [&] {
            ISDKMediaDatabase* db = again.GetMediaDatabase(exported);
            return db && db->AreTracksKnown() && db->GetTrackCount() == 1;
        },
        std::chrono::seconds(60)));
    ISDKMediaDatabase* db = again.GetMediaDatabase(exported);
    // The first and the last picture, within a frame of where the source has them.
    EXPECT_NEAR((db->GetTrackStart(1) - first) / kSecond, 2.0, 1.0 / kFps);
    EXPECT_NEAR((db->GetTrackEnd(1) - first) / kSecond, 3.0, 1.0 / kFps);
}

INSTANTIATE_TEST_SUITE_P(Formats, AspectKept,
                         ::testing::Values(FormatCase{"Asf", EXPORT_FORMAT_ASF, ".asf", ".asx"},
                                           FormatCase{"Mp4", EXPORT_FORMAT_MP4, ".mp4", ".m3u"}),
                         [](const auto& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(Formats, NothingLost,
                         ::testing::Values(FormatCase{"Native", EXPORT_FORMAT_NATIVE, ".qzt", ""},
                                           FormatCase{"Asf", EXPORT_FORMAT_ASF, ".asf", ".asx"},
                                           FormatCase{"Mp4", EXPORT_FORMAT_MP4, ".mp4", ".m3u"}),
                         [](const auto& p) { return std::string(p.param.label); });

} // namespace
