#include "writer_support.h"

#include "mp4/mp4file.h"

#include <QDateTime>
#include <QTextStream>

#include <cmath>
#include <csignal>

#include <map>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace WriterTest;

namespace {

constexpr double kDay = 86400.0;

// A clip of the media fixture connected through the .mp4 device proxy, its track's streams taken
// out of their session as the client-side track writer takes them.
struct Source {
    Device device;
    CComPtr<TNX::IPlaybackController> controller;
    CComPtr<TNX::IDataStream> video;
    CComPtr<TNX::IDataStream> audio;
    DATE start = 0;

    void Open(const QString& path)
    {
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        ASSERT_EQ(device.Connect(path), S_OK);
        auto tracks = device.Tracks();
        ASSERT_FALSE(tracks.empty());
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
                  S_OK);
        CComPtr<TNX::IMediaSession> session;
        ASSERT_EQ(tracks[0]->GetMediaSession(controller, &session.p), S_OK);
        session->GetVideoStream(&video.p);
        session->GetAudioStream(&audio.p);
        ASSERT_TRUE(video);
        CComPtr<TNX::IMediaSessions> sessions;
        controller->get_MediaSessions(&sessions.p);
        sessions->Remove(session);
        start = StartOf(tracks[0]);
    }

    // The first track of an archive, its session asked of the database as the viewer asks.
    void OpenArchive(const QString& catalogue)
    {
        ASSERT_TRUE(QFile::exists(catalogue)) << catalogue.toStdString();
        ASSERT_EQ(device.ConnectArchive(catalogue), S_OK);
        auto tracks = device.Tracks();
        ASSERT_FALSE(tracks.empty());
        LONG id = 0;
        ASSERT_EQ(tracks[0]->get_TrackID(&id), S_OK);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&controller.p)),
                  S_OK);
        CComPtr<TNX::IMediaSession> session;
        ASSERT_EQ(device.database->GetMediaSession(id, controller, &session.p), S_OK);
        session->GetVideoStream(&video.p);
        session->GetAudioStream(&audio.p);
        ASSERT_TRUE(video);
        CComPtr<TNX::IMediaSessions> sessions;
        controller->get_MediaSessions(&sessions.p);
        sessions->Remove(session);
        start = StartOf(tracks[0]);
    }
};

// The pictures of a written file as the SDK plays it back, in presentation order.
std::vector<TNX::HeadlessConsumer::Shown> PlayedBack(const QString& path)
{
    Device device;
    Player player;
    EXPECT_EQ(device.Connect(path), S_OK) << path.toStdString();
    auto tracks = device.Tracks();
    if (tracks.empty())
        return {};
    EXPECT_EQ(player.Open(tracks[0]), S_OK);
    player.engine->SetUnpaced(true);
    player.Seek(StartOf(tracks[0]));
    player.controller->Play(100);
    // Every picture is out once the engine has nothing left to do.
    std::size_t before = 0;
    for (int i = 0; i < 200; ++i) {
        player.consumer.WaitForFrames(before + 1, 200);
        EXPECT_TRUE(player.Idle());
        const std::size_t now = player.consumer.FrameCount();
        if (now == before && now > 0)
            break;
        before = now;
    }
    return player.consumer.Frames();
}

std::vector<std::string> Digests(const std::vector<TNX::HeadlessConsumer::Shown>& frames)
{
    std::vector<std::string> out;
    for (const auto& f : frames)
        out.push_back(f.md5);
    return out;
}

// Where the exports go: a temporary folder, or the folder the ffprobe step names (it keeps them,
// with a list of what each should hold).
class Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QByteArray keep = qgetenv("TARNIX_WRITER_KEEP");
        if (keep.isEmpty()) {
            s_temp = new QTemporaryDir;
            s_dir = s_temp->path();
        } else {
            s_dir = QString::fromLocal8Bit(keep);
            QDir().mkpath(s_dir);
        }
    }
    static void TearDownTestSuite()
    {
        delete s_temp;
        s_temp = nullptr;
    }
    static QString Out(const QString& name) { return s_dir + QLatin1Char('/') + name; }
    // A line for the ffprobe step: FILE SOURCE FIRST COUNT CODECS GOV-SECONDS.
    static void Expect(const QString& file, const QString& source, std::size_t first, std::size_t count,
                       const QStringList& codecs, double gov)
    {
        QFile list(Out(QStringLiteral("expected.txt")));
        ASSERT_TRUE(list.open(QIODevice::Append | QIODevice::Text));
        QTextStream(&list) << QFileInfo(file).fileName() << ' ' << source << ' ' << first << ' ' << count << ' '
                           << codecs.join(QLatin1Char(',')) << ' ' << gov << '\n';
    }
    static QString s_dir;
    static QTemporaryDir* s_temp;
};
QString Exports::s_dir;
QTemporaryDir* Exports::s_temp = nullptr;

struct Case {
    const char* clip;
    LONG format;
    // Of the file written, video first; MPEG audio of any layer reads back from an .mp4 as "mp3".
    std::vector<std::string> codecs;
    LONG errors; // a stream the container cannot hold is left out and counted
};

class RangeExports : public Exports, public ::testing::WithParamInterface<Case> {};

TEST_P(RangeExports, HoldTheSourcePicturesOfTheRangeFromTheKeyPictureBeforeIt)
{
    const Case c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath(c.clip)));
    QString error;
    const auto reference = FrameMd5Of(MediaPath(c.clip), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const auto frames = SourceFrames(MediaPath(c.clip));
    ASSERT_EQ(frames.size(), reference.size());

    // A second from half a second in: the file begins with the key picture at or before it
    // and holds every picture before its end.
    const double from = 0.5, to = 1.5;
    std::size_t first = 0, lastBefore = 0;
    double gov = 0, lastKey = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].key && frames[i].time <= from + 1e-6)
            first = i;
        if (frames[i].time < to - 1e-6)
            lastBefore = i;
        if (frames[i].key && i > 0) {
            gov = std::max(gov, frames[i].time - lastKey);
            lastKey = frames[i].time;
        }
    }
    gov = std::max(gov, 0.04);

    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.writer->put_FileFormat(c.format), S_OK);
    ASSERT_EQ(w.Range(source.start + from / kDay, source.start + to / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    if (source.audio) {
        ASSERT_EQ(w.Add(source.audio, TNX::mteAudio), S_OK);
    }
    const QString ext = c.format == TNX::mffASF ? QStringLiteral(".asf") : QStringLiteral(".mp4");
    const QString file =
        Out(QString::fromLatin1(c.clip).replace(QLatin1Char('.'), QLatin1Char('-')) + QStringLiteral("_%T1") + ext);
    ASSERT_EQ(w.Start(file), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseEndTimeReached});
    EXPECT_EQ(w.sink->files, QStringList{file});
    // Every event on this thread, which created the writer.
    for (DWORD t : w.sink->threads)
        EXPECT_EQ(t, GetCurrentThreadId());

    // The last progress: the range's length, all of it done, the file's size and the time of the
    // last picture written.
    ASSERT_FALSE(w.sink->progress.empty());
    const auto last = w.sink->progress.back();
    EXPECT_EQ(last.total, 1);
    EXPECT_EQ(last.elapsed, 1);
    EXPECT_EQ(last.kilobytes, QFileInfo(file).size() / 1024);
    EXPECT_EQ(last.errors, c.errors);

    const Probe probe = ProbeFile(file);
    ASSERT_TRUE(probe.opened) << file.toStdString();
    EXPECT_EQ(probe.codecs, c.codecs);

    // The pictures decoded are the source's from the key picture on, in one run, up to the
    // range's end and at most a GOV's reordering beyond it.
    const auto decoded = DecodedDigests(file);
    ASSERT_FALSE(decoded.empty());
    const std::size_t count = decoded.size();
    ASSERT_LE(first + count, reference.size());
    std::vector<std::string> expected;
    for (std::size_t i = first; i < first + count; ++i)
        expected.push_back(reference[i].md5);
    EXPECT_EQ(decoded, expected);
    EXPECT_GE(first + count - 1, lastBefore);
    EXPECT_LE(frames[first + count - 1].time - frames[lastBefore].time, gov);
    EXPECT_EQ(probe.videoPackets, static_cast<int>(count));
    // An .mp4 export opens in the program again, as the SDK's device for .mp4 files plays it,
    // and shows each picture at the time the source shows it (the file's first picture lies
    // some way after its whole-second creation time).
    if (c.format != TNX::mffASF) {
        const auto played = PlayedBack(file);
        EXPECT_EQ(Digests(played), expected);
        ASSERT_EQ(played.size(), count);
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_NEAR((played[k].time - source.start) * kDay, frames[first + k].time, 0.002) << "picture " << k;
    }

    // The recording's own times: the file's creation time plus a picture's time in the file is
    // the time the source gives that picture. (libavformat reads no creation time of an .asf.)
    const QDateTime created = QDateTime::fromString(QString::fromStdString(probe.creationTime), Qt::ISODateWithMs);
    ASSERT_TRUE(created.isValid() || c.format == TNX::mffASF) << probe.creationTime;
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const double sourceFirst = source.start * kDay + frames[first].time;
    const double fileFirst = epoch.msecsTo(created) / 1000.0 + probe.firstVideoTime;
    if (c.format != TNX::mffASF) {
        EXPECT_NEAR(fileFirst, sourceFirst, 0.002);
    }

    // The side file names the file.
    QString side = file;
    side.chop(4);
    side += c.format == TNX::mffASF ? QStringLiteral(".asx") : QStringLiteral(".m3u");
    QFile list(side);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << side.toStdString();
    EXPECT_TRUE(list.readAll().contains(QFileInfo(file).fileName().toUtf8()));

    QStringList codecs;
    for (const auto& name : c.codecs)
        codecs << QString::fromStdString(name);
    Expect(file, QString::fromLatin1(c.clip), first, count, codecs, gov);
}

INSTANTIATE_TEST_SUITE_P(Clips, RangeExports,
                         ::testing::Values(Case{"h264.mp4", TNX::mffMP4, {"h264", "mp3"}, 0},
                                           Case{"h264.mp4", TNX::mffASF, {"h264", "mp2"}, 0},
                                           Case{"mpeg4.mp4", TNX::mffMP4, {"mpeg4", "mp3"}, 0},
                                           Case{"mpeg4.mp4", TNX::mffASF, {"mpeg4", "mp2"}, 0},
                                           Case{"mjpeg.mov", TNX::mffMP4, {"mjpeg"}, 1},
                                           Case{"mjpeg.mov", TNX::mffASF, {"mjpeg", "pcm_mulaw"}, 0},
                                           Case{"mulaw.mov", TNX::mffMP4, {"h264"}, 1},
                                           Case{"mulaw.mov", TNX::mffASF, {"h264", "pcm_mulaw"}, 0}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.clip;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name + (param.param.format == TNX::mffASF ? "_asf" : "_mp4");
                         });

// An archive read through its replay stream holds back ten seconds ahead of the time it was moved
// to, answering "nothing ready yet" on a text record there: an export of a longer range goes on
// past it and holds every picture. The media fixture's textclip set has a text record before
// every second GOV over sixteen seconds.
class ArchiveExports : public Exports, public ::testing::WithParamInterface<LONG> {};

TEST_P(ArchiveExports, HoldEveryPicturePastTheTextRecords)
{
    const LONG format = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.OpenArchive(MediaPath("textclip.qzt")));
    QString error;
    std::vector<std::string> reference;
    for (const auto& l : FrameMd5Of(MediaPath("textclip.mp4"), &error))
        reference.push_back(l.md5);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(reference.size(), 16u * 8u);

    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.writer->put_FileFormat(format), S_OK);
    ASSERT_EQ(w.Range(source.start, source.start + 16.0 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    const QString file =
        Out(QStringLiteral("textclip_%T1") + (format == TNX::mffASF ? QStringLiteral(".asf") : QStringLiteral(".mp4")));
    ASSERT_EQ(w.Start(file), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseEndTimeReached});
    ASSERT_EQ(w.sink->files, QStringList{file});
    const auto decoded = DecodedDigests(file);
    EXPECT_EQ(decoded.size(), reference.size()) << "pictures decoded of the export";
    EXPECT_EQ(decoded, reference);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveExports, ::testing::Values(TNX::mffMP4, TNX::mffASF),
                         [](const ::testing::TestParamInfo<LONG>& param) {
                             return std::string(param.param == TNX::mffASF ? "asf" : "mp4");
                         });

// An .mp4 export reads back named by its camera, as the archive it came from named it: exports
// of several cameras side by side are told apart by their tracks' names, not all "Track 1".
TEST_F(Exports, AnMp4ExportKeepsItsCamerasName)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"Camera 42", "Camera 42"}, {"Kamera \u00fcber Tor 7", "Kamera \u00fcber Tor 7"}, {"", "Track 1"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        ASSERT_EQ(w.Create(), S_OK);
        ASSERT_EQ(w.writer->put_FileFormat(TNX::mffMP4), S_OK);
        ASSERT_EQ(w.Range(source.start, source.start + 1.0 / kDay), S_OK);
        ASSERT_EQ(w.Add(source.video, TNX::mteVideo, QString::fromUtf8(c.name)), S_OK);
        const QString file = Out(QStringLiteral("named_%T%1.mp4").arg(++n));
        ASSERT_EQ(w.Start(file), S_OK);
        ASSERT_TRUE(w.WaitStopped());
        TNX::Mp4::File written;
        QString error;
        ASSERT_TRUE(written.Open(file, &error)) << error.toStdString();
        ASSERT_EQ(written.Tracks().size(), 1u);
        EXPECT_EQ(written.Tracks()[0].name, QString::fromUtf8(c.expected));
    }
}

// The whole clip under a size limit: each file begins with a key picture and stays under the
// limit, and the files together hold every picture once.
TEST_F(Exports, ASizeLimitBeginsANewFileAndThePartsHoldTheWholeRecording)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    QString error;
    const auto reference = FrameMd5Of(MediaPath("h264.mp4"), &error);
    ASSERT_TRUE(error.isEmpty());
    const qint64 whole = QFileInfo(MediaPath("h264.mp4")).size();
    const LONG limitKb = static_cast<LONG>(whole / 1024 / 3 + 16);

    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.writer->put_FileFormat(TNX::mffMP4), S_OK);
    ASSERT_EQ(w.writer->put_FileSizeLimitKB(limitKb), S_OK);
    ASSERT_EQ(w.Range(source.start, source.start + 10 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    const QString file = Out(QStringLiteral("split_%T1.mp4"));
    ASSERT_EQ(w.Start(file), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseEndTimeReached});
    ASSERT_GE(w.sink->files.size(), 2);
    EXPECT_EQ(w.sink->files.front(), file);
    std::vector<std::string> all;
    qint64 bytes = 0;
    for (const QString& part : w.sink->files) {
        EXPECT_LE(QFileInfo(part).size(), qint64{limitKb} * 1024) << part.toStdString();
        bytes += QFileInfo(part).size();
        const auto shown = Digests(PlayedBack(part));
        EXPECT_FALSE(shown.empty()) << part.toStdString();
        all.insert(all.end(), shown.begin(), shown.end());
    }
    std::vector<std::string> expected;
    for (const auto& l : reference)
        expected.push_back(l.md5);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(w.sink->progress.back().kilobytes, bytes / 1024);
    // The playlist lists the parts in order.
    QFile list(Out(QStringLiteral("split_%T1.m3u")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QStringList named;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            named << Out(QString::fromUtf8(line));
    EXPECT_EQ(named, w.sink->files);
}

TEST_F(Exports, TheLastFileAllowedFullEndsTheRecordingWithTheSizeLimitReason)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    const LONG limitKb = static_cast<LONG>(QFileInfo(MediaPath("h264.mp4")).size() / 1024 / 3 + 16);
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.writer->put_FileSizeLimitKB(limitKb), S_OK);
    ASSERT_EQ(w.writer->put_MaximumNumberOfFiles(1), S_OK);
    ASSERT_EQ(w.Range(source.start, source.start + 10 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    const QString file = Out(QStringLiteral("full_%T1.mp4"));
    ASSERT_EQ(w.Start(file), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseSizeLimitReached});
    EXPECT_EQ(w.sink->files, QStringList{file});
    // What was written before the limit plays.
    EXPECT_FALSE(PlayedBack(file).empty());
}

// The disk fills after a few kilobytes: the process may write no larger file (the writer never
// follows a link, so /dev/full cannot stand in).
TEST_F(Exports, AFullDiskEndsWithTheWritingErrorReason)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    const QString file = Out(QStringLiteral("disk_%T1.mp4"));
    QFile::remove(file);
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.Range(source.start, source.start + 10 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const HRESULT started = w.Start(file);
    const bool stopped = started == S_OK && w.WaitStopped();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(started, S_OK);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseWritingError});
    EXPECT_LE(QFileInfo(file).size(), 8192);
    QFile::remove(file);
}

// Nothing that has the name is written: not a file, not a link (dangling or not), not what a
// link points at. The side file is never put over one of another's either.
// A small volume fills during the recording: the file could take no trailer and would not read
// back (an MP4 without its index, an ASF cut short), so neither it nor a list naming it stays.
TEST_F(Exports, AVolumeThatFillsLeavesNoFileThatDoesNotReadBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small volume is mounted only as root";
    constexpr qint64 kVolume = 32 * 1024;
    ASSERT_GT(QFileInfo(MediaPath("h264.mp4")).size(), 2 * kVolume) << "the clip outgrows the volume";
    for (const LONG format : {TNX::mffMP4, TNX::mffASF}) {
        SCOPED_TRACE(format == TNX::mffASF ? "ASF" : "MP4");
        QTemporaryDir volume;
        ASSERT_TRUE(volume.isValid());
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(volume.path()).constData(), "tmpfs", 0, "size=32k"), 0)
            << strerror(errno);
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(volume.path())};
        Source source;
        ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
        Writer w;
        ASSERT_EQ(w.Create(), S_OK);
        ASSERT_EQ(w.writer->put_FileFormat(format), S_OK);
        ASSERT_EQ(w.Range(source.start, source.start + 10 / kDay), S_OK);
        ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
        const QString file =
            volume.path() + (format == TNX::mffASF ? QStringLiteral("/full_%T1.asf") : QStringLiteral("/full_%T1.mp4"));
        ASSERT_EQ(w.Start(file), S_OK);
        ASSERT_TRUE(w.WaitStopped());
        EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseWritingError});
        EXPECT_EQ(w.sink->files, QStringList{file}) << "the file was begun";
        EXPECT_EQ(QDir(volume.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "nothing is left";
    }
}

TEST_F(Exports, ANameThatAnythingHasIsRefusedAndNoLinkIsFollowed)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    const QString target = Out(QStringLiteral("elsewhere_target.mp4"));
    QFile::remove(target);
    const QString dangling = Out(QStringLiteral("link_%T1.mp4"));
    const QString existing = Out(QStringLiteral("users_%T1.mp4"));
    QFile::remove(dangling);
    ASSERT_TRUE(QFile::link(target, dangling));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("the user's own");
    }
    for (const QString& file : {dangling, existing}) {
        SCOPED_TRACE(file.toStdString());
        Writer w;
        ASSERT_EQ(w.Create(), S_OK);
        ASSERT_EQ(w.Range(source.start, source.start + 1 / kDay), S_OK);
        ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
        EXPECT_EQ(w.Start(file), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        PumpPending();
        EXPECT_TRUE(w.sink->stops.empty()) << "nothing was started";
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the user's own"));

    // A side file of the name that is not the writer's stays as it is; the media file is written.
    const QString media = Out(QStringLiteral("side_%T1.mp4"));
    const QString side = Out(QStringLiteral("side_%T1.m3u"));
    QFile::remove(media);
    {
        QFile list(side);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write("another's list");
    }
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.Range(source.start, source.start + 1 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    ASSERT_EQ(w.Start(media), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_GT(QFileInfo(media).size(), 0);
    QFile list(side);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("another's list"));
}

TEST_F(Exports, AnEmptyRangeWritesNothingAndIsNoSuccess)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.Range(source.start + 60 / kDay, source.start + 70 / kDay), S_OK);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    const QString file = Out(QStringLiteral("empty_%T1.mp4"));
    ASSERT_EQ(w.Start(file), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseStreamDisconnected});
    EXPECT_FALSE(QFile::exists(file));
}

// A live stream without an end: the recording runs until the client stops it, and what it
// recorded plays.
TEST_F(Exports, StopRecordingEndsALiveRecordingWithWhatItHolds)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    QString error;
    const auto reference = FrameMd5Of(MediaPath("h264.mp4"), &error);
    CComPtr<HeldStream> held;
    held.Attach(new HeldStream(ReplayOf(source.video), 30));
    CComPtr<LiveStream> live;
    live.Attach(new LiveStream(CComPtr<TNX::IOpenReplayStream>(held.p)));
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    ASSERT_EQ(w.writer->put_FileFormat(TNX::mffMP4), S_OK);
    ASSERT_EQ(w.Add(live, TNX::mteVideo), S_OK);
    const QString file = Out(QStringLiteral("live_%T1.mp4"));
    ASSERT_EQ(w.Start(file), S_OK);
    // Its first GOVs are written while the camera has nothing more to give.
    ASSERT_TRUE(PumpUntil([&] { return held->Given() >= 30 && !w.sink->files.isEmpty(); }, 20));
    PumpPending();
    EXPECT_TRUE(w.sink->stops.empty());
    ASSERT_EQ(w.writer->StopRecording(), S_OK);
    ASSERT_TRUE(w.WaitStopped());
    EXPECT_EQ(w.sink->stops, std::vector<LONG>{TNX::rseClientStoppedRecording});
    const auto shown = Digests(PlayedBack(file));
    ASSERT_FALSE(shown.empty());
    ASSERT_LE(shown.size(), 30u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < shown.size(); ++i)
        expected.push_back(reference[i].md5);
    EXPECT_EQ(shown, expected);
}

// A sink that lets go of the writer when it hears the stop, as a client done with it does.
class ReleasingSink final : public EventSinkOf<TNX::_IMediaFileWriterEvents> {
public:
    CComPtr<TNX::IMediaFileWriter> writer;
    bool stopped = false;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == TNX::_IMediaFileWriterEvents::Dispid::RecordingStopped) {
            stopped = true;
            writer.Release();
        }
        return S_OK;
    }
};

TEST_F(Exports, AClientMayReleaseTheWriterWhenItHearsTheStop)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    CComPtr<ReleasingSink> sink;
    sink.Attach(new ReleasingSink);
    {
        Writer w;
        ASSERT_EQ(w.Create(), S_OK);
        ASSERT_EQ(w.Range(source.start, source.start + 1 / kDay), S_OK);
        ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(
            AtlAdvise(w.writer, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IMediaFileWriterEvents>(), &cookie),
            S_OK);
        ASSERT_EQ(w.Start(Out(QStringLiteral("released_%T1.mp4"))), S_OK);
        AtlUnadvise(w.writer, vt::uuidof<TNX::_IMediaFileWriterEvents>(), w.cookie);
        w.cookie = 0;
        sink->writer = w.writer;
    }
    // The sink holds the last reference now.
    ASSERT_TRUE(PumpUntil([&] { return sink->stopped; }, 20));
    EXPECT_FALSE(sink->writer);
    EXPECT_TRUE(QFile::exists(Out(QStringLiteral("released_%T1.mp4"))));
}

TEST_F(Exports, WhatCannotBeRecordedIsRefused)
{
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.Open(MediaPath("h264.mp4")));
    Writer w;
    ASSERT_EQ(w.Create(), S_OK);
    LONG format = 0;
    EXPECT_EQ(w.writer->put_FileFormat(4), E_INVALIDARG);
    ASSERT_EQ(w.writer->get_FileFormat(&format), S_OK);
    EXPECT_NE(format, 4);
    // Nothing to record.
    EXPECT_TRUE(FAILED(w.Start(Out(QStringLiteral("none_%T1.mp4")))));
    EXPECT_EQ(w.Add(nullptr, TNX::mteVideo), E_POINTER);
    // A stream without recorded media behind it.
    CComPtr<LiveStream> hollow;
    hollow.Attach(new LiveStream(nullptr));
    EXPECT_EQ(w.Add(hollow, TNX::mteVideo), E_NOINTERFACE);
    ASSERT_EQ(w.Add(source.video, TNX::mteVideo), S_OK);
    EXPECT_EQ(w.Add(source.video, TNX::mteVideo), E_INVALIDARG); // one video stream a file
    // A folder that does not exist.
    EXPECT_TRUE(FAILED(w.Start(Out(QStringLiteral("missing/x_%T1.mp4")))));
    PumpPending();
    EXPECT_TRUE(w.sink->stops.empty());
    EXPECT_FALSE(QFile::exists(Out(QStringLiteral("none_%T1.mp4"))));
}

} // namespace
