// What the replay and search fixtures share: unit stamps of times in the library's base, and
// archives written from records made to order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <QString>

#include "archive/qzt_writer.h"
#include "quendar/records/writer.h"
#include "quendar/search/searchtools.h"

namespace archivetest {

// The unit stamp, without zone or daylight step, of a time in the 100 ns base.
inline std::uint64_t StampOf(std::int64_t time)
{
    return Quendar::MakeUnitStamp(static_cast<std::uint64_t>(Quendar::k1601To2000 + time) * 9 / 1000, 0, 0);
}

struct ArchiveTrack {
    TNX::Qzt::TrackInfo info;
    std::vector<std::pair<std::int64_t, Quendar::ByteVector>> samples; // (time, GOV record)
};

// Every track is added before the first sample; `finish` false leaves the set unfinished.
inline QString WriteArchive(const QString& path, const std::vector<ArchiveTrack>& tracks, bool finish = true)
{
    TNX::Qzt::Writer writer;
    EXPECT_EQ(writer.Create(path, 64 * 1024), S_OK);
    for (const ArchiveTrack& t : tracks)
        EXPECT_EQ(writer.AddTrack(t.info), S_OK);
    EXPECT_EQ(writer.Start(), S_OK);
    for (const ArchiveTrack& t : tracks)
        for (const auto& [time, record] : t.samples)
            EXPECT_EQ(writer.AddSample(t.info.id, time, record), S_OK);
    if (finish) {
        EXPECT_EQ(writer.Finish(), S_OK);
    }
    return path;
}

} // namespace archivetest
