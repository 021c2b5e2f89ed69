// Opening export files as the viewer does: the media-file manager connects a generated .qzt
// archive and an ffmpeg-made .mp4 (the media fixture's) through the SDK's device connector and
// the registered plug-ins, the observers hear each track open once, the database holds the
// file's tracks, and closing disconnects the file. Missing, truncated and foreign files end in a failure the
// observers hear.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/com/ptr.h"
#include "qztgen.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

namespace {

struct Files : IFileManager {
    QStringList files;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents*) override {}
    void DetachObserver(IFileManagerEvents*) override {}
};

struct Observer : IMediaFileEvents {
    std::vector<std::pair<QString, int>> opened;
    std::vector<std::pair<QString, int>> failed;
    std::vector<QString> closed;
    void OnBlockFormatOpened(ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(ISDKMediaDatabase* db, int track) override { opened.emplace_back(db->GetUrl(), track); }
    void OnMediaFileClosed(const QString& path) override { closed.push_back(path); }
    void OnMediaFileFailed(const QString& path, int result) override { failed.emplace_back(path, result); }
};

class OpeningFiles : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        if (SUCCEEDED(s_registered))
            s_registered = vt::testing::RegisterServer(QStringLiteral(MP4PROXY_LIBRARY));

        qztgen::Options o;
        o.output = Path("cam_%T0001.qzt").toStdString();
        o.tracks = 2;
        o.duration = 2;
        o.width = 160;
        o.height = 120;
        o.fps = 10;
        o.gop = 10;
        o.baseFlags = 0x1;
        s_generated = Archives().Generate(o) ? QString() : QStringLiteral("qztgen failed");
        // Two video streams of different patterns, from the media fixture.
        if (s_generated.isEmpty() && !QFile::copy(QStringLiteral(TARNIX_TEST_MEDIA "/twostreams.mp4"), Path("two.mp4")))
            s_generated = QStringLiteral("the media fixture's twostreams.mp4 is missing");
        // The archive cut to a third, a text named as an archive and as an .mp4.
        QFile whole(Path("cam_%T0001.qzt"));
        if (s_generated.isEmpty() && whole.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = whole.readAll();
            QFile cut(Path("cut.qzt"));
            cut.open(QIODevice::WriteOnly);
            cut.write(bytes.left(bytes.size() / 3));
        }
        for (const char* name : {"foreign.qzt", "foreign.mp4"}) {
            QFile f(Path(name));
            f.open(QIODevice::WriteOnly);
            f.write("this is no video at all\n");
        }
        // Whole catalogues whose data file is missing, noise or a folder.
        for (const char* stem : {"nodata", "noisedata", "folderdata"}) {
            if (s_generated.isEmpty() && !QFile::copy(Path("cam_%T0001.qzt"), Path(stem) + QStringLiteral(".qzt")))
                s_generated = QStringLiteral("cannot copy the archive");
        }
        QFile noise(Path("noisedata.001.qzd"));
        noise.open(QIODevice::WriteOnly);
        noise.write(QByteArray(3000, '\x5a'));
        QDir(Archives().Folder()).mkdir(QStringLiteral("folderdata.001.qzd"));
    }
    static QString Path(const char* name) { return Archives().Path(QString::fromUtf8(name)); }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(s_generated.isEmpty()) << s_generated.toStdString();
        manager =
            std::make_unique<CMediaFileManager>(&files, nullptr, [this](const QString& path, TNX::IDeviceProxy* proxy) {
                connected = proxy;
                return CreateFileDatabaseFor(path, proxy);
            });
        manager->AttachObserver(&observer);
    }
    void TearDown() override
    {
        manager.reset();
        connected.Release();
        DeleteDeviceConnector();
    }

    // Opens the file as the main window does (its name before "_%T" as filter); true once it
    // opened or failed.
    bool Open(const QString& path)
    {
        files.files = {path};
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        manager->SetFileFilter(name.left(name.indexOf(QStringLiteral("_%T"))));
        return vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = manager->GetMediaDatabase(path);
                return !observer.failed.empty() ||
                       (db && db->AreTracksKnown() && static_cast<int>(observer.opened.size()) == db->GetTrackCount());
            },
            60);
    }

    void ExpectOpenedAndClosed(const QString& path, int tracks)
    {
        ASSERT_TRUE(Open(path));
        EXPECT_TRUE(observer.failed.empty());
        ISDKMediaDatabase* db = manager->GetMediaDatabase(path);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db->GetTrackCount(), tracks);
        std::vector<std::pair<QString, int>> expected;
        for (int t = 1; t <= tracks; ++t) {
            expected.emplace_back(path, t);
            EXPECT_GT(db->GetTrackStart(t), 36526.0) << t; // after 2000-01-01
            EXPECT_GT(db->GetTrackEnd(t), db->GetTrackStart(t)) << t;
        }
        // Each track is heard once, also after the events have settled.
        vt::testing::PumpUntil([] { return false; }, 1);
        EXPECT_EQ(observer.opened, expected);
        ASSERT_TRUE(connected);
        TNX::ConnectResultEnum state = TNX::creConnectionFailure;
        ASSERT_EQ(connected->get_ConnectionState(&state), S_OK);
        EXPECT_EQ(state, TNX::creInitialized);
        // The file's connected device is initialised with the file's tracks.
        ISDKDeviceProxy* device = manager->GetFileDevice(path);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetConnectionState(), TNX::creInitialized);
        EXPECT_EQ(device->GetMediaDatabase(), db);
        // The database reaches the file's video through the file's own proxy.
        CComPtr<IUnknown> videoProxy;
        videoProxy.Attach(db->GetVideoDeviceProxy());
        EXPECT_TRUE(videoProxy && vt::IsSameObject(videoProxy, connected));
        videoProxy.Release();

        manager->CloseMediaFile(path);
        EXPECT_EQ(manager->GetFileDevice(path), nullptr);
        EXPECT_EQ(observer.closed, std::vector<QString>{path});
        EXPECT_EQ(manager->GetMediaDatabase(path), nullptr);
        EXPECT_TRUE(manager->GetFileSets().empty());
        ASSERT_EQ(connected->get_ConnectionState(&state), S_OK);
        EXPECT_EQ(state, TNX::creConnectionTerminated);
    }

    void ExpectFailure(const QString& path)
    {
        ASSERT_TRUE(Open(path));
        EXPECT_TRUE(observer.opened.empty());
        ASSERT_EQ(observer.failed.size(), 1u);
        EXPECT_EQ(observer.failed[0].first, path);
        EXPECT_NE(observer.failed[0].second, TNX::creInitialized);
        EXPECT_TRUE(manager->GetFileSets().empty());
        EXPECT_EQ(manager->GetFileDevice(path), nullptr);
        EXPECT_EQ(manager->CurrentPath(), QString());
        // Nothing more comes later.
        vt::testing::PumpUntil([] { return false; }, 1);
        EXPECT_EQ(observer.failed.size(), 1u);
    }

    Files files;
    Observer observer;
    CComPtr<TNX::IDeviceProxy> connected;
    std::unique_ptr<CMediaFileManager> manager;
    static QString s_generated;
};
QString OpeningFiles::s_generated;

TEST_F(OpeningFiles, AGeneratedArchiveOpensWithItsTracksAndClosingDisconnectsIt)
{
    ExpectOpenedAndClosed(Path("cam_%T0001.qzt"), 2);
}

TEST_F(OpeningFiles, AnFfmpegMp4OpensWithTheVideoStreamsFfprobeLists)
{
    // The video streams ffprobe lists, as the media fixture wrote them.
    QFile listed(QStringLiteral(TARNIX_TEST_MEDIA "/twostreams.mp4.streams"));
    ASSERT_TRUE(listed.open(QIODevice::ReadOnly)) << listed.fileName().toStdString();
    const QByteArray streams = listed.readAll();
    const int count = static_cast<int>(streams.trimmed().split('\n').size());
    ASSERT_EQ(count, 2);
    ExpectOpenedAndClosed(Path("two.mp4"), count);
}

class FailingFiles : public OpeningFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingFiles, EndInOneFailureTheObserversHear)
{
    ExpectFailure(Path(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, FailingFiles,
                         ::testing::Values("missing.qzt", "missing.mp4", "cut.qzt", "foreign.qzt", "foreign.mp4"));

// Counts the requests it hands on to the program's device connector.
struct CountingConnector : IDeviceConnector {
    std::vector<QString> urls;
    void ConnectDevices(const std::vector<ISDKDeviceProxy*>&) override {}
    void Connect(ISDKDeviceProxy*) override {}
    HRESULT ConnectMediaFile(const QString& url) override
    {
        urls.push_back(url);
        return GetDeviceConnector()->ConnectMediaFile(url);
    }
    void ClearPendingConnections() override {}
};

struct MemberFault {
    const char* catalogue;
    const char* file; // the file at fault
    MediaFileFault::Kind kind;
};

class FilesWithAMemberAtFault : public OpeningFiles, public ::testing::WithParamInterface<MemberFault> {
protected:
    void SetUp() override
    {
        OpeningFiles::SetUp();
        manager.reset();
        manager = std::make_unique<CMediaFileManager>(&files, &counting);
        manager->AttachObserver(&observer);
    }
    CountingConnector counting;
};

// The archive is refused at its first connection, naming the data file at fault: the SDK's reader
// tells it from opening the set, so there is nothing to wait or retry for.
TEST_P(FilesWithAMemberAtFault, FailAtTheFirstConnectionNamingTheFile)
{
    const QString path = Path(GetParam().catalogue);
    ASSERT_NO_FATAL_FAILURE(ExpectFailure(path));
    EXPECT_EQ(counting.urls, std::vector<QString>{QStringLiteral("file://") + path});
    const MediaFileFault fault = manager->GetFileFault(path);
    EXPECT_EQ(fault.kind, GetParam().kind);
    EXPECT_EQ(fault.file, Path(GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(Files, FilesWithAMemberAtFault,
                         ::testing::Values(MemberFault{"nodata.qzt", "nodata.001.qzd", MediaFileFault::Missing},
                                           MemberFault{"noisedata.qzt", "noisedata.001.qzd", MediaFileFault::Damaged},
                                           MemberFault{"folderdata.qzt", "folderdata.001.qzd",
                                                       MediaFileFault::NotAFile},
                                           MemberFault{"missing.qzt", "missing.qzt", MediaFileFault::Missing}),
                         [](const auto& param) {
                             std::string name = param.param.catalogue;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
