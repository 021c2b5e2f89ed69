// The export log over real files: the byte-order mark and one UTF-16 line per named camera of
// an ended job, outside names that cannot start a line of their own, the option that keeps the
// file untouched and the recorders that keep their own log.
#include <gtest/gtest.h>

#include <QLocale>

#include "export/exportlog.h"
#include "export/jobwriter.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "platform/base/nativepath.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"

#include "recorderfakes.h"

namespace fs = std::filesystem;
using namespace rectest;
using namespace Qt::StringLiterals;
using vt::testing::Q;

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        root = vt::testing::FreshFolder();
        env.kinds[u"nvr"_s] = 5;
        env.kinds[u"dvr"_s] = 5;
        env.names[u"nvr"_s] = u"Entrance"_s;
        env.user = u"operator"_s;
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // One export of the cameras that ends with every camera stopped for the reason (6: the
    // range was written); without keepFiles a camera's files are gone before it stops, as a
    // failed writer leaves them.
    void RunJob(const std::vector<CameraPair>& cameras, int reason = 6, bool keepFiles = true)
    {
        IJobWriter* w = CreateMediaFileWriter();
        w->SetExportCameras(cameras);
        w->SetPath(Q(root / "out") + u"/Site1"_s);
        w->SetTimes(COleDateTime(2026, 12, 14, 6, 0, 0), COleDateTime(2026, 12, 14, 6, 30, 0));
        logger.OnWriterAdded(w);
        w->Start();
        for (FakeTrackWriter* t : std::vector<FakeTrackWriter*>(env.writers)) {
            if (!keepFiles) {
                for (const QString& e : t->extensions)
                    fs::remove((t->startedWith + e).toStdString());
            }
            if (reason == 0)
                w->StopAtExit();
            else
                t->Stopped(reason);
        }
        w->Release();
    }
    QString Text() const
    {
        const std::string bytes = vt::testing::ReadAll(root / "ExportLog.txt");
        if (bytes.size() < 2 || bytes.substr(0, 2) != "\xFF\xFE")
            return u"<no mark>"_s;
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    }

    FakeEnvironment env;
    fs::path root;
    CExportLogger logger{nullptr, QString()};
};

TEST_F(Log, DatesAreTheLocaleTextWithTheFirstBlankMadeAT)
{
    EXPECT_EQ(CExportLogger::DateText(COleDateTime(2026, 12, 14, 6, 20, 31)), u"12/14/2026T6:20:31 AM"_s);
}

TEST_F(Log, TheTJoinsTheDateAndTheTimeWhateverBlanksTheLocalesDateHolds)
{
    const struct {
        QLocale locale;
        COleDateTime date;
        const char16_t* text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), COleDateTime(2026, 12, 14, 6, 20, 31),
         u"12/14/2026T6:20:31 AM"},
        {QLocale(QLocale::Hungarian, QLocale::Hungary), COleDateTime(2026, 12, 14, 6, 20, 31),
         u"2026. 12. 14.T6:20:31"},
        {QLocale(QLocale::Slovak, QLocale::Slovakia), COleDateTime(2026, 12, 14, 16, 5, 0), u"14. 12. 2026T16:05:00"},
        // A text of the date alone has no time to join.
        {QLocale(QLocale::Slovak, QLocale::Slovakia), COleDateTime(2026, 12, 14, 0, 0, 0), u"14. 12. 2026"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(CExportLogger::DateText(c.date), QString::fromUtf16(c.text)) << c.locale.name().toStdString();
    }
}

TEST_F(Log, AJobThatDidNotCompleteIsLoggedAsSuchWithItsRangeAndOnlyTheFilesItLeft)
{
    const struct {
        const char* what;
        int reason; // of the camera's stop; 0: the job is stopped (cancelled)
        bool keepFiles;
        const char16_t* outcome; // what ends the line after the user
    } cases[] = {
        {"a stream that broke off, its files removed", 5, false, u" Status: failed"},
        {"a disconnected stream, its files kept", 1, true, u" Status: failed"},
        {"a writing error", 7, false, u" Status: failed"},
        {"a cancelled export whose files stay", 0, true, u" Status: cancelled"},
        {"a completed export", 6, true, u""},
    };
    const QString start = CExportLogger::DateText(COleDateTime(2026, 12, 14, 6, 0, 0));
    const QString end = CExportLogger::DateText(COleDateTime(2026, 12, 14, 6, 30, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root = vt::testing::FreshFolder();
        logger.SetFolder(Q(root));
        RunJob({Pair(Live(u"nvr"_s, 2))}, c.reason, c.keepFiles);
        const QStringList lines = Text().split(u"\r\n"_s);
        ASSERT_EQ(lines.size(), 2) << Text().toStdString();
        const QString file = c.keepFiles ? Q(root / "out") + u"/Site1_%T1.qzt"_s : QString();
        EXPECT_TRUE(lines[0].endsWith(u" (UTC) Camera: Entrance Filename: "_s + file + u" User: operator"_s +
                                      QString::fromUtf16(c.outcome)))
            << lines[0].toStdString();
        const QStringList fields = lines[0].split(u" (UTC) "_s);
        ASSERT_EQ(fields.size(), 4);
        EXPECT_EQ(fields[1], u"Start time: "_s + start);
        if (c.outcome[0]) {
            // The range asked for, not the wall clock at the moment of logging.
            EXPECT_EQ(fields[2], u"End time: "_s + end);
        }
    }
}

TEST_F(Log, AFirstEndedJobCreatesTheFileWithItsMarkAndOneLinePerNamedCamera)
{
    logger.SetFolder(Q(root));
    env.names[u"dvr"_s] = u"Yard"_s;
    RunJob({Pair(Live(u"nvr"_s, 2)), Pair(Live(u"unnamed"_s)), Pair(Live(u"dvr"_s, 1))});
    const QStringList lines = Text().split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 3) << Text().toStdString(); // two lines and what follows the last
    EXPECT_TRUE(lines[2].isEmpty());
    const QString start = CExportLogger::DateText(COleDateTime(2026, 12, 14, 6, 0, 0));
    EXPECT_TRUE(lines[0].contains(u" (UTC) Start time: "_s + start + u" (UTC) End time: "_s));
    EXPECT_TRUE(lines[0].endsWith(u" (UTC) Camera: Entrance Filename: "_s + Q(root / "out") +
                                  u"/Site1_%T1.qzt User: operator"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(u"Camera: Yard Filename: "_s)) << lines[1].toStdString();
    // Without a recording time the camera's end is the moment of logging.
    const QStringList fields = lines[0].split(u" (UTC) "_s);
    ASSERT_GE(fields.size(), 3);
    EXPECT_EQ(fields[0], fields[2].mid(QStringLiteral("End time: ").size()));
}

TEST_F(Log, LineBreaksAndControlsInOutsideNamesCannotForgeALine)
{
    logger.SetFolder(Q(root));
    env.names[u"nvr"_s] = u"Gate\r\n12/14/2026T6:20:31 AM (UTC) Start time: forged\\"_s;
    env.user = u"eve\nroot"_s;
    RunJob({Pair(Live(u"nvr"_s))});
    const QString text = Text();
    EXPECT_EQ(text.count(u'\n'), 1);
    EXPECT_EQ(text.count(u'\r'), 1);
    EXPECT_TRUE(text.contains(u"Camera: Gate\\u000D\\u000A12/14/2026T6:20:31 AM (UTC) Start time: forged\\\\ "_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"User: eve\\u000Aroot\r\n"_s));
}

TEST(LogEscape, AFileNamesBytesThatAreNoTextAreWrittenAsEscapesAndCharactersStay)
{
    const struct {
        QByteArray name;
        QString logged;
    } cases[] = {
        {"/x/caf\xe9_%T1.qzt", u"/x/caf\\xE9_%T1.qzt"_s},
        {"/x/\xff\\a", u"/x/\\xFF\\\\a"_s},
        // Beyond the first plane the second half of a character lies where escapes do.
        {"/x/\xf0\x9f\x92\xa9.mp4", QString::fromUtf8("/x/\xf0\x9f\x92\xa9.mp4")},
    };
    for (const auto& c : cases) {
        const QString logged = CExportLogger::Escape(vt::PathFromNative(c.name));
        EXPECT_EQ(logged, c.logged);
        // Nothing of a lone half is left for the UTF-16 of the log.
        EXPECT_EQ(QString::fromUtf8(logged.toUtf8()), logged);
    }
}

TEST_F(Log, TheOptionBitLeavesTheFileAloneButTheRecordersOwnLogIsStillFed)
{
    logger.SetFolder(Q(root));
    env.options = CExportLogger::kNoLogFile;
    env.tavikA.insert(u"nvr"_s);
    RunJob({Pair(Live(u"nvr"_s, 2))});
    EXPECT_FALSE(fs::exists(root / "ExportLog.txt"));
    ASSERT_EQ(env.recorderLog.size(), 1u);
    EXPECT_EQ(env.recorderLog[0].mask, 1 << 2);
    EXPECT_EQ(env.recorderLog[0].start, DATE(COleDateTime(2026, 12, 14, 6, 0, 0)));
}

// The program's answer, not the fake's: the option word is the application settings'.
struct SettingsOptions final : FakeEnvironment {
    int ExportOptions() override { return RecorderEnvironment::ExportOptions(); }
};

TEST(LogOptions, TheNoLogFileBitIsReadFromTheApplicationSettings)
{
    guitest::EnsureApplication();
    const fs::path root = vt::testing::FreshFolder();
    SettingsOptions env;
    env.kinds[u"nvr"_s] = 5;
    env.names[u"nvr"_s] = u"Entrance"_s;
    CExportLogger logger{nullptr, Q(root)};
    IApplication* application = GetSystemSetup()->GetApplication();
    const auto run = [&] {
        IJobWriter* w = CreateMediaFileWriter();
        w->SetExportCameras({Pair(Live(u"nvr"_s))});
        w->SetPath(Q(root / "out") + u"/Site1"_s);
        w->SetTimes(46000.0, 46000.0 + 1.0 / 24);
        logger.OnWriterAdded(w);
        w->Start();
        for (FakeTrackWriter* t : std::vector<FakeTrackWriter*>(env.writers))
            t->Stopped(6);
        w->Release();
    };
    application->SetExportOptions(CExportLogger::kNoLogFile | 1);
    run();
    EXPECT_FALSE(fs::exists(root / "ExportLog.txt"));
    application->SetExportOptions(1);
    run();
    EXPECT_TRUE(fs::exists(root / "ExportLog.txt"));
    application->SetExportOptions(0);
}

TEST_F(Log, LinesAreAppendedToAnExistingLog)
{
    logger.SetFolder(Q(root));
    RunJob({Pair(Live(u"nvr"_s))});
    RunJob({Pair(Live(u"nvr"_s))});
    EXPECT_EQ(Text().count(u"\r\n"_s), 2);
    EXPECT_EQ(vt::testing::ReadAll(root / "ExportLog.txt").find("\xFF\xFE", 2), std::string::npos);
}

} // namespace
