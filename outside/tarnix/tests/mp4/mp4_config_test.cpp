// The H.264 configuration of an .mp4 as the file reader takes it: records whose parameter sets
// run past their end, or are empty, make the file one that does not open.
#include "mp4_support.h"

#include "mp4/mp4file.h"

using namespace Mp4Test;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Mp4AvcConfig, OnlyRecordsWhoseParameterSetsAreThereInFullAreUsable)
{
    const struct {
        const char* what;
        Bytes bytes;
        bool usable;
    } cases[] = {
        {"none: the sets come with the pictures", {}, true},
        {"Annex B sets", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68}, true},
        {"one SPS and one PPS", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68}, true},
        {"high-profile extension bytes after the sets",
         {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 1, 0x67, 1, 0, 1, 0x68, 0xFD, 0xF8, 0xF8, 0},
         true},
        {"an SPS length of 0xFFFF", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0xFF, 0xFF, 0x67, 0x42, 1, 0, 1, 0x68}, false},
        {"a PPS running past the end", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 1, 0x67, 1, 0, 9, 0x68}, false},
        {"an empty SPS", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 1, 0x68}, false},
        {"the PPS count missing", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 1, 0x67}, false},
        {"a length cut in half", {1, 0x42, 0, 0x1E, 0xFF, 0xE2, 0, 1, 0x67, 0}, false},
        {"version 0", {0, 0x42, 0, 0x1E, 0xFF, 0xE0, 0}, false},
        {"units of three bytes", {1, 0x42, 0, 0x1E, 0xFE, 0xE0, 0}, false},
        {"too short for a record", {1, 0x42, 0, 0x1E}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNX::Mp4::IsUsableAvcConfig(c.bytes.data(), c.bytes.size()), c.usable) << c.what;
}

// The clip with the first avcC record's first SPS length replaced.
QString WithSpsLength(const QTemporaryDir& dir, std::uint16_t length)
{
    QFile source(MediaPath("h264.mp4"));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    const qsizetype box = bytes.indexOf("avcC");
    EXPECT_GT(box, 0);
    if (box <= 0)
        return {};
    // version, profile, compatibility, level, unit length, SPS count, then the SPS's length
    const qsizetype at = box + 4 + 6;
    bytes[at] = static_cast<char>(length >> 8);
    bytes[at + 1] = static_cast<char>(length & 0xFF);
    const QString path = dir.filePath(QStringLiteral("sps-%1.mp4").arg(length, 4, 16, QLatin1Char('0')));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}

TEST(Mp4AvcConfig, AFileWhoseSpsLengthRunsPastItsRecordDoesNotOpenAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString damaged = WithSpsLength(dir, 0xFFFF);
    ASSERT_FALSE(damaged.isEmpty());
    TNX::Mp4::File file;
    QString why;
    EXPECT_FALSE(file.Open(damaged, &why));
    EXPECT_EQ(why, QStringLiteral("the file's H.264 configuration is damaged"));

    // The clip itself opens, so the test reads the record where it lies.
    TNX::Mp4::File good;
    EXPECT_TRUE(good.Open(MediaPath("h264.mp4"), &why)) << why.toStdString();

    // Through the SDK's connector the file is refused, as other damaged files are.
    Device device;
    EXPECT_TRUE(FAILED(device.Connect(damaged)));
    EXPECT_FALSE(device.proxy);
}

} // namespace
