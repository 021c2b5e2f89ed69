// Archive fixtures: .qzt file sets written to order through the SDK stand-in's writer. A test
// that uses them links the SDK's internal target (tarnix_internal).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <QString>

#include "archive/qzt_writer.h"

namespace vt::testing {

struct ArchiveSample {
    std::uint32_t track = 0;
    std::int64_t time = 0;
    std::vector<std::uint8_t> payload;
};

// Writes the tracks, then the samples in the given order; an unfinished set when `finish` is
// false. Fails at the first step the writer refuses.
inline ::testing::AssertionResult WriteArchive(const QString& path, const std::vector<TNX::Qzt::TrackInfo>& tracks,
                                               const std::vector<ArchiveSample>& samples, std::int64_t maxFileKb,
                                               bool finish = true)
{
    TNX::Qzt::Writer writer;
    if (const HRESULT hr = writer.Create(path, maxFileKb); hr != S_OK)
        return ::testing::AssertionFailure() << "Create " << path.toStdString() << ": " << hr;
    for (const TNX::Qzt::TrackInfo& info : tracks)
        if (const HRESULT hr = writer.AddTrack(info); hr != S_OK)
            return ::testing::AssertionFailure() << "AddTrack " << info.id << ": " << hr;
    if (const HRESULT hr = writer.Start(); hr != S_OK)
        return ::testing::AssertionFailure() << "Start: " << hr;
    for (const ArchiveSample& s : samples)
        if (const HRESULT hr = writer.AddSample(s.track, s.time, s.payload); hr != S_OK)
            return ::testing::AssertionFailure() << "AddSample " << s.track << "@" << s.time << ": " << hr;
    if (finish)
        if (const HRESULT hr = writer.Finish(); hr != S_OK)
            return ::testing::AssertionFailure() << "Finish: " << hr;
    return ::testing::AssertionSuccess();
}

} // namespace vt::testing
