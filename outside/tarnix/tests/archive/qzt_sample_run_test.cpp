// Records read side by side: runs of forward moves give what the single moves give, on the same
// positions, and the check that sums a run's blocks side by side still names the blocks that do
// not verify in the order they lie.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "archive/qzt_format.h"
#include "qzt_fixture.h"
#include "tarnix/results.h"

using namespace qzttest;
using TNX::Qzt::Archive;
using TNX::Qzt::Entry;
using TNX::Qzt::kEndOfTrack;
using TNX::Qzt::Reader;
using TNX::Qzt::Sample;

namespace {

constexpr std::uint32_t kTrack = 3;
constexpr int kRecords = 24;
// Large enough that a run is read on several threads and bounded by its bytes; three records a
// data file.
constexpr std::size_t kLength = std::size_t{1} << 20;

struct Move {
    HRESULT result;
    std::int64_t time;
    bool payloadWritten; // the bytes are those written for that time
    bool operator==(const Move&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Move& m)
{
    return os << "{" << m.time << " hr " << std::hex << m.result << std::dec << (m.payloadWritten ? "" : " other")
              << "}";
}
Move MoveOf(HRESULT hr, const Sample& s)
{
    const bool ok = SUCCEEDED(hr);
    return {hr, ok ? s.time : 0, ok && s.payload == PayloadFor(kTrack, s.time, kLength)};
}

class QztSampleRun : public ::testing::Test {
protected:
    QString Path() const { return m_dir.filePath(QStringLiteral("run.qzt")); }
    void Write()
    {
        SetPlan plan;
        plan.maxFileKb = 3200;
        plan.tracks = {{kTrack, Times(10'000'000, 10'000'000, kRecords), kLength}};
        WriteSet(Path(), plan);
    }
    Entry EntryOf(int record)
    {
        Reader r;
        EXPECT_EQ(r.Open(Path()), S_OK);
        return r.Set()->EntryAt(0, static_cast<std::size_t>(record));
    }
    // A payload byte past the head of the record, so that only its checksum tells.
    void Damage(int record)
    {
        const Entry e = EntryOf(record);
        FlipByte(TNX::Qzt::DataFileName(Path(), e.file), e.offset + TNX::Qzt::kBlockHeaderSize + 5000);
    }
    QTemporaryDir m_dir;
};

TEST_F(QztSampleRun, RunsGiveWhatSingleMovesGiveOnTheSamePositions)
{
    const struct {
        const char* name;
        std::vector<int> damaged;
        int missingFile; // 0: none
    } cases[] = {
        {"intact", {}, 0},
        {"two records in one run do not verify", {5, 6}, 0},
        {"the first and the last do not verify", {0, kRecords - 1}, 0},
        {"a data file is missing", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write();
        for (int record : c.damaged)
            Damage(record);
        if (c.missingFile)
            std::filesystem::remove(Local(TNX::Qzt::DataFileName(Path(), static_cast<std::uint32_t>(c.missingFile))));

        // The single moves from a position taken by time, past every failure, to the end.
        std::vector<Move> expected;
        {
            Reader r;
            ASSERT_EQ(r.Open(Path()), S_OK);
            Sample s;
            ASSERT_EQ(r.SampleAt(kTrack, 30'000'000, &s), S_OK);
            for (int guard = 0; guard < 2 * kRecords; ++guard) {
                const HRESULT hr = r.NextSample(kTrack, &s);
                expected.push_back(MoveOf(hr, s));
                if (hr == kEndOfTrack)
                    break;
            }
        }
        std::size_t failed = 0;
        for (const Move& m : expected)
            failed += FAILED(m.result) && m.result != kEndOfTrack;
        EXPECT_EQ(failed, c.missingFile ? 3u : c.damaged.size() - (c.damaged.size() && c.damaged[0] == 0 ? 1 : 0));

        for (const std::size_t max : {std::size_t{1}, std::size_t{5}, std::size_t{16}}) {
            SCOPED_TRACE(max);
            Reader r;
            ASSERT_EQ(r.Open(Path()), S_OK);
            Sample s;
            ASSERT_EQ(r.SampleAt(kTrack, 30'000'000, &s), S_OK);
            std::vector<Move> got;
            std::vector<Reader::SampleMove> run;
            for (int guard = 0; guard < 2 * kRecords && (got.empty() || got.back().result != kEndOfTrack); ++guard) {
                ASSERT_EQ(r.NextSamples(kTrack, max, &run), S_OK);
                ASSERT_FALSE(run.empty());
                ASSERT_LE(run.size(), max);
                for (std::size_t k = 0; k < run.size(); ++k) {
                    EXPECT_TRUE(SUCCEEDED(run[k].result) || k + 1 == run.size()) << "a failure ends its run";
                    got.push_back(MoveOf(run[k].result, run[k].sample));
                }
            }
            EXPECT_EQ(got, expected);
            // Past the end the position stays on the last record.
            ASSERT_EQ(r.PreviousSample(kTrack, &s), S_OK);
            EXPECT_EQ(s.time, 10'000'000LL * (kRecords - 1));
        }
        std::filesystem::remove_all(Local(m_dir.path()));
        std::filesystem::create_directory(Local(m_dir.path()));
    }
}

TEST_F(QztSampleRun, RunsRefuseWhatTheSingleMoveRefuses)
{
    Write();
    Reader closed;
    std::vector<Reader::SampleMove> run;
    EXPECT_EQ(closed.NextSamples(kTrack, 4, &run), TNX::Qzt::kNotOpen);
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    EXPECT_EQ(r.NextSamples(kTrack + 1, 4, &run), E_INVALIDARG);
    EXPECT_EQ(r.NextSamples(kTrack, 0, &run), E_INVALIDARG);
    // A run stops at its bytes' bound however many records are asked for.
    ASSERT_EQ(r.NextSamples(kTrack, 1000, &run), S_OK);
    ASSERT_FALSE(run.empty());
    EXPECT_LE((run.size() - 1) * kLength, Reader::kRunBytes);
    EXPECT_LT(run.size(), std::size_t{kRecords});
}

TEST_F(QztSampleRun, TheCheckNamesTheBlocksThatDoNotVerifyInTheirOrder)
{
    Write();
    const int damaged[] = {1, 2, 4, 10, 11};
    for (int record : damaged)
        Damage(record);
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    const std::atomic<bool> never{false};
    std::atomic<int> progress{0};
    const TNX::Qzt::CheckResult check = TNX::Qzt::CheckSet(*r.Set(), never, progress);
    EXPECT_FALSE(check.intact);
    EXPECT_TRUE(check.damaged);
    EXPECT_EQ(progress.load(), 100);
    QStringList expected;
    for (int record : damaged) {
        const Entry e = EntryOf(record);
        expected << QStringLiteral("%1: sample at %2 does not verify")
                        .arg(TNX::Qzt::DataFileName(Path(), e.file))
                        .arg(e.offset);
    }
    EXPECT_EQ(check.problems, expected);
    ASSERT_EQ(check.files.size(), r.Set()->DataFileCount() + 1);
    for (std::size_t f = 1; f < check.files.size(); ++f) {
        bool holdsDamage = false;
        for (int record : damaged)
            holdsDamage = holdsDamage || EntryOf(record).file == f;
        EXPECT_EQ(check.files[f].intact, !holdsDamage) << f;
    }
}

} // namespace
