// Small sets written with the container writer, and ways to damage them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "testsupport/archives.h"
#include "testsupport/files.h"

namespace qzttest {

using Bytes = std::vector<std::uint8_t>;

// A payload that differs per track and time, so a sample read back proves where it came from.
inline Bytes PayloadFor(std::uint32_t track, std::int64_t time, std::size_t length)
{
    Bytes b(length);
    // The product wraps modulo 2^32 and is taken before the XOR. Only the low 32 bits of the time
    // enter the seed, so times a multiple of 2^32 apart give equal payloads.
    std::uint32_t x = track * 2654435761u ^ static_cast<std::uint32_t>(time);
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        c = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The times must ascend, since WriteSet only ever compares the next unwritten time of each track.
struct TrackPlan {
    std::uint32_t id;
    std::vector<std::int64_t> times;
    std::size_t length = 100;
};

struct SetPlan {
    std::int64_t maxFileKb = 1024;
    std::vector<TrackPlan> tracks;
    bool finish = true;
};

// Properties follow from the id so that tests can predict them: id 3 has a URL and audio, id 4 has
// neither.
inline std::vector<TNX::Qzt::TrackInfo> InfosOf(const SetPlan& plan)
{
    std::vector<TNX::Qzt::TrackInfo> infos;
    for (const auto& t : plan.tracks) {
        TNX::Qzt::TrackInfo info;
        info.id = t.id;
        info.sourceNumber = static_cast<std::int32_t>(t.id) + 100;
        info.name = QStringLiteral("Camera %1").arg(t.id);
        if (t.id % 2)
            info.sourceUrl = QStringLiteral("tavik://10.0.0.%1/video").arg(t.id);
        info.video = true;
        info.audio = t.id % 3 == 0;
        infos.push_back(info);
    }
    return infos;
}

// Writes the plan's samples interleaved by time, as a recorder does.
inline void WriteSet(const QString& path, const SetPlan& plan)
{
    std::vector<vt::testing::ArchiveSample> samples;
    std::vector<std::size_t> next(plan.tracks.size(), 0);
    for (;;) {
        // Merges the tracks by taking the earliest pending time. The comparison is strict, so on
        // equal times the track listed first in the plan goes first. When no track has a time
        // left, best stays -1 and the loop ends.
        int best = -1;
        for (std::size_t t = 0; t < plan.tracks.size(); ++t)
            if (next[t] < plan.tracks[t].times.size() &&
                (best < 0 || plan.tracks[t].times[next[t]] < plan.tracks[best].times[next[best]]))
                best = static_cast<int>(t);
        if (best < 0)
            break;
        const auto& tp = plan.tracks[best];
        const std::int64_t time = tp.times[next[best]++];
        samples.push_back({tp.id, time, PayloadFor(tp.id, time, tp.length)});
    }
    // A fatal assertion returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(vt::testing::WriteArchive(path, InfosOf(plan), samples, plan.maxFileKb, plan.finish));
}

inline std::vector<std::int64_t> Times(std::int64_t first, std::int64_t step, int count)
{
    std::vector<std::int64_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(first + step * i);
    return v;
}

inline std::string Local(const QString& path)
{
    return path.toStdString();
}

inline Bytes ReadFile(const QString& path)
{
    std::ifstream in(Local(path), std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const QString& path, const Bytes& bytes)
{
    std::ofstream out(Local(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void FlipByte(const QString& path, std::uint64_t offset)
{
    Bytes b = ReadFile(path);
    ASSERT_LT(offset, b.size());
    // XOR with a nonzero value is certain to change the byte, and a second flip at the same offset
    // restores it.
    b[offset] ^= 0x5A;
    WriteFile(path, b);
}

using vt::testing::BytesRead;

inline void Truncate(const QString& path, std::uint64_t size)
{
    // Throws if the file cannot be resized, and a size above the current one extends the file.
    std::filesystem::resize_file(Local(path), size);
}

} // namespace qzttest
