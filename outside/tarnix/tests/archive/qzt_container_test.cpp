// The container: what a written set reads back as, and what damaged sets give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include <sys/uio.h>

#include "archive/qzt_format.h"
#include "qzt_fixture.h"
#include "tarnix/results.h"

using namespace qzttest;
using TNX::Qzt::Archive;
using TNX::Qzt::Condition;
using TNX::Qzt::Reader;
using TNX::Qzt::Sample;
using TNX::Qzt::Writer;

namespace {

// Writes sets into a temporary folder with the fixture helpers or a Writer of its own, opens them
// through Reader or Archive, and compares what comes back with the payloads the plan implies. Each
// test gets a fresh folder, removed when the fixture goes, so the default name set.qzt can serve
// nearly everywhere. The order of calls is Create, AddTrack, Start, AddSample, Finish, then Open
// and the reads. The parameterized suites derive from this class: they write a good set, let a
// case damage its files on disk, and only then open it.
class QztContainer : public ::testing::Test {
protected:
    QString Path(const char* name = "set.qzt") const { return m_dir.filePath(QString::fromUtf8(name)); }
    // The name of data file n beside the catalogue: for the default name and n = 3 it is
    // set.003.qzd in the same folder. Data files count from 1.
    QString DataPath(std::uint32_t n, const char* name = "set.qzt") const
    {
        return TNX::Qzt::DataFileName(Path(name), n);
    }
    QTemporaryDir m_dir;
};

// Three tracks, one of them empty, times in steps of one second.
SetPlan ThreeTracks()
{
    SetPlan p;
    // Track 7 runs from 10,000,000 to 200,000,000 (20 samples), track 2 from 15,000,000 to
    // 125,000,000 (12 samples). Track 7 goes on alone after track 2 ends, and the ids are out of
    // numeric order; several tests rest on both.
    p.tracks = {{7, Times(10'000'000, 10'000'000, 20), 300}, {2, Times(15'000'000, 10'000'000, 12), 50}, {5, {}, 10}};
    return p;
}

void ExpectSample(const Sample& s, std::uint32_t track, std::int64_t time, std::size_t length)
{
    EXPECT_EQ(s.track, track);
    EXPECT_EQ(s.time, time);
    // The payload is computed again from track, time and length, so a block returned for the wrong
    // track or time fails even when its size is right. EXPECT_TRUE keeps the raw bytes out of the
    // failure message.
    EXPECT_TRUE(s.payload == PayloadFor(track, time, length)) << "payload of " << track << "@" << time;
}

// The checksum is zlib's CRC-32, so sets written before keep verifying: its check value, and the
// same value whether a buffer goes in at once or in pieces.
TEST(QztChecksum, IsTheCrc32OfZlib)
{
    EXPECT_EQ(TNX::Qzt::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(TNX::Qzt::Crc32("", 0), 0u);
    std::vector<std::uint8_t> bytes(100'003);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const std::uint32_t whole = TNX::Qzt::Crc32(bytes.data(), bytes.size());
    EXPECT_EQ(whole, 0x295BA06Fu); // zlib.crc32 of the same bytes
    // The third argument carries the checksum of the bytes before. 4099 is 8 * 512 + 3, so the
    // second piece does not begin at a multiple of eight bytes into the buffer.
    EXPECT_EQ(TNX::Qzt::Crc32(bytes.data() + 4099, bytes.size() - 4099, TNX::Qzt::Crc32(bytes.data(), 4099)), whole);
}

TEST_F(QztContainer, TracksReadBackAsWritten)
{
    const SetPlan plan = ThreeTracks();
    WriteSet(Path(), plan);
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    std::vector<std::uint32_t> ids;
    ASSERT_EQ(r.TrackIds(&ids), S_OK);
    // The ids come in the order of the plan, not sorted.
    EXPECT_THAT(ids, ::testing::ElementsAre(7u, 2u, 5u));
    for (const auto& want : InfosOf(plan)) {
        TNX::Qzt::TrackInfo got;
        ASSERT_EQ(r.Track(want.id, &got), S_OK);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.sourceUrl, want.sourceUrl);
        EXPECT_EQ(got.sourceNumber, want.sourceNumber);
        EXPECT_EQ(got.video, want.video);
        EXPECT_EQ(got.audio, want.audio);
    }
    TNX::Qzt::TrackInfo none;
    // An id the set does not have gives E_INVALIDARG, while a known track without samples gives
    // kEndOfTrack, as track 5 does below. Callers can tell the two apart.
    EXPECT_EQ(r.Track(99, &none), E_INVALIDARG);
    std::int64_t t = 0;
    ASSERT_EQ(r.FirstTime(7, &t), S_OK);
    EXPECT_EQ(t, 10'000'000);
    ASSERT_EQ(r.LastTime(7, &t), S_OK);
    EXPECT_EQ(t, 200'000'000);
    EXPECT_EQ(r.FirstTime(5, &t), TNX::Qzt::kEndOfTrack);
    EXPECT_EQ(r.LastTime(99, &t), E_INVALIDARG);
    EXPECT_EQ(r.Set()->condition(), Condition::Finished);
    EXPECT_TRUE(r.Set()->Problems().isEmpty());
}

// SampleAt takes the last sample at or before the time asked and clamps at both ends: 55,555,555
// gives 50,000,000, a time before the first sample gives the first, and one after the last gives
// the last.
TEST_F(QztContainer, SampleAtFindsTheSampleWhoseSpanHoldsTheTime)
{
    WriteSet(Path(), ThreeTracks());
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    const struct {
        std::int64_t asked, expected;
    } cases[] = {
        {INT64_MIN, 10'000'000},  {0, 10'000'000},          {10'000'000, 10'000'000},   {19'999'999, 10'000'000},
        {20'000'000, 20'000'000}, {55'555'555, 50'000'000}, {200'000'000, 200'000'000}, {INT64_MAX, 200'000'000},
    };
    for (const auto& c : cases) {
        Sample s;
        ASSERT_EQ(r.SampleAt(7, c.asked, &s), S_OK) << c.asked;
        ExpectSample(s, 7, c.expected, 300);
    }
    Sample s;
    EXPECT_EQ(r.SampleAt(5, 0, &s), TNX::Qzt::kEndOfTrack);
    EXPECT_EQ(r.SampleAt(99, 0, &s), E_INVALIDARG);
}

TEST_F(QztContainer, NextAndPreviousWalkEachTrackOnItsOwnPosition)
{
    WriteSet(Path(), ThreeTracks());
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    Sample s;
    // Not positioned: next gives the first, previous the last.
    ASSERT_EQ(r.NextSample(2, &s), S_OK);
    ExpectSample(s, 2, 15'000'000, 50);
    ASSERT_EQ(r.PreviousSample(7, &s), S_OK);
    ExpectSample(s, 7, 200'000'000, 300);
    // Track 7 stands on its last sample after the move back from the unpositioned state, so there
    // is nothing further on.
    EXPECT_EQ(r.NextSample(7, &s), TNX::Qzt::kEndOfTrack);
    // The failed move kept the position.
    ASSERT_EQ(r.PreviousSample(7, &s), S_OK);
    ExpectSample(s, 7, 190'000'000, 300);

    // 40,000,000 lies between samples, so the position becomes the third sample, 35,000,000. Of
    // the 12 samples nine are left ahead, and from the last one eleven lie behind, which are the
    // two counts expected below.
    ASSERT_EQ(r.SampleAt(2, 40'000'000, &s), S_OK);
    ExpectSample(s, 2, 35'000'000, 50);
    int forward = 0;
    while (r.NextSample(2, &s) == S_OK)
        ++forward;
    EXPECT_EQ(forward, 9);
    // The loop ended on a failing call, so this also requires that a move past the end leaves the
    // caller's sample as the last good read filled it.
    EXPECT_EQ(s.time, 125'000'000);
    int back = 0;
    while (r.PreviousSample(2, &s) == S_OK)
        ++back;
    EXPECT_EQ(back, 11);
    EXPECT_EQ(s.time, 15'000'000);
    // Track 7 was not moved by track 2's walk.
    ASSERT_EQ(r.NextSample(7, &s), S_OK);
    // Track 7 stood at 190,000,000 before track 2 was walked both ways, so its next sample is
    // still 200,000,000.
    ExpectSample(s, 7, 200'000'000, 300);
}

TEST_F(QztContainer, EqualTimesKeepTheirWritingOrder)
{
    SetPlan p;
    // The plan serves only to describe the track through InfosOf; the samples are added by hand
    // below.
    p.tracks = {{1, {5, 5, 5, 9}, 40}};
    Writer w;
    ASSERT_EQ(w.Create(Path(), 64), S_OK);
    ASSERT_EQ(w.AddTrack(InfosOf(p)[0]), S_OK);
    ASSERT_EQ(w.Start(), S_OK);
    // PayloadFor depends on track, time and length, so samples of equal time would look alike. Ten
    // bytes of the value i tell the three apart and show their order.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(w.AddSample(1, 5, Bytes(10, static_cast<std::uint8_t>(i))), S_OK);
    ASSERT_EQ(w.Finish(), S_OK);
    // The intact set must come first: the cut in the second round stays on disk. The first round
    // reads through the index, the second through the order a scan finds, and both must keep the
    // writing order.
    for (bool finished : {true, false}) {
        if (!finished)
            Truncate(Path(), ReadFile(Path()).size() - 1); // the footer no longer verifies: scan
        Reader r;
        ASSERT_EQ(r.Open(Path()), S_OK);
        Sample s;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(r.NextSample(1, &s), S_OK);
            EXPECT_EQ(s.payload, Bytes(10, static_cast<std::uint8_t>(i))) << finished;
        }
    }
}

TEST_F(QztContainer, ReadersOfOneSetShareItAndKeepTheirOwnPositions)
{
    WriteSet(Path(), ThreeTracks());
    Reader a, b;
    ASSERT_EQ(a.Open(Path()), S_OK);
    ASSERT_EQ(b.Open(Path()), S_OK);
    // Both readers hold the same Archive object, so whatever it keeps is shared; only the
    // positions belong to a reader.
    EXPECT_EQ(a.Set().get(), b.Set().get());
    Sample s;
    ASSERT_EQ(a.SampleAt(7, 100'000'000, &s), S_OK);
    ASSERT_EQ(b.NextSample(7, &s), S_OK);
    EXPECT_EQ(s.time, 10'000'000);
    // Reader a goes on from its own 100,000,000, although b has moved on the same track in
    // between.
    ASSERT_EQ(a.NextSample(7, &s), S_OK);
    EXPECT_EQ(s.time, 110'000'000);
}

// Four threads walk one set at once, two on each track, each with its own Reader. Failures are
// added up in an atomic and judged after the join.
TEST_F(QztContainer, ManyReadersReadConcurrently)
{
    SetPlan p;
    // The payloads alone come to 150 * 700 + 150 * 900 = 240,000 bytes, so with 8192 bytes to a
    // file the threads cross some thirty files.
    p.maxFileKb = 8;
    p.tracks = {{1, Times(0, 400'000, 150), 700}, {2, Times(100, 400'000, 150), 900}};
    WriteSet(Path(), p);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // The reader is made inside the thread, so the opening runs concurrently as well, not
            // just the reading.
            Reader r;
            if (r.Open(Path()) != S_OK) {
                ++bad;
                return;
            }
            const std::uint32_t track = 1 + k % 2;
            const std::size_t length = track == 1 ? 700 : 900;
            Sample s;
            int n = 0;
            while (r.NextSample(track, &s) == S_OK) {
                if (s.payload != PayloadFor(track, s.time, length))
                    ++bad;
                ++n;
            }
            // A walk that stops early would otherwise pass, since each sample it did read could be
            // right.
            if (n != 150)
                ++bad;
        });
    // The threads hold references to locals of this test, so they must be joined before it ends
    // and before the count is read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(QztContainer, SamplesRollOverIntoFurtherFilesWithinTheLimit)
{
    SetPlan p;
    p.maxFileKb = 4; // 4096 bytes: a few 1000-byte samples per file
    // Four payloads take 4000 of the 4096 bytes. The 64 bytes before a file's first block leave 32
    // for the overhead of four blocks, which is too little, so a file holds three: 20 samples make
    // six files of three and one of two.
    p.tracks = {{1, Times(0, 1000, 20), 1000}};
    WriteSet(Path(), p);
    Reader r;
    ASSERT_EQ(r.Open(Path()), S_OK);
    std::vector<QString> files;
    ASSERT_EQ(r.Files(&files), S_OK);
    ASSERT_EQ(files.size(), 8u); // the catalogue and seven files of three samples (the last of two)
    EXPECT_EQ(files[0], Path());
    // Entry 0 is the catalogue, so index i is also the number of the data file.
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_EQ(files[i], DataPath(static_cast<std::uint32_t>(i)));
        EXPECT_LE(std::filesystem::file_size(Local(files[i])), 4096u);
    }
    Sample s;
    int n = 0;
    while (r.NextSample(1, &s) == S_OK) {
        ExpectSample(s, 1, 1000 * n, 1000);
        ++n;
    }
    EXPECT_EQ(n, 20);
    // Both answers start as the opposite of what is expected, so a call that returns S_OK without
    // setting its result fails the test.
    bool intact = false, damaged = true;
    ASSERT_EQ(r.Check(&intact), S_OK);
    EXPECT_TRUE(intact);
    ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(r.CheckProgress(), 100);
    std::uint8_t flags = 0;
    ASSERT_EQ(r.RecordingFlags(files[0], &flags), S_OK);
    EXPECT_EQ(flags, 0x0F);
    // A file of the set can be asked for by its bare name, without the folder. Its flags differ
    // from the catalogue's in the lowest bit.
    ASSERT_EQ(r.RecordingFlags(QStringLiteral("set.003.qzd"), &flags), S_OK);
    EXPECT_EQ(flags, 0x0E);
    EXPECT_EQ(r.RecordingFlags(QStringLiteral("other.qzt"), &flags), E_INVALIDARG);
}

TEST_F(QztContainer, WriterRefusesBadArgumentsAndOrder)
{
    Writer w;
    EXPECT_EQ(w.AddTrack({}), E_UNEXPECTED);
    // Each row has one bad value among otherwise acceptable ones. For the file count and the
    // total, -1 is accepted, as the size limit test shows, while 0 is refused; a count of 1000
    // files is refused too.
    const struct {
        const char* name;
        std::int64_t kb;
        std::int32_t files;
        std::int64_t total;
    } bad[] = {{"", 10, -1, -1},     {"a.qzt", 0, -1, -1},    {"a.qzt", -5, -1, -1},
               {"a.qzt", 10, 0, -1}, {"a.qzt", 10, 1000, -1}, {"a.qzt", 10, -1, 0}};
    // The empty name is passed as a QString of its own, because Path would put the temporary
    // folder in it. The same writer takes each refused Create, and the valid one below must still
    // succeed on it.
    for (const auto& c : bad)
        EXPECT_EQ(w.Create(c.name[0] ? Path(c.name) : QString(), c.kb, c.files, c.total), E_INVALIDARG)
            << c.name << c.kb;
    // The writer does not make missing folders; it reports the path as not found.
    EXPECT_EQ(w.Create(m_dir.filePath(QStringLiteral("no/such/folder/a.qzt")), 10),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    ASSERT_EQ(w.Create(Path(), 10), S_OK);
    EXPECT_EQ(w.Create(Path(), 10), E_UNEXPECTED);
    TNX::Qzt::TrackInfo t;
    t.id = 3;
    ASSERT_EQ(w.AddTrack(t), S_OK);
    EXPECT_EQ(w.AddTrack(t), E_INVALIDARG);
    const Bytes payload(10, 1);
    // The track is known, but samples are taken only between Start and Finish.
    EXPECT_EQ(w.AddSample(3, 0, payload), E_UNEXPECTED);
    ASSERT_EQ(w.Start(), S_OK);
    EXPECT_EQ(w.AddTrack({}), E_UNEXPECTED);
    EXPECT_EQ(w.AddSample(4, 0, payload), E_INVALIDARG);
    ASSERT_EQ(w.AddSample(3, 100, payload), S_OK);
    // Within a track a time may repeat but not go back: 99 after 100 is refused, and the refusal
    // leaves the writer able to take another 100.
    EXPECT_EQ(w.AddSample(3, 99, payload), E_INVALIDARG);
    ASSERT_EQ(w.AddSample(3, 100, payload), S_OK);
    ASSERT_EQ(w.Finish(), S_OK);
    EXPECT_EQ(w.AddSample(3, 200, payload), E_UNEXPECTED);
    EXPECT_EQ(w.Finish(), E_UNEXPECTED);
}

TEST_F(QztContainer, SizeLimitsRefuseTheSampleAndKeepWhatWasWritten)
{
    // With 4096 bytes to a file three samples of 1000 fit, so one file takes 3 and two take 6; the
    // file limit counts data files, not the catalogue. In a set of 5120 bytes a fifth sample would
    // need 5000 bytes of payload and 64 at the head of each of two data files, 5128 in all, so 4
    // fit.
    const struct {
        const char* what;
        std::int64_t kb;
        std::int32_t files;
        std::int64_t total;
        std::size_t sample;
        int accepted;
    } cases[] = {
        {"one file of 4 kB", 4, 1, -1, 1000, 3},
        {"two files of 4 kB", 4, 2, -1, 1000, 6},
        {"a set of 5 kB", 4, -1, 5, 1000, 4},
        {"a sample larger than a file", 1, -1, -1, 2000, 0},
    };
    for (const auto& c : cases) {
        // All cases use one name, so each writes over the set before it. The last accepts nothing
        // and must read back empty, although the case before it left four samples under the same
        // name.
        const QString path = Path("limit.qzt");
        {
            Writer w;
            ASSERT_EQ(w.Create(path, c.kb, c.files, c.total), S_OK) << c.what;
            TNX::Qzt::TrackInfo t;
            t.id = 1;
            ASSERT_EQ(w.AddTrack(t), S_OK);
            ASSERT_EQ(w.Start(), S_OK);
            int accepted = 0;
            HRESULT hr = S_OK;
            // The loop ends at the first refusal and keeps its result in hr. Fifty tries are far
            // above what any case accepts, so running out of tries would leave S_OK and fail the
            // check below.
            for (int i = 0; i < 50 && hr == S_OK; ++i)
                if ((hr = w.AddSample(1, i, PayloadFor(1, i, c.sample))) == S_OK)
                    ++accepted;
            EXPECT_EQ(hr, TNX::hrFileSetSizeLimit) << c.what;
            EXPECT_EQ(accepted, c.accepted) << c.what;
            // Still refused: the limit does not go away.
            EXPECT_EQ(w.AddSample(1, 100, PayloadFor(1, 100, c.sample)), TNX::hrFileSetSizeLimit) << c.what;
            // A refused sample does not spoil the set: it can still be finished, and the check
            // below finds it intact.
            ASSERT_EQ(w.Finish(), S_OK);
        }
        Reader r;
        ASSERT_EQ(r.Open(path), S_OK);
        Sample s;
        int n = 0;
        while (r.NextSample(1, &s) == S_OK)
            ExpectSample(s, 1, n++, c.sample);
        EXPECT_EQ(n, c.accepted) << c.what;
        bool intact = false;
        ASSERT_EQ(r.Check(&intact), S_OK);
        EXPECT_TRUE(intact) << c.what;
    }
}

// A disk that takes `room` more bytes and then reports itself full.
struct FullDisk {
    // The bytes still to be taken; it falls with each successful write and is never refilled.
    std::int64_t room;
    // Stands in for pwritev, with the same result: the count of bytes written, which may be short,
    // or -1 with errno set.
    long operator()(int fd, const iovec* iov, int count, std::uint64_t offset)
    {
        std::size_t want = 0;
        for (int i = 0; i < count; ++i)
            want += iov[i].iov_len;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        // A partial write first, as a real disk gives before ENOSPC.
        std::vector<iovec> part(iov, iov + count);
        std::size_t allowed = std::min<std::size_t>(want, static_cast<std::size_t>(room));
        std::size_t left = allowed;
        // Trims the pieces in order until the allowance is used up: with 100 bytes of room, pieces
        // of 32 and 500 become 32 and 68. Later pieces drop to zero length, which pwritev accepts,
        // so the count can stay as it was.
        for (auto& v : part) {
            v.iov_len = std::min(v.iov_len, left);
            left -= v.iov_len;
        }
        const long r = static_cast<long>(::pwritev(fd, part.data(), count, static_cast<off_t>(offset)));
        // Only bytes really written use up room; an error of pwritev passes through with its own
        // errno.
        if (r > 0)
            room -= r;
        return r;
    }
};

TEST_F(QztContainer, FullDiskRefusesTheSampleAndLeavesWholeBlocks)
{
    // The lambda given to the writer holds a shared pointer, so copies of it still draw on one
    // remaining room. A FullDisk held by value would start again with 4000 bytes in each copy.
    auto disk = std::make_shared<FullDisk>(FullDisk{4000});
    {
        Writer w(
            [disk](int fd, const iovec* iov, int count, std::uint64_t off) { return (*disk)(fd, iov, count, off); });
        ASSERT_EQ(w.Create(Path(), 1024), S_OK);
        TNX::Qzt::TrackInfo t;
        t.id = 9;
        ASSERT_EQ(w.AddTrack(t), S_OK);
        ASSERT_EQ(w.Start(), S_OK);
        HRESULT hr = S_OK;
        int accepted = 0;
        // Twenty samples need 10,000 bytes of payload against 4000 of room, so the disk must fill
        // before the loop ends. The 1024 kB file limit is far off and cannot be what refuses.
        for (int i = 0; i < 20 && hr == S_OK; ++i)
            if ((hr = w.AddSample(9, i, PayloadFor(9, i, 500))) == S_OK)
                ++accepted;
        EXPECT_EQ(hr, TNX::hrDiskFull);
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, 20);
        // The index cannot be written either: the set is left to be recovered by a scan.
        EXPECT_EQ(w.Finish(), TNX::hrDiskFull);
        Reader r;
        ASSERT_EQ(r.Open(Path()), S_OK);
        EXPECT_EQ(r.Set()->condition(), Condition::Unfinished);
        Sample s;
        int n = 0;
        while (r.NextSample(9, &s) == S_OK)
            ExpectSample(s, 9, n++, 500);
        // Each sample that was reported as written must be found by the scan, and the refused one
        // must not appear.
        EXPECT_EQ(n, accepted);
        bool intact = true, damaged = true;
        ASSERT_EQ(r.Check(&intact), S_OK);
        EXPECT_FALSE(intact);
        ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
        EXPECT_FALSE(damaged); // no torn block: the partial one was cut off
    }
}

TEST_F(QztContainer, UnfinishedSetIsRecoveredAndCountsAsCutShort)
{
    SetPlan p = ThreeTracks();
    // Files of 2 kB spread the set over several data files, so the recovery has to go through more
    // than one.
    p.maxFileKb = 2;
    p.finish = false;
    WriteSet(Path(), p);
    // The whole set comes first, since the cut made in the second round is not undone.
    for (bool torn : {false, true}) {
        // Finds the highest data file number by counting up until a name is missing.
        std::uint32_t last = 1;
        while (std::filesystem::exists(Local(DataPath(last + 1))))
            ++last;
        if (torn) // a crash in the middle of the last block
            Truncate(DataPath(last), std::filesystem::file_size(Local(DataPath(last))) - 20);
        Reader r;
        ASSERT_EQ(r.Open(Path()), S_OK);
        EXPECT_EQ(r.Set()->condition(), Condition::Unfinished);
        EXPECT_FALSE(r.Set()->Problems().isEmpty());
        Sample s;
        int n7 = 0, n2 = 0;
        while (r.NextSample(7, &s) == S_OK)
            ExpectSample(s, 7, 10'000'000 * (++n7), 300);
        while (r.NextSample(2, &s) == S_OK)
            ExpectSample(s, 2, 15'000'000 + 10'000'000 * n2++, 50);
        // Track 7 runs on to 200,000,000 after track 2 has ended at 125,000,000. Cutting 20 bytes
        // therefore reaches only track 7's last block, and track 2 keeps all twelve samples.
        EXPECT_EQ(n7, torn ? 19 : 20); // the last sample written was track 7's
        EXPECT_EQ(n2, 12);
        bool intact = true, damaged = true;
        ASSERT_EQ(r.Check(&intact), S_OK);
        EXPECT_FALSE(intact);
        ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
        EXPECT_FALSE(damaged) << torn;
        std::vector<QString> files;
        ASSERT_EQ(r.Files(&files), S_OK);
        for (const auto& f : files) {
            std::uint8_t flags = 0;
            ASSERT_EQ(r.RecordingFlags(f, &flags), S_OK);
            // Compared with the finished set above, where files gave 0x0F and 0x0E, an unfinished
            // one keeps the bits 0x0C and loses 0x02 on each of its files.
            EXPECT_EQ(flags & 0x0C, 0x0C) << f.toStdString();
            EXPECT_EQ(flags & 0x02, 0);
        }
    }
}

// Damage done to a finished set of two tracks in several data files.
struct DamageCase {
    const char* what;
    // Runs on the finished set before it is opened, and receives the catalogue's path, from which
    // the data file names are derived.
    std::function<void(const QString& catalogue)> damage;
    HRESULT open; // the result of opening
    Condition condition; // when it opens
    int readable1, readable2; // samples of tracks 1 and 2 that read back
    bool damaged; // the second yes/no answer
};

class QztDamage : public QztContainer, public ::testing::WithParamInterface<DamageCase> {};

SetPlan TwoTracksManyFiles()
{
    SetPlan p;
    p.maxFileKb = 4;
    // Track 1 has the times 0 to 900 and track 2 the times 50 to 950, so written in time order
    // they alternate. Twenty samples at four to a file make five data files, each with two samples
    // of either track.
    p.tracks = {{1, Times(0, 100, 10), 900}, {2, Times(50, 100, 10), 900}};
    return p;
}

TEST_P(QztDamage, GivesAClearResultAndKeepsTheRestReadable)
{
    const DamageCase& c = GetParam();
    WriteSet(Path(), TwoTracksManyFiles());
    c.damage(Path());
    Reader r;
    ASSERT_EQ(r.Open(Path()), c.open);
    // When opening fails, the reader must be left closed; the sample counts of such a case are not
    // used.
    if (FAILED(c.open)) {
        std::vector<std::uint32_t> ids;
        EXPECT_EQ(r.TrackIds(&ids), TNX::Qzt::kNotOpen);
        return;
    }
    EXPECT_EQ(r.Set()->condition(), c.condition);
    int readable[2] = {0, 0};
    for (std::uint32_t track : {1u, 2u}) {
        Sample s;
        std::int64_t last = -1;
        // Ten tries match the ten samples written. A sample that fails uses up one try and the
        // walk goes on behind it, while a sample the scan did not find shortens the track and the
        // remaining tries give kEndOfTrack.
        for (int i = 0; i < 10; ++i) {
            const HRESULT hr = r.NextSample(track, &s); // moves on over a failing sample
            if (hr == S_OK) {
                EXPECT_GT(s.time, last);
                // Times of track 1 are multiples of 100 and those of track 2 lie 50 above: 250 on
                // track 2 gives (250 - 50) % 100 = 0. A sample listed under the wrong track fails
                // here.
                EXPECT_EQ((s.time - (track - 1) * 50) % 100, 0);
                ExpectSample(s, track, s.time, 900);
                last = s.time;
                ++readable[track - 1];
            } else {
                EXPECT_THAT(hr, ::testing::AnyOf(TNX::hrCorruptedData, TNX::hrFileOpenFailure, TNX::Qzt::kEndOfTrack));
            }
        }
    }
    EXPECT_EQ(readable[0], c.readable1);
    EXPECT_EQ(readable[1], c.readable2);
    bool intact = true, damaged = !c.damaged;
    ASSERT_EQ(r.Check(&intact), S_OK);
    // Checking is stricter than reading: a flipped padding byte leaves all twenty samples
    // readable, yet the set is neither intact nor undamaged.
    EXPECT_FALSE(intact);
    ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
    EXPECT_EQ(damaged, c.damaged);
}

// Each data file of the plan holds four blocks of 936 bytes: samples 1/0, 2/0, 1/1, 2/1 in
// file 1, and so on.
constexpr std::uint64_t kFirstBlock = 64;
// 900 bytes of payload with the block's header and padding. Four blocks end at 64 + 4 * 936 =
// 3808, and a fifth would pass the 4096 bytes of a file. The offsets in the cases below depend on
// this size.
constexpr std::uint64_t kBlock = 936;

QString Data(const QString& cat, std::uint32_t n)
{
    return TNX::Qzt::DataFileName(cat, n);
}
std::uint64_t CatSize(const QString& cat)
{
    return std::filesystem::file_size(Local(cat));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, QztDamage,
    ::testing::Values(
        DamageCase{"catalogue cut inside its header", [](const QString& c) { Truncate(c, 40); }, TNX::hrCorruptedData,
                   Condition::Finished, 0, 0, true},
        DamageCase{"empty catalogue", [](const QString& c) { Truncate(c, 0); }, TNX::hrCorruptedData,
                   Condition::Finished, 0, 0, true},
        DamageCase{"catalogue header byte", [](const QString& c) { FlipByte(c, 20); }, TNX::hrCorruptedData,
                   Condition::Finished, 0, 0, true},
        DamageCase{"track table byte", [](const QString& c) { FlipByte(c, 64 + 24 + 4); }, TNX::hrCorruptedData,
                   Condition::Finished, 0, 0, true},
        DamageCase{"index byte", [](const QString& c) { FlipByte(c, CatSize(c) - 60); }, S_OK, Condition::IndexDamaged,
                   10, 10, true},
        DamageCase{"footer byte", [](const QString& c) { FlipByte(c, CatSize(c) - 20); }, S_OK, Condition::IndexDamaged,
                   10, 10, true},
        DamageCase{"payload byte of 1/0", [](const QString& c) { FlipByte(Data(c, 1), kFirstBlock + 40); }, S_OK,
                   Condition::Finished, 9, 10, true},
        DamageCase{"block header of 2/0", [](const QString& c) { FlipByte(Data(c, 1), kFirstBlock + kBlock + 9); },
                   S_OK, Condition::Finished, 10, 9, true},
        // The zeros a block is padded with lie outside its CRCs: every sample still reads.
        DamageCase{"padding of 1/0", [](const QString& c) { FlipByte(Data(c, 1), kFirstBlock + kBlock - 1); }, S_OK,
                   Condition::Finished, 10, 10, true},
        DamageCase{"track table padding",
                   [](const QString& c) {
                       const Bytes bytes = ReadFile(c);
                       ASSERT_GE(bytes.size(), 64u + 24u);
                       // The track table's length is read from the catalogue itself, 8 bytes into
                       // the section at 64; its content begins 24 bytes in. The sum is thus the
                       // first byte after the content.
                       const std::uint64_t end = 64 + 24 + TNX::Qzt::Get64(bytes.data() + 64 + 8);
                       // Padding exists only when the content does not end on a multiple of eight.
                       // Without this check the flip could hit the next section, and the case
                       // would test something else.
                       ASSERT_NE(end % 8, 0u) << "the plan's track table has no padding";
                       FlipByte(c, end);
                   },
                   S_OK, Condition::Finished, 10, 10, true},
        DamageCase{"second data file missing", [](const QString& c) { std::filesystem::remove(Local(Data(c, 2))); },
                   S_OK, Condition::Finished, 8, 8, true},
        DamageCase{"last data file cut in a block",
                   [](const QString& c) { Truncate(Data(c, 5), kFirstBlock + kBlock + 100); }, S_OK,
                   Condition::Finished, 9, 8, true},
        DamageCase{"unfinished, a block header of the first file broken",
                   [](const QString& c) {
                       // Losing one byte keeps the footer from verifying, so the set is opened by
                       // scanning the data files instead of using the index.
                       Truncate(c, CatSize(c) - 1);
                       // The third block of file 1 is sample 1/1. Only that one is lost: the scan
                       // must find its way past the broken header to 2/1 behind it.
                       FlipByte(Data(c, 1), kFirstBlock + 2 * kBlock);
                   },
                   S_OK, Condition::Unfinished, 9, 10, true},
        DamageCase{"unfinished, a data file in the middle missing",
                   [](const QString& c) {
                       Truncate(c, CatSize(c) - 1);
                       // File 3 holds two samples of each track, and the scan must go on to files
                       // 4 and 5 across the gap, which leaves 8 and 8.
                       std::filesystem::remove(Local(Data(c, 3)));
                   },
                   S_OK, Condition::Unfinished, 8, 8, true},
        DamageCase{"a data file of another set in its place",
                   [](const QString& c) {
                       SetPlan other = TwoTracksManyFiles();
                       // Taking off the seven characters of set.qzt leaves the folder with its
                       // slash.
                       const QString elsewhere = c.left(c.size() - 7) + QStringLiteral("other.qzt");
                       WriteSet(elsewhere, other);
                       // The other set comes from the same plan, so the copied file holds the same
                       // samples at the same places. They must still be refused, since the file
                       // belongs to a different set: its two samples of each track are lost.
                       std::filesystem::copy_file(Local(Data(elsewhere, 4)), Local(Data(c, 4)),
                                                  std::filesystem::copy_options::overwrite_existing);
                   },
                   S_OK, Condition::Finished, 8, 8, true},
        // Nothing of the set can ever be read: it does not open.
        DamageCase{"every data file missing",
                   [](const QString& c) {
                       for (std::uint32_t n = 1; n <= 5; ++n)
                           std::filesystem::remove(Local(Data(c, n)));
                   },
                   TNX::hrCorruptedData, Condition::Finished, 0, 0, true},
        DamageCase{"every data file noise",
                   [](const QString& c) {
                       // The files are there, but nothing in them can be recognized as the set's,
                       // which counts the same as having none.
                       for (std::uint32_t n = 1; n <= 5; ++n)
                           WriteFile(Data(c, n), Bytes(3000, '\x5a'));
                   },
                   TNX::hrCorruptedData, Condition::Finished, 0, 0, true},
        DamageCase{"all but one data file missing",
                   [](const QString& c) {
                       // File 5 alone remains, with the last two samples of each track, and that
                       // is enough for the set to open.
                       for (std::uint32_t n = 1; n <= 4; ++n)
                           std::filesystem::remove(Local(Data(c, n)));
                   },
                   S_OK, Condition::Finished, 2, 2, true}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
        // Test names may hold only letters, digits and underscores, so "payload byte of 1/0"
        // becomes payload_byte_of_1_0. Two descriptions that differ only in punctuation would
        // clash.
        std::string s = param.param.what;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

TEST_F(QztContainer, OpenFailsClearlyForWhatIsNoSet)
{
    Reader r;
    EXPECT_EQ(r.Open(Path("missing.qzt")), TNX::hrFileOpenFailure);
    EXPECT_EQ(r.Open(QString()), E_INVALIDARG);
    EXPECT_EQ(r.Open(m_dir.path()), TNX::hrFileOpenFailure); // a folder
    WriteFile(Path("text.qzt"), Bytes(500, 'x'));
    EXPECT_EQ(r.Open(Path("text.qzt")), TNX::hrCorruptedData);
    // A data file is not a catalogue.
    WriteSet(Path(), ThreeTracks());
    // Open takes the name as it is given: it does not go from a data file to its catalogue, even
    // though the set beside it is good.
    EXPECT_EQ(r.Open(DataPath(1)), TNX::hrCorruptedData);
    EXPECT_FALSE(r.IsOpen());
    Sample s;
    bool b = false;
    EXPECT_EQ(r.NextSample(7, &s), TNX::Qzt::kNotOpen);
    EXPECT_EQ(r.Check(&b), TNX::Qzt::kNotOpen);
}

// A set that does not open names the file at fault, from what opening found: no later read and
// no waiting tells it.
struct MemberFaultCase {
    const char* what;
    bool finish; // false: the catalogue has no index (the writer did not finish)
    // Gets the catalogue's path after the set is written, and may replace a file by a folder or a
    // FIFO as well as damage it.
    std::function<void(const QString& catalogue)> damage;
    HRESULT open;
    TNX::Qzt::Fault fault;
    int file; // the file named: 0 the catalogue, n data file n, -1 none
};

class QztMemberFault : public QztContainer, public ::testing::WithParamInterface<MemberFaultCase> {};

TEST_P(QztMemberFault, OpeningNamesTheFileAtFault)
{
    const MemberFaultCase& c = GetParam();
    SetPlan plan = ThreeTracks();
    plan.finish = c.finish;
    WriteSet(Path(), plan);
    ASSERT_TRUE(std::filesystem::exists(Local(DataPath(1))));
    // The cases need a set with a single data file: losing it leaves nothing to read, so opening
    // must fail, whereas a set with other data files left would still open.
    ASSERT_FALSE(std::filesystem::exists(Local(DataPath(2)))) << "one data file";
    c.damage(Path());
    Reader r;
    // The fault starts with wrong values, so a successful open must reset it to None with an empty
    // name, and a failing one must overwrite both members.
    TNX::Qzt::OpenFault fault{TNX::Qzt::Fault::Damaged, QStringLiteral("stale")};
    ASSERT_EQ(r.Open(Path(), &fault), c.open);
    EXPECT_EQ(r.IsOpen(), SUCCEEDED(c.open));
    EXPECT_EQ(fault.kind, c.fault);
    EXPECT_EQ(fault.file, c.file < 0 ? QString() : c.file == 0 ? Path() : DataPath(static_cast<std::uint32_t>(c.file)));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, QztMemberFault,
    ::testing::Values(
        MemberFaultCase{"data file missing", true, [](const QString& c) { std::filesystem::remove(Local(Data(c, 1))); },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::Missing, 1},
        MemberFaultCase{"index and data file missing", false,
                        [](const QString& c) { std::filesystem::remove(Local(Data(c, 1))); }, TNX::hrCorruptedData,
                        TNX::Qzt::Fault::Missing, 1},
        // Without its index a set is recovered from its data file.
        MemberFaultCase{"index missing", false, [](const QString&) {}, S_OK, TNX::Qzt::Fault::None, -1},
        MemberFaultCase{"data file cut inside its header", true, [](const QString& c) { Truncate(Data(c, 1), 30); },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::Damaged, 1},
        MemberFaultCase{"data file emptied", false, [](const QString& c) { Truncate(Data(c, 1), 0); },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::Damaged, 1},
        MemberFaultCase{"data file noise", true, [](const QString& c) { WriteFile(Data(c, 1), Bytes(3000, '\x5a')); },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::Damaged, 1},
        MemberFaultCase{"data file a folder", true,
                        [](const QString& c) {
                            // The file has to go first, as a folder cannot be made under a name in
                            // use.
                            std::filesystem::remove(Local(Data(c, 1)));
                            std::filesystem::create_directory(Local(Data(c, 1)));
                        },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::NotAFile, 1},
        MemberFaultCase{"index missing, data file a folder", false,
                        [](const QString& c) {
                            // Without an index the data file is reached by the scan instead, so
                            // the same obstacle is tried on that way of opening too.
                            std::filesystem::remove(Local(Data(c, 1)));
                            std::filesystem::create_directory(Local(Data(c, 1)));
                        },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::NotAFile, 1},
        // A FIFO in a file's place never holds the open waiting for a writer.
        MemberFaultCase{"data file a FIFO", true,
                        [](const QString& c) {
                            std::filesystem::remove(Local(Data(c, 1)));
                            // Opening a FIFO for reading normally blocks until someone writes, so
                            // a plain open here would hang the test rather than fail it.
                            ASSERT_EQ(::mkfifo(Local(Data(c, 1)).c_str(), 0600), 0);
                        },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::NotAFile, 1},
        MemberFaultCase{"index missing, data file a FIFO", false,
                        [](const QString& c) {
                            std::filesystem::remove(Local(Data(c, 1)));
                            ASSERT_EQ(::mkfifo(Local(Data(c, 1)).c_str(), 0600), 0);
                        },
                        TNX::hrCorruptedData, TNX::Qzt::Fault::NotAFile, 1},
        MemberFaultCase{"catalogue a FIFO", true,
                        [](const QString& c) {
                            // Trouble with the catalogue itself gives hrFileOpenFailure, while the
                            // same trouble with a data file gives hrCorruptedData, since the
                            // catalogue could be read.
                            std::filesystem::remove(Local(c));
                            ASSERT_EQ(::mkfifo(Local(c).c_str(), 0600), 0);
                        },
                        TNX::hrFileOpenFailure, TNX::Qzt::Fault::NotAFile, 0},
        MemberFaultCase{"catalogue missing", true, [](const QString& c) { std::filesystem::remove(Local(c)); },
                        TNX::hrFileOpenFailure, TNX::Qzt::Fault::Missing, 0},
        MemberFaultCase{"catalogue a folder", true,
                        [](const QString& c) {
                            std::filesystem::remove(Local(c));
                            std::filesystem::create_directory(Local(c));
                        },
                        TNX::hrFileOpenFailure, TNX::Qzt::Fault::NotAFile, 0},
        MemberFaultCase{"catalogue header byte", true, [](const QString& c) { FlipByte(c, 20); }, TNX::hrCorruptedData,
                        TNX::Qzt::Fault::Damaged, 0}),
    [](const ::testing::TestParamInfo<MemberFaultCase>& param) {
        std::string s = param.param.what;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

TEST_F(QztContainer, OpensWindowsStyleNamesOfTheSameFile)
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("sub")));
    const QString path = m_dir.filePath(QStringLiteral("sub/set.qzt"));
    WriteSet(path, ThreeTracks());
    QString windows = path;
    // Each separator is changed, those of the temporary folder included. The names reported
    // afterwards must be back in the form with forward slashes.
    windows.replace(u'/', u'\\');
    Reader r;
    ASSERT_EQ(r.Open(windows), S_OK);
    std::vector<QString> files;
    ASSERT_EQ(r.Files(&files), S_OK);
    EXPECT_EQ(files[0], path);
}

TEST_F(QztContainer, CancelledCheckAnswersNo)
{
    WriteSet(Path(), ThreeTracks());
    std::shared_ptr<const Archive> set;
    ASSERT_EQ(Archive::Open(Path(), &set), S_OK);
    // Cancelling before the check begins makes the outcome certain; a request made while it runs
    // would race with its end.
    std::atomic<bool> cancel{true};
    std::atomic<int> progress{0};
    const auto res = TNX::Qzt::CheckSet(*set, cancel, progress);
    EXPECT_TRUE(res.cancelled);
    // A check that was cut off must not report the set as intact, although this one is, as the
    // full check below shows.
    EXPECT_FALSE(res.intact);
    cancel = false;
    const auto full = TNX::Qzt::CheckSet(*set, cancel, progress);
    EXPECT_TRUE(full.intact);
    EXPECT_FALSE(full.damaged);
    EXPECT_EQ(progress.load(), 100);
}

TEST_F(QztContainer, CatalogueNamesOfDataFiles)
{
    // Only a number between dots before the .qzd extension marks a data file: 007 is replaced
    // along with the extension, while a name without a number, or with x07, comes back unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/a/b.qzt", "/a/b.qzt"},
                 {"/a/b.007.qzd", "/a/b.qzt"},
                 {"/a/b.QZD", "/a/b.QZD"},
                 {"/a/b.x07.qzd", "/a/b.x07.qzd"}};
    for (const auto& c : cases)
        EXPECT_EQ(TNX::Qzt::CatalogueName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // The number is padded to three digits, so 12 becomes 012.
    EXPECT_EQ(TNX::Qzt::DataFileName(QStringLiteral("/a/b.qzt"), 12), QStringLiteral("/a/b.012.qzd"));
}

} // namespace
