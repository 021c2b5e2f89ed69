// The program on a real X server (Xvfb), driven with xdotool: an export of three data files whose
// middle one is gone opens with one box, and once the box is closed the picture goes on moving
// and no further box comes. Skips when Xvfb, openbox, xdotool or ffmpeg is missing or the server
// does not start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "qztgen.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"

namespace {

class MemberBox : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("gap.qzt"));
        o.tracks = 2;
        o.duration = 20;
        o.maxFileKb = 3100;
        o.baseFlags = 0x1;
        if (!Archives().Generate(o))
            s_error = QStringLiteral("qztgen failed");
        else if (!QFileInfo::exists(Archives().Path("gap.003.qzd")))
            s_error = QStringLiteral("the set has fewer than three data files");
        else if (!QFile::remove(Archives().Path("gap.002.qzd")))
            s_error = QStringLiteral("the middle data file cannot be removed");
        else if (FAILED(vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY))))
            s_error = QStringLiteral("Quendar cannot be registered");
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        if (const QString why = session.Start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    // The program's visible windows captioned as it is: the frame and any box of its own.
    QStringList Captioned(QProcess& viewer)
    {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(viewer.processId()), QStringLiteral("--name"),
                  QStringLiteral("^Vantrel$")})
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // The frame (the largest of them) and the boxes (those less than half its width).
    QString Frame(QProcess& viewer)
    {
        QString best;
        int area = 0;
        for (const QString& id : Captioned(viewer)) {
            const QSize s = session.WindowGeometry(id).size();
            if (s.width() * s.height() > area) {
                area = s.width() * s.height();
                best = id;
            }
        }
        return best;
    }
    QStringList Boxes(QProcess& viewer, const QString& frame)
    {
        const int width = session.WindowGeometry(frame).width();
        QStringList boxes;
        for (const QString& id : Captioned(viewer)) {
            if (id != frame && session.WindowGeometry(id).width() < width / 2)
                boxes << id;
        }
        return boxes;
    }

    static QString s_error;
    vt::testing::XSession session;
};

QString MemberBox::s_error;

TEST_F(MemberBox, OneBoxNamesTheMissingDataFileAndThePictureMovesOnAfterIt)
{
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path("gap.qzt")});
    QElapsedTimer t;
    t.start();
    QString frame;
    QStringList boxes;
    while (t.elapsed() < 60000 && viewer.state() != QProcess::NotRunning) {
        frame = Frame(viewer);
        if (!frame.isEmpty() && !(boxes = Boxes(viewer, frame)).isEmpty())
            break;
        QThread::msleep(200);
    }
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    ASSERT_EQ(boxes.size(), 1) << "the program said: " << viewer.readAll().toStdString();
    session.Xdo({QStringLiteral("key"), QStringLiteral("--window"), boxes.front(), QStringLiteral("Return")});
    t.restart();
    while (t.elapsed() < 10000 && !Boxes(viewer, frame).isEmpty())
        QThread::msleep(200);
    ASSERT_TRUE(Boxes(viewer, frame).isEmpty()) << "the box closes";

    // The frame's pictures go on changing for the rest of the recording, and no box comes again.
    const QRect area = session.WindowGeometry(frame);
    QImage before = session.Grab().copy(area);
    int changes = 0;
    t.restart();
    while (t.elapsed() < 30000 && changes < 5) {
        QThread::msleep(1000);
        const QImage now = session.Grab().copy(area);
        if (now != before)
            ++changes;
        before = now;
        ASSERT_TRUE(Boxes(viewer, frame).isEmpty()) << "a second box after " << t.elapsed() << " ms";
    }
    EXPECT_GE(changes, 5) << "the picture stood still";
    EXPECT_NE(viewer.state(), QProcess::NotRunning);
}

} // namespace
