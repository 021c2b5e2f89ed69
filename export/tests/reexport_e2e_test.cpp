// A native export of a track of an opened archive, as the export road takes it: the media-file
// manager opens a generated archive through the registered export-archive device, and the
// family D track writer has that device's archive writer copy a span of the track into a new
// archive, whose files the job can then size and remove. Skips while the export-archive device
// hands out no archive writer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "export/devicetrackwriter.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "qztgen.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/mediafilemanager.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

namespace {

constexpr double kSecond = 1.0 / 86400;

struct Files : IFileManager {
    QStringList files;
    QStringList GetFiles(int) override { return files; }
    void AttachObserver(IFileManagerEvents*) override {}
    void DetachObserver(IFileManagerEvents*) override {}
};

struct Heard : ISDKTrackWriterEvents {
    std::vector<int> progress;
    std::vector<int> stops;
    void OnProgress(ISDKTrackWriter*, int, int, int64_t, IUnknown*, int) override {}
    void OnTrackProgress(ISDKTrackWriter*, int percent) override { progress.push_back(percent); }
    void OnStopped(ISDKTrackWriter*, int reason) override { stops.push_back(reason); }
};

LONGLONG ArchiveTime(DATE utc)
{
    return static_cast<LONGLONG>((utc - 36526.0) * 86400.0 * 1e7 + 0.5); // 100 ns since 2000
}

class NativeReexport : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        qztgen::Options o;
        o.output = Source().toStdString();
        o.duration = 6;
        o.width = 160;
        o.height = 120;
        o.fps = 10;
        o.gop = 10;
        o.baseFlags = 0x1;
        Archives().Generate(o);
    }
    static QString Source() { return Archives().Path(QStringLiteral("Gate_%T1.qzt")); }

    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(Archives().Made());
        manager = std::make_unique<CMediaFileManager>(&files);
        files.files = {Source()};
        manager->SetFileFilter(QStringLiteral("Gate"));
        ASSERT_TRUE(vt::testing::PumpUntil(
            [&] {
                ISDKMediaDatabase* db = manager->GetMediaDatabase(Source());
                return db && db->AreTracksKnown() && db->GetTrackCount() == 1;
            },
            std::chrono::seconds(60)));
        database = manager->GetMediaDatabase(Source());
    }
    void TearDown() override
    {
        manager.reset();
        DeleteDeviceConnector();
    }

    // The export-archive device's answer to a request for its archive writer.
    HRESULT ArchiveWriterOffered()
    {
        CComPtr<IUnknown> unknown;
        unknown.Attach(database->GetVideoDeviceProxy());
        CComPtr<TNX::IDeviceProxy> proxy;
        CComPtr<TavikADirect::IDeviceDirectControl> direct;
        if (!unknown || FAILED(unknown.QueryInterface(&proxy.p)) || FAILED(proxy.QueryInterface(&direct.p)))
            return E_NOINTERFACE;
        CComPtr<TavikADirect::IArchiveWriter> writer;
        return direct->GetArchiveWriter(&writer);
    }

    Files files;
    std::unique_ptr<CMediaFileManager> manager;
    ISDKMediaDatabase* database = nullptr;
};

} // namespace

TEST_F(NativeReexport, TheOpenedArchivesDeviceCopiesTheSpanIntoANewArchive)
{
    if (const HRESULT hr = ArchiveWriterOffered(); hr == E_NOTIMPL)
        GTEST_SKIP() << "the export-archive device offers no archive writer yet";
    else
        ASSERT_EQ(hr, S_OK);

    QTemporaryDir out;
    const DATE first = database->GetTrackStart(1);
    const DATE start = first + 2 * kSecond;
    const DATE end = first + 4 * kSecond;
    TavikD::CTavikDTrackWriter writer;
    Heard heard;
    ASSERT_TRUE(writer.SetFormat(EXPORT_FORMAT_NATIVE));
    writer.SetMode(kWriterModeExport);
    writer.SetCameraId(CameraId(Source(), 1, CameraId::typeTrack, 0), CameraId());
    writer.SetStartTime(start);
    writer.SetEndTime(end);
    writer.AttachObserver(&heard);
    const QString name = out.filePath(QStringLiteral("Gate_%T1"));
    ASSERT_TRUE(writer.StartRecording(name));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !heard.stops.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(heard.stops, std::vector<int>{6}) << "the end of the range was reached";
    ASSERT_FALSE(heard.progress.empty());
    EXPECT_TRUE(std::is_sorted(heard.progress.begin(), heard.progress.end()));

    // The set the job sizes and, on the user's word, removes.
    const std::vector<QString> extensions = writer.GetFileExtensions();
    ASSERT_GE(extensions.size(), 2u) << "the catalogue and at least one data file";
    EXPECT_EQ(extensions.front(), QStringLiteral(".qzt"));
    for (const QString& e : extensions)
        EXPECT_GT(QFileInfo(name + e).size(), 0) << e.toStdString();

    // The new archive holds the chosen span of the track, give or take a GOV of a second.
    CComPtr<TNX::IMediaFileReader> reader;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_MediaFileReader, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IMediaFileReader>(),
                               reinterpret_cast<void**>(&reader.p)),
              S_OK);
    BSTR path = vt::ToBstr(name + QStringLiteral(".qzt"));
    BSTR options = vt::ToBstr(QString());
    ASSERT_EQ(reader->Open(path, options), S_OK);
    SysFreeString(path);
    SysFreeString(options);
    LONGLONG copiedFirst = 0, copiedLast = 0;
    ASSERT_EQ(reader->GetFirstTime(1, &copiedFirst), S_OK);
    ASSERT_EQ(reader->GetLastTime(1, &copiedLast), S_OK);
    const LONGLONG gov = 10'000'000;
    EXPECT_GE(copiedFirst, ArchiveTime(start) - gov);
    EXPECT_LE(copiedLast, ArchiveTime(end) + gov);
    EXPECT_LT(copiedFirst, copiedLast);
    reader->Close();
}
