// A three-file archive whose middle data file is missing, of another set or damaged, opened as a
// user opens it: it plays on past the lost stretch, and one box per open names the data file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "../apphost.h"
#include "player/playmode.h"
#include "qztgen.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

// DATE counts days, so positions in the recording are built as first + n * kSecond.
constexpr DATE kSecond = 1.0 / 86400;

struct Case {
    const char* name;
    // Foreign puts the same-numbered file of a second set in the middle file's place; HeaderByte
    // leaves the file there and flips a single bit near its start.
    enum Harm { Intact, Missing, Foreign, HeaderByte } harm;
    const char* says; // the box's text after the data file's name; empty: no box
};

class MiddleDataFile : public ProgramTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_TRUE(dir.isValid());
    }
    // The program ends here, while dir still exists, so the folder is deleted only after its user
    // is gone.
    void TearDown() override { app.reset(); }

    // A 20 s set of two tracks in three data files.
    QString Generate(const QString& stem)
    {
        qztgen::Options o;
        o.output = dir.filePath(stem + u".qzt"_s).toStdString();
        o.tracks = 2;
        o.duration = 20;
        o.maxFileKb = 3100;
        if (qztgen::Generate(o) != 0)
            return {};
        return QString::fromStdString(o.output);
    }
    // Valid only once app is set, as it dereferences app without a check.
    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }

    QTemporaryDir dir;
    std::unique_ptr<Started> app;
};

TEST_P(MiddleDataFile, PlaysPastItAndIsToldOncePerOpen)
{
    const Case& c = GetParam();
    const QString path = Generate(u"base"_s);
    ASSERT_FALSE(path.isEmpty());
    const QString middle = dir.filePath(u"base.002.qzd"_s);
    // With a third file present, 002 has recorded data on both sides, so there is something to
    // play after the loss.
    ASSERT_TRUE(QFileInfo::exists(dir.filePath(u"base.003.qzd"_s))) << "the set has fewer than three data files";
    switch (c.harm) {
    case Case::Intact:
        break;
    case Case::Missing:
        ASSERT_TRUE(QFile::remove(middle));
        break;
    case Case::Foreign: {
        ASSERT_FALSE(Generate(u"other"_s).isEmpty());
        // QFile::copy does not overwrite, so the old file has to go first.
        ASSERT_TRUE(QFile::remove(middle));
        ASSERT_TRUE(QFile::copy(dir.filePath(u"other.002.qzd"_s), middle));
        break;
    }
    case Case::HeaderByte: {
        QFile file(middle);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(20));
        char byte = 0;
        ASSERT_TRUE(file.getChar(&byte));
        // getChar moved the position to 21; without seeking back the changed byte would land one
        // too far.
        ASSERT_TRUE(file.seek(20));
        // XOR with 1 changes the byte whatever its value, so the file is sure to differ.
        ASSERT_TRUE(file.putChar(static_cast<char>(byte ^ 0x01)));
        break;
    }
    }

    // Made before the program starts, since opening the file at start-up may already show the box.
    viewertest::MessageBoxCloser box;
    app = std::make_unique<Started>(QStringList{path});
    ASSERT_TRUE(app->started);
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownTime(Player(), 1) > 0; }, std::chrono::seconds(60)));
    DATE first = 0, last = 0;
    // The mode is tested first, so first is taken only from a picture seen in forward play. All
    // later positions count from it.
    ASSERT_TRUE(guitest::WaitFor(
        [&] { return Player().GetPlaybackMode() == PlayModeForward && (first = ShownTime(Player(), 1)) > 0; },
        std::chrono::seconds(30)));
    last = first + 19 * kSecond;

    // Into the lost stretch, past it and back: the pictures after it are shown, and the seeks
    // bring no further box.
    for (const DATE to : {first + 10 * kSecond, first + 16 * kSecond, first + 2 * kSecond, first + 10 * kSecond}) {
        Player().SetPlaybackTime(to);
        guitest::Drain();
    }
    ASSERT_TRUE(
        guitest::WaitFor([&] { return ShownTime(Player(), 1) > first + 14.5 * kSecond; }, std::chrono::seconds(90)))
        << "the picture stands at " << (ShownTime(Player(), 1) - first) / kSecond << " s";
    EXPECT_LE(ShownTime(Player(), 1), last + kSecond);
    guitest::Drain();

    // For Missing this ends "without its data file base.002.qzd, which is missing."; for Intact
    // says is empty, and so is the expected text.
    const QString expected =
        *c.says ? u"The file %1 is played without its data file base.002.qzd, which %2."_s.arg(path).arg(
                      QString::fromUtf8(c.says))
                : QString();
    if (!expected.isEmpty()) {
        ASSERT_TRUE(guitest::WaitFor([&] { return box.Count() > 0; }, std::chrono::seconds(10)));
    }
    EXPECT_EQ(box.Text(), expected);
    EXPECT_EQ(box.Count(), expected.isEmpty() ? 0 : 1);
    EXPECT_TRUE(app->Frame().GetMainWindow().GetLastError().isEmpty()) << "a set that plays is no failure";

    // Opened again while it is shown, it is no new open; opened after another file, it is.
    app->Frame().OpenFile(path);
    guitest::Drain();
    const QDir again(dir.filePath(u"again"_s));
    ASSERT_TRUE(again.mkpath(u"."_s));
    // The set is copied as harmed, so a missing middle file is missing in the copy too. The filter
    // leaves out the "other" set, and QDir::Files the new folder itself.
    for (const QFileInfo& file : QDir(dir.path()).entryInfoList({u"base.*"_s}, QDir::Files))
        ASSERT_TRUE(QFile::copy(file.filePath(), again.filePath(file.fileName())));
    const QString copy = again.filePath(u"base.qzt"_s);
    for (const QString& next : {copy, path}) {
        app->Frame().OpenFile(next);
        // The old picture may still stand, so a shown time alone would not prove the switch; the
        // tile must name the new file as well.
        ASSERT_TRUE(
            guitest::WaitFor([&] { return Player().GetCamID(1).DeviceText() == next && ShownTime(Player(), 1) > 0; },
                             std::chrono::seconds(60)));
    }
    // One box each for the start, the copy and the return to the first path make 3; reopening the
    // file already shown adds none.
    const int told = expected.isEmpty() ? 0 : 3;
    // The result is not checked here: on a timeout the count below fails and shows the number. The
    // Drain after it gives a surplus box the chance to be counted.
    guitest::WaitFor([&] { return box.Count() >= told; }, std::chrono::seconds(20));
    guitest::Drain();
    EXPECT_EQ(box.Count(), told);
}

// A foreign file and a damaged header share one text, as the box does not tell them apart. The
// names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sets, MiddleDataFile,
    ::testing::Values(Case{"Intact", Case::Intact, ""}, Case{"Missing", Case::Missing, "is missing"},
                      Case{"OfAnotherSet", Case::Foreign, "is damaged or belongs to another export"},
                      Case{"HeaderByteFlipped", Case::HeaderByte, "is damaged or belongs to another export"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
