// Archive fixtures: .qzt file sets written to order through the SDK stand-in's writer, and copies
// of a set with one record changed. A test that uses them links the SDK's internal target
// (tarnix_internal).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "archive/qzt_archive.h"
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

// Which of the track's samples (in its time order) has the largest record; the first when none
// is larger. Fails when the set does not open.
inline ::testing::AssertionResult LargestSample(const QString& path, std::uint32_t track, std::size_t* index)
{
    TNX::Qzt::Reader scan;
    if (const HRESULT hr = scan.Open(path); hr != S_OK)
        return ::testing::AssertionFailure() << "Open " << path.toStdString() << ": " << hr;
    std::size_t largestSize = 0;
    *index = 0;
    TNX::Qzt::Sample s;
    for (std::size_t i = 0; scan.NextSample(track, &s) == S_OK; ++i)
        if (s.payload.size() > largestSize) {
            largestSize = s.payload.size();
            *index = i;
        }
    return ::testing::AssertionSuccess();
}

// Copies the set through its reader and writer with one bit of one record flipped: byte `offset`
// (by default the middle one) of the track's `sample`-th sample in its time order. The container
// stays consistent; only the record itself can tell. Fails at the first step refused.
inline ::testing::AssertionResult ChangedCopy(const QString& from, const QString& to, std::uint32_t track,
                                              std::size_t sample, std::optional<std::uint64_t> offset = {})
{
    TNX::Qzt::Reader reader;
    if (const HRESULT hr = reader.Open(from); hr != S_OK)
        return ::testing::AssertionFailure() << "Open " << from.toStdString() << ": " << hr;
    TNX::Qzt::Writer writer;
    if (const HRESULT hr = writer.Create(to, 64 * 1024); hr != S_OK)
        return ::testing::AssertionFailure() << "Create " << to.toStdString() << ": " << hr;
    std::vector<std::uint32_t> ids;
    reader.TrackIds(&ids);
    for (std::uint32_t id : ids) {
        TNX::Qzt::TrackInfo info;
        reader.Track(id, &info);
        if (const HRESULT hr = writer.AddTrack(info); hr != S_OK)
            return ::testing::AssertionFailure() << "AddTrack " << id << ": " << hr;
    }
    if (const HRESULT hr = writer.Start(); hr != S_OK)
        return ::testing::AssertionFailure() << "Start: " << hr;
    for (std::uint32_t id : ids) {
        TNX::Qzt::Sample s;
        for (std::size_t i = 0; reader.NextSample(id, &s) == S_OK; ++i) {
            if (id == track && i == sample)
                s.payload.at(offset.value_or(s.payload.size() / 2)) ^= 0x01;
            if (const HRESULT hr = writer.AddSample(id, s.time, s.payload); hr != S_OK)
                return ::testing::AssertionFailure() << "AddSample " << id << "@" << s.time << ": " << hr;
        }
    }
    if (const HRESULT hr = writer.Finish(); hr != S_OK)
        return ::testing::AssertionFailure() << "Finish: " << hr;
    return ::testing::AssertionSuccess();
}

} // namespace vt::testing
