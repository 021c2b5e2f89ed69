// Record heads in batches: the GOV header fields of many records per call, from the index where
// it carries them, else from head reads, on the positions and with the results of the single
// head moves; and the check, which proves the index's heads against the records.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "archive/qzt_format.h"
#include "qzt_fixture.h"
#include "tarnix/archive.h"
#include "tarnix/results.h"

using namespace qzttest;
using TNX::hrFileOpenFailure;
using TNX::Qzt::HeadOfRecord;
using TNX::Qzt::kEndOfTrack;
using TNX::Qzt::Reader;
using TNX::Qzt::RecordHead;
using TNX::Qzt::Sample;

namespace {

constexpr std::uint32_t kTrack = 7;
constexpr int kRecords = 30;
constexpr std::size_t kLength = 40 << 10; // two records a data file of 100 KiB

// A record beginning with a GOV header whose fields follow from its number; every fifth is
// something else (a short record, a foreign one), which searches must tell apart.
Bytes RecordFor(int i, bool runs = false)
{
    using namespace TNX::Qzt;
    const std::int64_t time = 10'000'000LL * (i + 1);
    // For runs: flags change every fourth record, the segment every sixth, and the stamp runs
    // backwards once, at the twelfth record; from the twentieth on the records are alike GOVs, a
    // steady stretch that only cuts split.
    const bool steady = runs && i >= 20;
    Bytes b = PayloadFor(kTrack, time, i % 10 == 4 && !steady ? 60 : kLength);
    if (i % 5 == 4 && !steady)
        return b;
    Put32(b.data() + kGovZero, 0);
    Put32(b.data() + kGovMagic, kGovMagicWord);
    Put16(b.data() + kGovHeaderLength, kGovLength);
    b[kGovSegment] = static_cast<std::uint8_t>(runs ? (steady ? 1 : i / 6 % 2) : i % 3);
    Put32(b.data() + kGovFlags, runs ? 1u << (steady ? 2 : i / 4 % 3) : 1u << (i % 11));
    Put64(b.data() + kGovLastFrameStamp, runs && i == 11 ? 0x800 : 0x1000 + static_cast<std::uint64_t>(i));
    b[kGovFrameRate] = static_cast<std::uint8_t>(i % 2 ? 1 : 16);
    b[kGovVideoStandard] = static_cast<std::uint8_t>(i % 2);
    return b;
}

RecordHead HeadFor(int i)
{
    const Bytes b = RecordFor(i);
    return HeadOfRecord(b.data(), b.size());
}

struct Move {
    std::int64_t time;
    RecordHead head;
    HRESULT result;
    bool operator==(const Move&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Move& m)
{
    return os << "{" << m.time << " gov " << m.head.isGov << " flags " << m.head.flags << " hr " << std::hex << m.result
              << std::dec << "}";
}

// Single head moves: `step` from an unpositioned track to the end.
std::vector<Move> SingleMoves(Reader& r, int step)
{
    std::vector<Move> moves;
    for (int guard = 0; guard < 2 * kRecords; ++guard) {
        Sample s;
        const HRESULT hr = step > 0 ? r.NextSampleHead(kTrack, 124, &s) : r.PreviousSampleHead(kTrack, 124, &s);
        moves.push_back({hr == S_OK ? s.time : 0,
                         hr == S_OK ? HeadOfRecord(s.payload.data(), s.payload.size()) : RecordHead{}, hr});
        if (hr == kEndOfTrack)
            break;
    }
    return moves;
}

// The same walk in batches of `batch`, a failed move ending a batch.
std::vector<Move> BatchMoves(Reader& r, int step, std::size_t batch)
{
    std::vector<Move> moves;
    std::vector<Reader::HeadMove> got;
    for (int guard = 0; guard < 2 * kRecords; ++guard) {
        EXPECT_EQ(r.HeadMoves(kTrack, step, std::nullopt, batch, &got), S_OK);
        EXPECT_FALSE(got.empty());
        EXPECT_LE(got.size(), batch);
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_TRUE(SUCCEEDED(got[k].result) || k + 1 == got.size()) << "a failure ends its batch";
            moves.push_back({got[k].time, got[k].head, got[k].result});
        }
        if (got.empty() || got.back().result == kEndOfTrack)
            break;
    }
    return moves;
}

enum class Form { Current, FirstVersion, Unfinished, CurrentFileMissing, FirstVersionFileMissing, CurrentFileCutShort };

struct Case {
    const char* name;
    Form form;
    bool carriesHeads;
};

class QztHeadSet : public ::testing::Test {
protected:
    QString Path() const { return m_dir.filePath(QStringLiteral("heads.qzt")); }
    void Write(std::uint16_t version, bool finish, bool runs = false)
    {
        TNX::Qzt::Writer w;
        ASSERT_EQ(w.Create(Path(), 100), S_OK);
        ASSERT_EQ(w.SetVersion(version), S_OK);
        TNX::Qzt::TrackInfo info;
        info.id = kTrack;
        info.video = true;
        ASSERT_EQ(w.AddTrack(info), S_OK);
        ASSERT_EQ(w.Start(), S_OK);
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(w.AddSample(kTrack, 10'000'000LL * (i + 1), RecordFor(i, runs)), S_OK);
        if (finish) {
            ASSERT_EQ(w.Finish(), S_OK);
        }
    }
    QTemporaryDir m_dir;
};

class QztRecordHeads : public QztHeadSet, public ::testing::WithParamInterface<Case> {
protected:
    void Make(Form form, bool runs = false)
    {
        const bool old = form == Form::FirstVersion || form == Form::FirstVersionFileMissing;
        Write(old ? TNX::Qzt::kVersionPlainIndex : TNX::Qzt::kVersion, form != Form::Unfinished, runs);
        if (form == Form::CurrentFileMissing || form == Form::FirstVersionFileMissing)
            std::filesystem::remove(Local(TNX::Qzt::DataFileName(Path(), 4)));
        // An interrupted copy: the second record of the fourth file lies past its end.
        if (form == Form::CurrentFileCutShort)
            std::filesystem::resize_file(Local(TNX::Qzt::DataFileName(Path(), 4)), 60 << 10);
    }
};

TEST_P(QztRecordHeads, BatchesGiveWhatSingleHeadMovesGiveBothWays)
{
    Make(GetParam().form);
    Reader batched;
    ASSERT_EQ(batched.Open(Path()), S_OK);
    EXPECT_EQ(batched.Set()->CarriesHeads(), GetParam().carriesHeads);
    for (const int step : {1, -1}) {
        SCOPED_TRACE(step);
        Reader a;
        ASSERT_EQ(a.Open(Path()), S_OK);
        const std::vector<Move> expected = SingleMoves(a, step);
        for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            Reader r;
            ASSERT_EQ(r.Open(Path()), S_OK);
            EXPECT_EQ(BatchMoves(r, step, batch), expected) << "batches of " << batch;
        }
        // Every record read is the one written.
        int read = 0;
        for (const Move& m : expected)
            if (m.result == S_OK) {
                const int i = static_cast<int>(m.time / 10'000'000) - 1;
                EXPECT_EQ(m.head, HeadFor(i)) << i;
                ++read;
            }
        EXPECT_GE(read, kRecords - 2);
    }
    // A batch starting at a time starts on the position GetSampleHeadAt takes and shares it.
    std::vector<Reader::HeadMove> got;
    ASSERT_EQ(batched.HeadMoves(kTrack, 1, 125'000'000, 3, &got), S_OK);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].time, 120'000'000);
    EXPECT_EQ(got[2].time, 140'000'000);
    Sample s;
    ASSERT_EQ(batched.NextSample(kTrack, &s), S_OK);
    EXPECT_EQ(s.time, 150'000'000);
}

// Runs of records with equal flags, segment and GOV mark and forward stamps, expanded, are the
// single forward head moves with their results, up to and with the first record after the given
// time, no run across a cut; a set whose index has no heads has none.
TEST_P(QztRecordHeads, RunsExpandToTheSingleHeadMovesForward)
{
    using TNX::Qzt::RunLimits;
    Make(GetParam().form, true);
    Reader a;
    ASSERT_EQ(a.Open(Path()), S_OK);
    const std::vector<Move> single = SingleMoves(a, 1);
    const auto moveOf = [](const TNX::MediaFileRecordHead& h) {
        return Move{SUCCEEDED(h.result) ? h.time : 0,
                    SUCCEEDED(h.result) ? RecordHead{h.lastFrameStamp, h.flags, h.segment, h.frameRateCode,
                                                     h.videoStandard, h.isGov != 0}
                                        : RecordHead{},
                    h.result};
    };
    const RunLimits cases[] = {
        {INT64_MAX, 0, 0},
        {140'000'000, 0, 0},
        {135'000'000, 0, 0},
        {INT64_MAX, 5'000'000, 30'000'000}, // cuts between records
        {INT64_MAX, 15'000'000, 30'000'000}, // the steady stretch's first column holds two, the next three
        {250'000'000, 45'000'000, 20'000'000}, // the records before the origin are runs of one
    };
    for (const RunLimits& limits : cases) {
        // The cut a time lies after; each time before the origin its own.
        const auto span = [&](std::int64_t t) {
            return limits.period == 0 ? 0 : t < limits.origin ? -t : (t - limits.origin) / limits.period;
        };
        std::vector<Move> expected;
        for (const Move& m : single) {
            expected.push_back(m);
            if (FAILED(m.result) || m.time > limits.until)
                break;
        }
        for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "until " << limits.until << ", cuts " << limits.origin << " + k x "
                                            << limits.period << ", batches of " << batch);
            Reader r;
            ASSERT_EQ(r.Open(Path()), S_OK);
            std::vector<TNX::MediaFileRecordRun> runs(batch);
            std::vector<Move> expanded;
            std::size_t runCount = 0;
            bool maximal = true; // neighbours of an intact set differ, or lie across a cut
            for (int guard = 0; guard < 2 * kRecords && expanded.size() < expected.size(); ++guard) {
                std::size_t count = 0;
                const HRESULT hr = r.RunMoves(kTrack, limits, runs.data(), batch, &count);
                if (!GetParam().carriesHeads) {
                    EXPECT_EQ(hr, E_NOTIMPL);
                    return;
                }
                ASSERT_EQ(hr, S_OK);
                ASSERT_GE(count, 1U);
                for (std::size_t k = 0; k < count; ++k) {
                    const TNX::MediaFileRecordRun& run = runs[k];
                    ASSERT_GE(run.count, 1U);
                    const std::size_t at = expanded.size();
                    ASSERT_LE(at + run.count, expected.size()) << "a run past the walk's end";
                    EXPECT_EQ(moveOf(run.first), expected[at]);
                    EXPECT_EQ(moveOf(run.last), expected[at + run.count - 1]);
                    for (std::size_t n = at; n < at + run.count; ++n) {
                        EXPECT_EQ(expected[n].head.flags, run.first.flags) << n;
                        EXPECT_EQ(expected[n].head.isGov, run.first.isGov != 0) << n;
                        EXPECT_EQ(expected[n].head.segment, run.first.segment) << n;
                        EXPECT_EQ(span(expected[n].time), span(run.first.time)) << n;
                        if (n > at) {
                            EXPECT_GE(expected[n].head.lastFrameStamp, expected[n - 1].head.lastFrameStamp) << n;
                        }
                        expanded.push_back(expected[n]);
                    }
                    if (k > 0 && SUCCEEDED(run.first.result) && run.first.time <= limits.until) {
                        const TNX::MediaFileRecordHead& before = runs[k - 1].last;
                        if (before.flags == run.first.flags && before.isGov == run.first.isGov &&
                            before.segment == run.first.segment && before.lastFrameStamp <= run.first.lastFrameStamp &&
                            span(before.time) == span(run.first.time))
                            maximal = false;
                    }
                    ++runCount;
                }
            }
            EXPECT_EQ(expanded, expected);
            if (GetParam().form == Form::Current || GetParam().form == Form::Unfinished) {
                EXPECT_TRUE(maximal) << "a run stopped among equal records";
                EXPECT_LT(runCount, expected.size());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, QztRecordHeads,
                         ::testing::Values(Case{"Current", Form::Current, true},
                                           Case{"FirstVersion", Form::FirstVersion, false},
                                           Case{"Unfinished", Form::Unfinished, true},
                                           Case{"CurrentFileMissing", Form::CurrentFileMissing, true},
                                           Case{"FirstVersionFileMissing", Form::FirstVersionFileMissing, false},
                                           Case{"CurrentFileCutShort", Form::CurrentFileCutShort, true}),
                         [](const auto& param) { return std::string(param.param.name); });

using QztRecordHeadsIndex = QztHeadSet;

TEST_F(QztRecordHeadsIndex, TheFirstVersionIsWrittenAsItWas)
{
    Write(TNX::Qzt::kVersionPlainIndex, true);
    const Bytes cat = ReadFile(Path());
    EXPECT_EQ(TNX::Qzt::Get16(cat.data() + TNX::Qzt::kFhVersion), 1);
    const Bytes data = ReadFile(TNX::Qzt::DataFileName(Path(), 1));
    EXPECT_EQ(TNX::Qzt::Get16(data.data() + TNX::Qzt::kFhVersion), 1);
    // Its index is the first version's: 24 bytes an entry.
    Write(TNX::Qzt::kVersion, true);
    EXPECT_EQ(ReadFile(Path()).size() - cat.size(), std::size_t{kRecords} * (40 - 24));
}

// The check reads every record and proves the heads the searches take from the index: an index
// whose heads differ from the records (its checksums made to match) is not intact.
TEST_F(QztRecordHeadsIndex, TheCheckFindsAHeadTheRecordDoesNotHave)
{
    using namespace TNX::Qzt;
    Write(kVersion, true);
    {
        Reader r;
        ASSERT_EQ(r.Open(Path()), S_OK);
        bool intact = false;
        ASSERT_EQ(r.Check(&intact), S_OK);
        EXPECT_TRUE(intact);
    }
    Bytes cat = ReadFile(Path());
    const std::uint8_t* footer = cat.data() + cat.size() - kFooterSize;
    const std::uint64_t section = Get64(footer + kFtIndexOffset);
    std::uint8_t* sh = cat.data() + section;
    std::uint8_t* body = sh + kSectionHeaderSize;
    const std::uint32_t files = Get32(body);
    const std::uint8_t* track = body + kIndexCountsSize + files * kIndexFileRecordSize;
    std::uint8_t* entry = body + Get64(track + 16) + 3 * kEntrySize;
    Put32(entry + kEnFlags, Get32(entry + kEnFlags) ^ 0x40);
    Put32(sh + kShBodyCrc, Crc32(body, Get64(sh + kShBodyLength)));
    Put32(sh + kShCrc, Crc32(sh, kShCrc));
    WriteFile(Path(), cat);

    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    ASSERT_EQ(r.Set()->condition(), Condition::Finished);
    std::vector<Reader::HeadMove> got;
    ASSERT_EQ(r.HeadMoves(kTrack, 1, std::nullopt, 4, &got), S_OK);
    ASSERT_EQ(got.size(), 4U);
    EXPECT_EQ(got[3].head.flags, HeadFor(3).flags ^ 0x40) << "the searches take the index's word";
    bool intact = true, damaged = false;
    ASSERT_EQ(r.Check(&intact), S_OK);
    EXPECT_FALSE(intact);
    ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
    EXPECT_TRUE(damaged);
}

} // namespace
