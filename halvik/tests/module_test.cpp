// libhalvik.so loaded as the program loads it: what the replay proxy logs reaches the SDK's log
// file, its own objects' messages and the library's alike.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QString>
#include <QStringList>

#include "log/logobject.h"
#include "platform/base/bstr.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "platform/system/registry.h"
#include "tarnix/classes.h"
#include "tarnix/log.h"
#include "tarnix/replay.h"
#include "testsupport/files.h"
#include "testsupport/plugins.h"
#include "testsupport/rtspserver.h"

using namespace Qt::StringLiterals;

namespace {

class HalvikModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = vt::WritableLocation(vt::Writable::Logs) / "halvik-module-test.log";
        std::filesystem::remove(m_file);
        TNX::LogFile::SetPath(m_file);
        // The host sets the level through the SDK's settings object.
        CComPtr<TNX::ILogSettings> settings;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_LogSettings, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ILogSettings>(),
                                   reinterpret_cast<void**>(&settings.p)),
                  S_OK);
        ASSERT_EQ(settings->put_Level(1), S_OK);
        static const HRESULT registered = vt::testing::RegisterServer(QStringLiteral(HALVIK_LIBRARY));
        ASSERT_EQ(registered, S_OK);
    }
    void TearDown() override
    {
        TNX::LogFile::SetPath({});
        TNX::LogFile::SetLevel(0);
    }
    QStringList Lines() const { return vt::testing::FileLines(m_file); }
    bool Logged(const QString& tail) const
    {
        for (const QString& line : Lines())
            if (line.endsWith(tail))
                return true;
        return false;
    }
    std::filesystem::path m_file;
};

// The SDK's device proxy of a recorder, as far as the stream object asks it.
class DeviceProxy : public CComObjectRootEx<CComMultiThreadModel>, public TNX::IKeltaDeviceProxy {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IKeltaDeviceProxy>;
    std::string address;
    HRESULT get_DeviceAddress(BSTR* pValue) override
    {
        *pValue = vt::ToBstr(QString::fromStdString(address));
        return S_OK;
    }
    HRESULT get_PreferTcp(LONG* pValue) override
    {
        *pValue = 1;
        return S_OK;
    }
};

TEST_F(HalvikModuleTest, TheDataStreamsMessagesAndTheLibrarysStatisticsReachTheSdkLog)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Kelta_QRN.KeltaDataStream.1", &clsid), S_OK);
    CComPtr<TNX::IOpenVcaConfiguration> vca;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenVcaConfiguration>(),
                               reinterpret_cast<void**>(&vca.p)),
              S_OK);
    ULONG id = 0;
    EXPECT_EQ(vca->get_ViProcId(&id), E_FAIL);
    EXPECT_TRUE(Logged(u"\tKelta_Device\tKelta::KeltaDataStream::get_ViProcId\tDatastream not yet connected"_s))
        << Lines().join(u'\n').toStdString();

    // The first message made the logging object and so started the statistics task, which
    // reports through the library's log every 10 s.
    const QString stats = u"\tKelta_Qenlib\tKelta::QenLibLogCallback::log\tqenlib::MemoryWrapper: curr: 0 bytes, #0 "
                          u"max: 0 bytes, #0"_s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Logged(stats) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Logged(stats)) << Lines().join(u'\n').toStdString();
}

// A replay from a recorder, with debugging switched on so that the playback cursor is watched:
// the watcher's report of the moves reaches the SDK's log beside the stream's own messages.
TEST_F(HalvikModuleTest, AReplaysMessagesReachTheSdkLog)
{
    if (const auto why = testsupport::RtspServerMissing(); !why.empty())
        GTEST_SKIP() << why;
    constexpr double kStart = 850000000; // the recording's start, seconds since 2000
    // The test program's registry is its own.
    const QString key = QStringLiteral("Software\\Zolvo\\Tarnix5");
    ASSERT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, key, QStringLiteral("KeltaDebug"), 1), ERROR_SUCCESS);
    const std::filesystem::path recording = testsupport::SharedRecording();
    ASSERT_FALSE(recording.empty());
    testsupport::RtspTestServer server;
    ASSERT_NE(server.start(recording), 0);
    {
        CComPtr<TNX::IKeltaDeviceProxy> proxy;
        ASSERT_EQ(vt::CreateComInstance<DeviceProxy>(nullptr, vt::uuidof<TNX::IKeltaDeviceProxy>(),
                                                     reinterpret_cast<void**>(&proxy.p)),
                  S_OK);
        static_cast<DeviceProxy*>(proxy.p)->address = server.address(kStart);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"Kelta_QRN.KeltaDataStream.1", &clsid), S_OK);
        CComPtr<TNX::IFenwoDatastream> stream;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IFenwoDatastream>(),
                                   reinterpret_cast<void**>(&stream.p)),
                  S_OK);
        ASSERT_EQ(stream->Bind(proxy, 0, TNX::mteVideo, 1, 0, proxy), S_OK);
        CComPtr<TNX::IOpenDataStream2> open;
        ASSERT_EQ(stream->QueryInterface(&open.p), S_OK);
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(open->GetPlaybackCursor(&unknown.p), S_OK);
        CComPtr<TNX::IOpenPlaybackCursor> cursor;
        ASSERT_EQ(unknown->QueryInterface(&cursor.p), S_OK);
        ASSERT_EQ(cursor->SetFlags(3), S_OK);
        CComPtr<TNX::IOpenMediaItems> items;
        // Days since 1899-12-30 of a time in the recording's third second.
        const DATE when = 36526.0 + (kStart + 2.5) / 86400.0;
        ASSERT_EQ(cursor->MoveTo(when, &items, 10000), S_OK);
        items.Release();
        cursor.Release();
        unknown.Release();
        stream->ReleaseMediaSession();
        CComPtr<TNX::IOpenLiveStream2> live;
        ASSERT_EQ(stream->QueryInterface(&live.p), S_OK);
        live->Stop();
    }
    ASSERT_EQ(vt::RegSetDword(HKEY_CURRENT_USER, key, QStringLiteral("KeltaDebug"), 0), ERROR_SUCCESS);

    const QStringList lines = Lines();
    const auto has = [&](const QString& zoneAndSource, const QString& part) {
        for (const QString& line : lines)
            if (line.contains(zoneAndSource) && line.contains(part))
                return true;
        return false;
    };
    EXPECT_TRUE(has(u"\tKelta_Replay\tKeltaPlaybackCursorMonitor::log\t"_s, u"\tMoveTo "_s))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(has(u"\tKelta_Replay\tKeltaPlaybackCursorMonitor::log\t"_s, u"\t25 items, 1 key-items"_s));
    EXPECT_TRUE(has(u"\tKelta_Replay\tFenwoPlaybackCursor::log\t"_s, u"\tMoveTo response time "_s));
}

} // namespace
