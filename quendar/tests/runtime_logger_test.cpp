/*
 * Checks how a logger turns a place such as "A::B", a level and a format into a call on the
 * logging object. Most tests register the fake logging classes first, since the logger creates its
 * objects from the class table, then log and read the entries back from the shared sink. They
 * cover the splitting and length limits of the texts, filtering by level, and behaviour without
 * logging objects. The last two use the global functions, which log only between StartLogging and
 * StopLogging.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread/thread.h"
#include "quendar/runtime/logger.h"
#include "runtime_fakes.h"

using namespace Quendar;
using RuntimeFakes::LogEntry;
using RuntimeFakes::LoggingClasses;

namespace {
// Gives the thread id in decimal and in at least four hex digits; id 26 becomes "Thread 26 (001a):
// ". It reads the calling thread's id, so it must run on the thread that logged.
QString ThreadPrefix()
{
    const DWORD id = GetCurrentThreadId();
    return QString::asprintf("Thread %u (%04x): ", id, id);
}
} // namespace

TEST(Logger, MethodTraceCarriesThreadClassAndMethod)
{
    LoggingClasses classes;
    CRL_Logger logger(QStringLiteral("Quendar"));
    ASSERT_TRUE(logger.IsActive());
    // The place is split at the double colon: the logger's name goes in front of the class, and
    // the method stands alone. Trace names no zone, and "None" is filled in.
    logger.Trace("CArchiveWriter::Cancel", 3, u"Begin");
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].classText, QStringLiteral("Quendar::CArchiveWriter"));
    EXPECT_EQ(entries[0].method, QStringLiteral("Cancel"));
    EXPECT_EQ(entries[0].zone, QStringLiteral("None"));
    EXPECT_EQ(entries[0].level, 3);
    EXPECT_EQ(entries[0].message, ThreadPrefix() + QStringLiteral("Begin"));
}

TEST(Logger, LogUsesItsZoneAndFormatsArguments)
{
    LoggingClasses classes;
    CRL_Logger logger(QStringLiteral("Quendar"));
    logger.Log("CMediaDatabase::OnStateChanged", u"Error", 1, u"Failed with %08X in %s", 0x80004005u,
               QStringLiteral("track"));
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].zone, QStringLiteral("Error"));
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_EQ(entries[0].method, QStringLiteral("OnStateChanged"));
    // Unlike Trace, Log puts no thread prefix before the message.
    EXPECT_EQ(entries[0].message, QStringLiteral("Failed with 80004005 in track"));
}

TEST(Logger, SkipsLevelsAboveTheObjectsLevel)
{
    LoggingClasses classes;
    classes.sink.level = 2;
    CRL_Logger logger(QStringLiteral("Quendar"));
    logger.Trace("A::B", 3, u"three");
    logger.Trace("A::B", 2, u"two");
    logger.Log("A::B", u"Error", 1, u"one");
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[1].level, 1);
    // The same logger obeys the new level at once, so the level is not fixed when the logger is
    // constructed.
    classes.sink.level = 0;
    logger.Log("A::B", u"Error", 1, u"none");
    EXPECT_TRUE(classes.sink.Take().empty());
}

// Without a colon the class part is empty, but the logger's name and separator remain. A single
// trailing colon is enough to end the class, leaving an empty method.
TEST(Logger, PlaceWithoutAColonIsAllMethod)
{
    LoggingClasses classes;
    CRL_Logger logger(QStringLiteral("Quendar"));
    logger.Log("Startup", u"None", 1, u"x");
    logger.Log("Odd:", u"None", 1, u"y");
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].classText, QStringLiteral("Quendar::"));
    EXPECT_EQ(entries[0].method, QStringLiteral("Startup"));
    EXPECT_EQ(entries[1].classText, QStringLiteral("Quendar::Odd"));
    EXPECT_EQ(entries[1].method, QString());
}

TEST(Logger, MessagesAreCutAt511Characters)
{
    LoggingClasses classes;
    CRL_Logger logger(QStringLiteral("Quendar"));
    const QString longText(600, QChar(u'x'));
    logger.Log("A::B", u"None", 1, u"%s", longText);
    // The prefix counts towards the 511 characters: an 18 character prefix leaves room for 493 of
    // the text.
    logger.Trace("A::B", 1, u"%s", longText);
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, longText.left(511));
    EXPECT_EQ(entries[1].message.size(), 511);
    EXPECT_TRUE(entries[1].message.startsWith(ThreadPrefix()));
}

TEST(Logger, ClassTextNeverExceeds49Characters)
{
    struct Case {
        QString logger, className, text;
    };
    // In the last row 30 + 2 + 30 = 62 is too long, so the logger name shrinks to 22 and the class
    // gets the remaining 49 - 22 - 2 = 25. With 30 + 2 + 6 = 38 the same name stays whole.
    const Case cases[] = {
        {QStringLiteral("Quendar"), QStringLiteral("CArchiveWriter"), QStringLiteral("Quendar::CArchiveWriter")},
        // 7 + 2 + 40 = 49: kept whole.
        {QStringLiteral("Quendar"), QString(40, QChar(u'c')), QStringLiteral("Quendar::") + QString(40, QChar(u'c'))},
        // 50: the class is cut to fill 49.
        {QStringLiteral("Quendar"), QString(41, QChar(u'c')), QStringLiteral("Quendar::") + QString(40, QChar(u'c'))},
        // A long logger name keeps 22 characters once the whole is too long.
        {QString(30, QChar(u'L')), QStringLiteral("CTrack"), QString(30, QChar(u'L')) + QStringLiteral("::CTrack")},
        {QString(45, QChar(u'L')), QStringLiteral("CTrack"), QString(22, QChar(u'L')) + QStringLiteral("::CTrack")},
        {QString(30, QChar(u'L')), QString(30, QChar(u'c')),
         QString(22, QChar(u'L')) + QStringLiteral("::") + QString(25, QChar(u'c'))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRL_Logger::ClassText(c.logger, c.className), c.text) << c.text.toStdString();
    // Sweeps combinations of lengths, including two empty names, to check the limit away from the
    // chosen rows.
    for (int name = 0; name <= 60; name += 3)
        for (int cls = 0; cls <= 60; cls += 5)
            EXPECT_LE(CRL_Logger::ClassText(QString(name, QChar(u'n')), QString(cls, QChar(u'c'))).size(), 49);
}

TEST(Logger, WithoutTheLoggingObjectsLoggingIsOff)
{
    // No fake classes are registered in this test, so the logger finds no objects to create.
    CRL_Logger logger(QStringLiteral("Quendar"));
    EXPECT_FALSE(logger.IsActive());
    EXPECT_FALSE(logger.Wants(1));
    logger.Trace("A::B", 1, u"nowhere"); // must simply do nothing
}

TEST(Logger, HoldsBothObjectsForItsLifetime)
{
    LoggingClasses classes;
    {
        CRL_Logger logger(QStringLiteral("Quendar"));
        // The two are the log object and the settings object.
        EXPECT_EQ(classes.sink.liveObjects, 2);
    }
    EXPECT_EQ(classes.sink.liveObjects, 0);
}

TEST(GlobalLogger, LogsOnlyBetweenStartAndStop)
{
    LoggingClasses classes;
    Trace("A::B", 1, u"before");
    EXPECT_EQ(GlobalLogger(), nullptr);
    StartLogging(QStringLiteral("Quendar"));
    Trace("A::B", 1, u"during");
    Log("A::B", u"Error", 1, u"also");
    StopLogging();
    Trace("A::B", 1, u"after");
    const std::vector<LogEntry> entries = classes.sink.Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].message.endsWith(QStringLiteral("during")));
    EXPECT_EQ(entries[1].message, QStringLiteral("also"));
    EXPECT_EQ(classes.sink.liveObjects, 0);
}

// Three threads trace while logging is switched on and off 200 times. How many messages get
// through depends on timing, so the test checks that those recorded are complete and that no
// logging object is left, not their number.
TEST(GlobalLogger, CallsFromWorkersSurviveStartAndStop)
{
    LoggingClasses classes;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            while (!stop)
                Trace("Worker::Run", 1, u"tick %d", 1);
        });
    for (int round = 0; round < 200; ++round) {
        StartLogging(QStringLiteral("Quendar"));
        StopLogging();
    }
    // The workers use stop by reference and may still be logging, so they are joined before the
    // entries and live objects are examined.
    stop = true;
    for (auto& w : workers)
        w.join();
    for (const LogEntry& e : classes.sink.Take()) {
        ASSERT_EQ(e.classText, QStringLiteral("Quendar::Worker"));
        ASSERT_TRUE(e.message.endsWith(QStringLiteral("tick 1")));
    }
    EXPECT_EQ(classes.sink.liveObjects, 0);
}
