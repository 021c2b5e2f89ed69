/*
 * Tests the log object together with the process-wide log file settings behind it. A message goes
 * in through the log object, is weighed against the current level and, if kept, becomes one
 * tab-separated line, which the tests read back from disk. Path and level are static state shared
 * by the log object, the settings object and direct calls, so the fixture sets both before each
 * test and resets them afterwards.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QFile>
#include <QStringList>

#include "log/logobject.h"
#include "platform/base/bstr.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/log.h"

namespace {

class LogObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so no test reads lines another one wrote.
        m_file = vt::WritableLocation(vt::Writable::Logs) /
                 (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log");
        TNX::LogFile::SetPath(m_file);
        TNX::LogFile::SetLevel(0);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_Log, nullptr, CLSCTX_INPROC_SERVER, vt::uuidof<TNX::ILog>(),
                                   reinterpret_cast<void**>(&m_log)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_LogSettings, nullptr, CLSCTX_INPROC_SERVER,
                                   vt::uuidof<TNX::ILogSettings>(), reinterpret_cast<void**>(&m_settings)),
                  S_OK);
    }
    void TearDown() override
    {
        // The settings outlive the fixture and would otherwise carry over into whatever test runs
        // next in the process.
        TNX::LogFile::SetPath({});
        TNX::LogFile::SetLevel(0);
    }
    // Wraps the literals in BSTRs that live until the call has returned, and passes on its result.
    HRESULT Log(const char16_t* cls, const char16_t* method, const char16_t* zone, LONG level, const char16_t* text)
    {
        CComBSTR c(cls), m(method), z(zone), t(text);
        return m_log->LogMessage(c, m, z, level, t);
    }
    QStringList Lines() const
    {
        QFile f(QString::fromStdString(m_file.string()));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // Text ending in a newline splits into one empty piece too many: "a\n" gives "a" and "".
        // Dropping it makes the list size the number of lines.
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

    std::filesystem::path m_file;
    CComPtr<TNX::ILog> m_log;
    CComPtr<TNX::ILogSettings> m_settings;
};

TEST_F(LogObjectTest, NothingIsWrittenUntilALevelIsSet)
{
    LONG level = -1;
    ASSERT_EQ(m_log->get_Level(&level), S_OK);
    EXPECT_EQ(level, 0);
    // S_FALSE is still a success code: it tells a message dropped by level from one that failed to
    // be written. At level 0 even a level 1 message is dropped, and no file is created.
    EXPECT_EQ(Log(u"V::C", u"M", u"Error", 1, u"dropped"), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(m_file));

    // Set through one object and read through the other, which shows that both use the same level.
    ASSERT_EQ(m_settings->put_Level(1), S_OK);
    ASSERT_EQ(m_log->get_Level(&level), S_OK);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(Log(u"V::C", u"M", u"Error", 1, u"kept"), S_OK);
    EXPECT_EQ(Log(u"V::C", u"M", u"Error", 2, u"above the level"), S_FALSE);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split(u'\t');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_TRUE(fields[0].endsWith(u'Z')) << "UTC time";
    EXPECT_EQ(fields[2], u"Error");
    EXPECT_EQ(fields[3], u"V::C::M");
    EXPECT_EQ(fields[4], u"kept");
}

TEST_F(LogObjectTest, AMessageCannotForgeLinesAndNullTextsAreEmpty)
{
    TNX::LogFile::SetLevel(1);
    EXPECT_EQ(Log(u"C", u"M", u"Info", 1, u"one\ntwo\r\tthree \u00e9\U0001F600"), S_OK);
    EXPECT_EQ(m_log->LogMessage(nullptr, nullptr, nullptr, 1, nullptr), S_OK);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    // Newline, carriage return and tab each become one space, hence the two spaces after "two".
    // Without this a text could start a new line or add a sixth field.
    EXPECT_EQ(lines[0].split(u'\t').value(4), QString::fromUtf16(u"one two  three \u00e9\U0001F600"));
    // With class and method both null, only the "::" that joins them is left.
    EXPECT_EQ(lines[1].split(u'\t').mid(2), (QStringList{QString(), QStringLiteral("::"), QString()}));
}

TEST_F(LogObjectTest, LinesFromManyThreadsStayWhole)
{
    TNX::LogFile::SetLevel(1);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The long tail makes a torn line visible: mixed writes would change the line
                // count, the field count or the ending. The order of lines between threads is not
                // checked.
                const QString text = QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(100, u'x');
                CComBSTR c(u"C"), m(u"M"), z(u"Detail"), msg(text);
                EXPECT_EQ(m_log->LogMessage(c, m, z, 1, msg), S_OK);
            }
        });
    for (std::thread& t : threads)
        t.join();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), kThreads * kEach);
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 5);
        EXPECT_TRUE(fields[4].endsWith(QString(100, u'x')));
    }
}

TEST_F(LogObjectTest, AFileThatCannotBeOpenedFailsTheCall)
{
    // The parent folder doesn't exist, so the file can't be created. The level must be 1 here, or
    // the message would be dropped with S_FALSE, which FAILED doesn't count, before a file was
    // needed.
    TNX::LogFile::SetPath(m_file.parent_path() / "no such folder" / "x.log");
    TNX::LogFile::SetLevel(1);
    EXPECT_TRUE(FAILED(Log(u"C", u"M", u"Error", 1, u"x")));
}

TEST_F(LogObjectTest, TheSameObjectAnswersThroughDispatch)
{
    // Differs from the 0 set by the fixture, so the value read through Invoke must come from the
    // live setting.
    TNX::LogFile::SetLevel(3);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(m_log->QueryInterface(&dispatch), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    ASSERT_EQ(
        dispatch->Invoke(TNX::ILog::Dispid::Level, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 3);
}

} // namespace
