/*
 * Follows a log message from the Kelta module to the program's log. Narrow bytes become a BSTR,
 * SdkLogSink hands five values to a logging object, and ModuleLog gets its sink from a factory
 * when a message needs one. The first tests use a fake logging object that records the calls; the
 * file tests use the real one and read the file back. ModuleLog and TNX::LogFile keep state beyond
 * a single test, so the tests that use them release the sink and clear the settings at their end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QString>
#include <QStringList>

#include "halvik/replay/sdklog.h"
#include "kelta/log.h"
#include "log/logobject.h"
#include "platform/base/bstr.h"
#include "platform/base/locations.h"
#include "testsupport/fakelog.h"
#include "testsupport/files.h"

using namespace Qt::StringLiterals;

namespace {

struct Conversion {
    const char* name;
    std::string bytes;
    QString text;
};

class AnsiToBstrTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(AnsiToBstrTest, GivesTheTextOfTheBytes)
{
    const CComBSTR bstr = Kelta::AnsiToBstr(GetParam().bytes);
    // Empty input must give an allocated BSTR of length 0, not a null pointer. SysStringLen
    // returns 0 for both, so the length check alone could not tell them apart.
    ASSERT_NE(static_cast<BSTR>(bstr), nullptr);
    EXPECT_EQ(vt::FromBstr(bstr), GetParam().text);
    // SysStringLen counts UTF-16 units, as QString::size() does. The camera sign is one character
    // but a surrogate pair, so that text has a length of 4 + 2 = 6.
    EXPECT_EQ(::SysStringLen(bstr), static_cast<UINT>(GetParam().text.size()));
}

INSTANTIATE_TEST_SUITE_P(Texts, AnsiToBstrTest,
                         ::testing::Values(Conversion{"plain", "Datastream not yet connected",
                                                      u"Datastream not yet connected"_s},
                                           // A path or URL the module converted from UTF-16 itself.
                                           Conversion{"utf8",
                                                      "rtsp://h\xC3\xB6st/Gr\xC3\xBC\xC3\x9F"
                                                      "e",
                                                      u"rtsp://h\u00F6st/Gr\u00FC\u00DFe"_s},
                                           Conversion{"utf8_beyond_bmp", "cam \xF0\x9F\x93\xB7", u"cam \U0001F4F7"_s},
                                           // Not UTF-8: the bytes of the ANSI page (1252 here).
                                           Conversion{"ansi", "M\xFCller \x80", u"M\u00FCller \u20AC"_s},
                                           Conversion{"empty", "", QString()}),
                         [](const ::testing::TestParamInfo<Conversion>& p) { return std::string(p.param.name); });

TEST(SdkLogSinkTest, HandsTheFiveValuesToTheLoggingObject)
{
    vt::testing::FakeLog log;
    {
        Kelta::SdkLogSink sink(&log);
        // The sink holds a reference on the logging object for as long as it lives. The inner
        // scope ends that life, so the count can be checked for 0 while the recorded lines stay
        // readable.
        EXPECT_GT(log.refs, 0u);
        sink.LogMessage("Kelta::KeltaDataStream", "Stop", "Kelta_Device", 2, "Stop for caf\xC3\xA9");
        sink.LogMessage("Kelta::QenLibLogCallback", "log", "Kelta_Qenlib", 1, "");
    }
    EXPECT_EQ(log.refs, 0u);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].cls, u"Kelta::KeltaDataStream"_s);
    EXPECT_EQ(log.lines[0].method, u"Stop"_s);
    EXPECT_EQ(log.lines[0].zone, u"Kelta_Device"_s);
    EXPECT_EQ(log.lines[0].level, 2);
    EXPECT_EQ(log.lines[0].message, u"Stop for caf\u00E9"_s);
    EXPECT_EQ(log.lines[1].zone, u"Kelta_Qenlib"_s);
    EXPECT_EQ(log.lines[1].level, 1);
    EXPECT_TRUE(log.lines[1].message.isEmpty());
}

TEST(SdkLogSinkTest, AFailingLoggingObjectDoesNotReachTheCaller)
{
    vt::testing::FakeLog log;
    log.mode = vt::testing::FakeLog::Mode::Fail;
    Kelta::ModuleLog::release();
    Kelta::ModuleLog::setSinkFactory([&log] { return std::make_unique<Kelta::SdkLogSink>(&log); });
    // Two calls, because the failure must neither surface here nor stop later messages: both are
    // in lines, so the sink still passed on the second after the first was refused.
    Kelta::ModuleLog::log({"Kelta::Test", "run"}, Kelta::Kelta_Replay, 1, "refused %d", 7);
    Kelta::ModuleLog::log({"Kelta::Test", "run"}, Kelta::Kelta_Replay, 1, "refused %d", 8);
    // The sink refers to the local log and the factory captures it by reference, so both have to
    // go before this function returns. The release also brings refs to 0 for the last check.
    Kelta::ModuleLog::release();
    Kelta::ModuleLog::setSinkFactory(nullptr);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].message, u"refused 8"_s);
    EXPECT_EQ(log.refs, 0u);
}

// The module log through the SDK's own logging object ends up in the file the program writes.
class SdkLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = vt::WritableLocation(vt::Writable::Logs) / "halvik-sdklog-test.log";
        // The tests count the lines of the whole file, so lines of an earlier run must be gone.
        std::filesystem::remove(m_file);
        TNX::LogFile::SetPath(m_file);
        TNX::LogFile::SetLevel(1);
        // Drops a sink left from before, so that the next message asks the factory the test sets.
        Kelta::ModuleLog::release();
    }
    void TearDown() override
    {
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory(nullptr);
        TNX::LogFile::SetPath({});
        TNX::LogFile::SetLevel(0);
    }
    QStringList Lines() const { return vt::testing::FileLines(m_file); }
    std::filesystem::path m_file;
};

TEST_F(SdkLogFileTest, MessagesReachTheLogFileWithCategoryClassAndMethod)
{
    Kelta::ModuleLog::setSinkFactory(&Kelta::CreateSdkLogSink);
    Kelta::ModuleLog::log({"Kelta::KeltaDataStream", "get_ViProcId"}, Kelta::Kelta_Device, 1,
                          "Datastream not yet connected");
    Kelta::ModuleLog::log({"Kelta::FenwoPlaybackCursor", "log"}, Kelta::Kelta_Replay, 1, "Folder %s", "/tmp/\xC3\xA4");
    // Above the level the host set: the logging object leaves it out.
    Kelta::ModuleLog::log({"Kelta::KeltaDataStream", "Stop"}, Kelta::Kelta_Device, 2, "not wanted");
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines[0].endsWith(u"\tKelta_Device\tKelta::KeltaDataStream::get_ViProcId\tDatastream not yet connected"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"\tKelta_Replay\tKelta::FenwoPlaybackCursor::log\tFolder /tmp/\u00E4"_s))
        << lines[1].toStdString();
}

TEST_F(SdkLogFileTest, WithoutTheLoggingObjectMessagesAreDroppedAndCreationIsTriedAgain)
{
    int tries = 0;
    // The first call makes tries 1 and gives no sink, so "first" is lost. "second" asks again,
    // tries becomes 2 and the real sink is made. "third" uses that sink, so tries stays at 2 and
    // the file holds two lines.
    Kelta::ModuleLog::setSinkFactory(
        [&tries]() -> std::unique_ptr<Kelta::ILogSink> { return ++tries < 2 ? nullptr : Kelta::CreateSdkLogSink(); });
    Kelta::ModuleLog::log({"Kelta::Test", "run"}, Kelta::Kelta_Device, 1, "first");
    Kelta::ModuleLog::log({"Kelta::Test", "run"}, Kelta::Kelta_Device, 1, "second");
    Kelta::ModuleLog::log({"Kelta::Test", "run"}, Kelta::Kelta_Device, 1, "third");
    EXPECT_EQ(tries, 2);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(u"\tsecond"_s));
    EXPECT_TRUE(lines[1].endsWith(u"\tthird"_s));
}

} // namespace
