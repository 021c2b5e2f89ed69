// libhalvik.so loaded as the program loads it: what the replay proxy logs reaches the SDK's log
// file, its own objects' messages and the library's alike.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QFile>
#include <QString>
#include <QStringList>

#include "log/logobject.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/log.h"
#include "tarnix/replay.h"
#include "testsupport/plugins.h"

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
    QStringList Lines() const
    {
        QFile f(QString::fromStdString(m_file.string()));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    bool Logged(const QString& tail) const
    {
        for (const QString& line : Lines())
            if (line.endsWith(tail))
                return true;
        return false;
    }
    std::filesystem::path m_file;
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

} // namespace
