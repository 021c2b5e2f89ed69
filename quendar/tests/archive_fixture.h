// What the replay and search fixtures share: unit stamps of times in the library's base, and
// archives written from records made to order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <QString>

#include "archive/qzt_writer.h"
#include "quendar/search/searchtools.h"
#include "records/writer.h"
#include "testsupport/archives.h"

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
    std::vector<TNX::Qzt::TrackInfo> infos;
    std::vector<vt::testing::ArchiveSample> samples;
    for (const ArchiveTrack& t : tracks) {
        infos.push_back(t.info);
        for (const auto& [time, record] : t.samples)
            samples.push_back({t.info.id, time, record});
    }
    EXPECT_TRUE(vt::testing::WriteArchive(path, infos, samples, 64 * 1024, finish));
    return path;
}

} // namespace archivetest
