// ffmpeg's decodes of the media fixture's files and its archive sets, read from the files the fixture made before the
// test program started. A test that started ffmpeg itself would fork with its threads running,
// which ThreadSanitizer cannot follow; so every decode a test compares with is listed in
// outside/tarnix/tests/media/frames.list, and the fixture writes each one to a file named by
// the digest of its line.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vt::testing {

// The name of the fixture's file holding one decode: the line of frames.list that asks for it
// ("FILE STREAM FILTER", single spaces), digested, as make_media.sh names it.
inline QString FrameFileName(const QString& file, int stream, const QString& filter)
{
    const QByteArray line = QStringLiteral("%1 %2 %3").arg(file).arg(stream).arg(filter).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(line, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".bgra");
}

// The pictures of video stream `stream` of the fixture's `file` (a name in `folder`) as ffmpeg
// decodes them through `filter` and then to 32-bit pixels, in presentation order; each of the
// given size. Empty, with the reason in `error`, when the fixture has no such decode.
inline std::vector<QImage> FixtureFrames(const QString& folder, const QString& file, int stream, const QString& filter,
                                         QSize size, QString* error)
{
    std::vector<QImage> frames;
    QFile in(folder + QLatin1Char('/') + FrameFileName(file, stream, filter));
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2 (the media fixture makes it for the line \"%3 %4 %5\" of frames.list)")
                     .arg(in.fileName(), in.errorString(), file)
                     .arg(stream)
                     .arg(filter);
        return frames;
    }
    const QByteArray raw = in.readAll();
    const qsizetype bytes = qsizetype{size.width()} * size.height() * 4;
    if (bytes <= 0 || raw.isEmpty() || raw.size() % bytes != 0) {
        *error = QStringLiteral("%1: %2 bytes are no whole number of %3x%4 pictures")
                     .arg(in.fileName())
                     .arg(raw.size())
                     .arg(size.width())
                     .arg(size.height());
        return frames;
    }
    error->clear();
    for (qsizetype at = 0; at < raw.size(); at += bytes)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(raw.constData() + at), size.width(), size.height(),
                                QImage::Format_RGB32)
                             .copy());
    return frames;
}

// Every picture of track `track` (its stream, from 1) of the fixture's `file` as ffmpeg decodes it
// and scales it to `size` on libswscale's bicubic path; why there are none added to `errors`.
inline std::vector<QImage> ScaledTrackFrames(const QString& folder, const QString& file, int track, QSize size,
                                             QString& errors)
{
    QString error;
    std::vector<QImage> frames =
        FixtureFrames(folder, file, track - 1,
                      QStringLiteral("scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height()), size, &error);
    if (!error.isEmpty())
        errors += error + QLatin1Char('\n');
    return frames;
}

// The largest difference of one colour channel between two pictures' pixels; 256 when their
// sizes differ.
inline int MaxDifference(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return worst;
}

// Where the video control puts the picture of a source of that size in a site: as large as
// fits, centred.
inline QRect PictureIn(QSize site, QSize source = QSize(160, 120))
{
    QSize size;
    if (site.width() * source.height() > site.height() * source.width())
        size = QSize(static_cast<int>(std::lround(site.height() * double(source.width()) / source.height())),
                     site.height());
    else
        size =
            QSize(site.width(), static_cast<int>(std::lround(site.width() * double(source.height()) / source.width())));
    return QRect(QPoint((site.width() - size.width()) / 2, (site.height() - size.height()) / 2), size);
}

// Copies the fixture's archive set STEM (its catalogue STEM.qzt and its one data file
// STEM.001.qzd) from `folder` into `target`.
inline bool CopyArchiveSet(const QString& folder, const QString& stem, const QString& target)
{
    for (const QString& name : {stem + QStringLiteral(".qzt"), stem + QStringLiteral(".001.qzd")})
        if (!QFile::copy(folder + QLatin1Char('/') + name, target + QLatin1Char('/') + name))
            return false;
    return true;
}

} // namespace vt::testing
