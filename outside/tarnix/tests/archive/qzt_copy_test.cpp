// Copying samples from one set into another: blocks that come out the same are copied file to
// file, the others written; either way the copy reads back as the source, and a full disk leaves
// whole blocks only.
#include <gtest/gtest.h>

#include <sys/uio.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QFile>
#include <QFileInfo>

#include "qzt_fixture.h"
#include "tarnix/results.h"

using namespace qzttest;
using TNX::Qzt::Reader;
using TNX::Qzt::Sample;
using TNX::Qzt::Writer;

namespace {

// What went through the writer's two ways to the disk: payload-sized writes and copies.
struct Disk {
    std::uint64_t written = 0, copied = 0;
    int copyError = 0; // errno the copy gives instead of copying (0: it copies)
    std::optional<std::uint64_t> room; // bytes the disk takes before it is full (none: no limit)

    long Write(int fd, const iovec* iov, int count, std::uint64_t offset)
    {
        long r = static_cast<long>(::pwritev(fd, iov, count, static_cast<off_t>(offset)));
        if (r > 0)
            written += static_cast<std::uint64_t>(r);
        return r;
    }
    long Copy(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::size_t length)
    {
        if (copyError) {
            errno = copyError;
            return -1;
        }
        if (room && *room == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (room)
            length = std::min<std::uint64_t>(length, *room); // a partial copy first, as a real disk gives
        loff_t from = static_cast<loff_t>(inOffset), to = static_cast<loff_t>(outOffset);
        const long r = static_cast<long>(::copy_file_range(in, &from, out, &to, length, 0));
        if (r > 0) {
            copied += static_cast<std::uint64_t>(r);
            if (room)
                *room -= static_cast<std::uint64_t>(r);
        }
        return r;
    }
};

class QztCopy : public ::testing::Test {
protected:
    QString Path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // Two tracks of 8 samples each, interleaved; payloads of lengths that need padding.
    void WriteSource()
    {
        SetPlan p;
        p.tracks = {{3, Times(0, 100, 8), 1001}, {4, Times(50, 100, 8), 517}};
        WriteSet(Path("src.qzt"), p);
    }

    // Copies both tracks from `from` on, merged by time as the archive writer copies; the first
    // failing AddSample's result (S_OK when none failed) and how many samples were accepted.
    HRESULT CopyFrom(std::int64_t from, Writer& w, int* accepted)
    {
        *accepted = 0;
        Reader r;
        EXPECT_EQ(r.Open(Path("src.qzt")), S_OK);
        EXPECT_EQ(w.Create(Path("copy.qzt"), 1024), S_OK);
        for (std::uint32_t id : {3u, 4u}) {
            TNX::Qzt::TrackInfo info;
            EXPECT_EQ(r.Track(id, &info), S_OK);
            EXPECT_EQ(w.AddTrack(info), S_OK);
        }
        EXPECT_EQ(w.Start(), S_OK);
        Sample next[2];
        bool have[2] = {r.SampleAt(3, from, &next[0]) == S_OK, r.SampleAt(4, from, &next[1]) == S_OK};
        while (have[0] || have[1]) {
            const int t = !have[0] || (have[1] && next[1].time < next[0].time) ? 1 : 0;
            Sample& s = next[t];
            if (const HRESULT hr = w.AddSample(s.track, s.time, s.payload, s.crc, s.source ? &*s.source : nullptr);
                FAILED(hr))
                return hr;
            ++*accepted;
            have[t] = r.NextSample(s.track, &s) == S_OK;
        }
        return S_OK;
    }

    // The copy holds the source's samples from `from` on and checks intact.
    void ExpectCopyOf(std::int64_t from)
    {
        Reader r;
        ASSERT_EQ(r.Open(Path("copy.qzt")), S_OK);
        for (const auto& [id, length, first] :
             {std::tuple{3u, std::size_t{1001}, std::int64_t{0}}, std::tuple{4u, std::size_t{517}, std::int64_t{50}}}) {
            Sample s;
            // The sample holding `from` is the first one copied.
            std::int64_t t = std::max(first, first + (from - first) / 100 * 100);
            int n = 0;
            while (r.NextSample(id, &s) == S_OK) {
                EXPECT_EQ(s.time, t);
                EXPECT_TRUE(s.payload == PayloadFor(id, t, length)) << id << "@" << t;
                t += 100;
                ++n;
            }
            EXPECT_EQ(t, first + 800) << "track " << id << " ends with its last sample";
            EXPECT_GT(n, 0);
        }
        bool intact = false;
        ASSERT_EQ(r.Check(&intact), S_OK);
        EXPECT_TRUE(intact);
    }

    QTemporaryDir m_dir;
};

// A copy from the first samples has every block as the source holds it: the bytes are copied.
// From a later sample the blocks' numbers within their track differ: they are written. A kernel
// that cannot copy between the files has them written too. Each copy reads back as the source.
TEST_F(QztCopy, BlocksThatStayTheSameAreCopiedAndTheOthersWritten)
{
    WriteSource();
    struct Case {
        const char* what;
        std::int64_t from;
        int copyError;
        bool copies;
    };
    const Case cases[] = {
        {"from the start", 0, 0, true},
        {"from the middle", 420, 0, false},
        {"the kernel cannot copy", 0, EXDEV, false},
        {"no such call", 0, ENOSYS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = std::make_shared<Disk>();
        disk->copyError = c.copyError;
        {
            Writer w(
                [disk](int fd, const iovec* iov, int n, std::uint64_t off) { return disk->Write(fd, iov, n, off); },
                [disk](int in, std::uint64_t io, int out, std::uint64_t oo, std::size_t len) {
                    return disk->Copy(in, io, out, oo, len);
                });
            int accepted = 0;
            ASSERT_EQ(CopyFrom(c.from, w, &accepted), S_OK);
            ASSERT_EQ(w.Finish(), S_OK);
            // The payloads' bytes went one way or the other.
            const std::uint64_t payloads = static_cast<std::uint64_t>(accepted) * 517;
            if (c.copies) {
                EXPECT_GE(disk->copied, payloads);
                EXPECT_LT(disk->written, payloads); // headers and index only
            } else {
                EXPECT_EQ(disk->copied, 0u);
                EXPECT_GE(disk->written, payloads);
            }
        }
        ExpectCopyOf(c.from);
    }
}

// A disk that fills up in the middle of a copied block: the sample is refused as full, the part
// of it that reached the disk is cut off, and what was accepted before reads back whole.
TEST_F(QztCopy, AFullDiskDuringACopyLeavesWholeBlocks)
{
    WriteSource();
    auto disk = std::make_shared<Disk>();
    disk->room = 5000; // a few blocks, then part of one
    int accepted = 0;
    {
        Writer w([disk](int fd, const iovec* iov, int n, std::uint64_t off) { return disk->Write(fd, iov, n, off); },
                 [disk](int in, std::uint64_t io, int out, std::uint64_t oo, std::size_t len) {
                     return disk->Copy(in, io, out, oo, len);
                 });
        EXPECT_EQ(CopyFrom(0, w, &accepted), TNX::hrDiskFull);
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, 16);
    }
    Reader r;
    ASSERT_EQ(r.Open(Path("copy.qzt")), S_OK);
    int n = 0;
    for (std::uint32_t id : {3u, 4u}) {
        Sample s;
        while (r.NextSample(id, &s) == S_OK) {
            EXPECT_TRUE(s.payload == PayloadFor(id, s.time, id == 3 ? 1001 : 517));
            ++n;
        }
    }
    EXPECT_EQ(n, accepted);
    bool intact = true, damaged = true;
    ASSERT_EQ(r.Check(&intact), S_OK);
    ASSERT_EQ(r.IsDamaged(&damaged), S_OK);
    EXPECT_FALSE(damaged); // no torn block: the partial one was cut off
}

// A sample read into a buffer that held a longer one has exactly its own bytes; one that fails
// to read leaves none.
TEST_F(QztCopy, ReadsIntoAReusedBufferGiveTheSampleExactly)
{
    WriteSource();
    Reader r;
    ASSERT_EQ(r.Open(Path("src.qzt")), S_OK);
    Sample s;
    ASSERT_EQ(r.NextSample(3, &s), S_OK);
    ASSERT_EQ(s.payload.size(), 1001u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r.NextSample(4, &s), S_OK);
        EXPECT_TRUE(s.payload == PayloadFor(4, s.time, 517)) << s.time;
        ASSERT_EQ(r.NextSample(3, &s), S_OK);
        EXPECT_TRUE(s.payload == PayloadFor(3, s.time, 1001)) << s.time;
    }
    // A damaged sample of track 4 read into the buffer the last one left.
    std::shared_ptr<const TNX::Qzt::Archive> set = r.Set();
    const TNX::Qzt::Entry e = set->EntryAt(set->TrackPosition(4), 5);
    std::vector<std::uint8_t> buffer = s.payload;
    FlipByte(TNX::Qzt::DataFileName(Path("src.qzt"), e.file), e.offset + TNX::Qzt::kBlockHeaderSize + 10);
    EXPECT_EQ(set->ReadPayload(4, e, &buffer), TNX::hrCorruptedData);
    EXPECT_TRUE(buffer.empty());
}

// However much a set gathers, the write-out of its data file stays close behind: the sync that
// ends it (a cancelled export too) has a bounded tail to wait for, not all the copy got ahead by.
TEST(QztWriteBehind, TheTailLeftForTheFinalSyncIsBounded)
{
    QTemporaryDir dir;
    struct Progress {
        std::mutex m; // the waits are made on the writer's own thread
        std::map<int, std::uint64_t> written, settled; // per file: ends of what was written, waited for
    };
    auto p = std::make_shared<Progress>();
    Writer w(
        [p](int fd, const iovec* iov, int n, std::uint64_t off) {
            const long r = static_cast<long>(::pwritev(fd, iov, n, static_cast<off_t>(off)));
            std::lock_guard lock(p->m);
            if (r > 0)
                p->written[fd] = std::max(p->written[fd], off + static_cast<std::uint64_t>(r));
            return r;
        },
        {},
        [p](int fd, std::uint64_t off, std::uint64_t length, unsigned flags) {
            const int r = ::sync_file_range(fd, static_cast<off_t>(off), static_cast<off_t>(length), flags);
            std::lock_guard lock(p->m);
            if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
                p->settled[fd] = std::max(p->settled[fd], off + length);
            return r;
        });
    ASSERT_EQ(w.Create(dir.filePath(QStringLiteral("tail.qzt")), std::int64_t{1} << 20), S_OK);
    TNX::Qzt::TrackInfo track;
    track.id = 1;
    ASSERT_EQ(w.AddTrack(track), S_OK);
    ASSERT_EQ(w.Start(), S_OK);
    const std::size_t sampleBytes = 1 << 20;
    const std::uint64_t bound = 2 * (Writer::kWriteBehind + sampleBytes + TNX::Qzt::kBlockHeaderSize);
    const std::vector<std::uint8_t> payload(sampleBytes, 0x5A);
    std::uint64_t worst = 0;
    for (int i = 0; i < 48; ++i) {
        ASSERT_EQ(w.AddSample(1, i * 1000, payload), S_OK);
        std::lock_guard lock(p->m);
        for (const auto& [fd, end] : p->written)
            worst = std::max(worst, end - std::min(end, p->settled[fd]));
    }
    EXPECT_LE(worst, bound);
    EXPECT_GT(worst, 0u);
    std::uint64_t settled = 0;
    {
        std::lock_guard lock(p->m);
        for (const auto& [fd, end] : p->settled)
            settled = std::max(settled, end);
    }
    EXPECT_GE(settled, 48 * sampleBytes - bound); // the waits kept up with the writes
    EXPECT_EQ(w.Finish(), S_OK);
}

// Buffers handed back go to a read of about their size, never to a much smaller one.
TEST(QztPayloadBuffers, AreHandedOutAgainOnlyForPayloadsOfTheirSize)
{
    std::vector<std::uint8_t> big(1 << 20);
    const std::uint8_t* bytes = big.data();
    TNX::Qzt::GivePayloadBuffer(std::move(big));
    EXPECT_EQ(TNX::Qzt::TakePayloadBuffer(1000).capacity(), 0u); // a small sample gets a buffer of its own
    std::vector<std::uint8_t> again = TNX::Qzt::TakePayloadBuffer(900'000);
    EXPECT_EQ(again.data(), bytes);
    EXPECT_EQ(TNX::Qzt::TakePayloadBuffer(900'000).capacity(), 0u); // it was handed out once
}

// A cancel raised while a large block is being copied file to file stops the copy at the end of
// the chunk in progress: nothing more is copied or written, the block is cut off again, and the
// set keeps the samples before it.
TEST_F(QztCopy, ACancelStopsTheCopyAtTheEndOfItsChunk)
{
    const std::size_t length = 5 << 20; // three chunks
    SetPlan plan;
    plan.maxFileKb = 64 << 10;
    plan.tracks = {{7, Times(0, 100, 3), length}};
    WriteSet(Path("src.qzt"), plan);
    // The cancel raised during the nth copy of the second block; the samples then kept (a cancel
    // during the block's last chunk finds it whole).
    for (const auto& [cancelAtCall, kept] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}}) {
        SCOPED_TRACE(cancelAtCall);
        QFile::remove(Path("copy.qzt"));
        Disk disk;
        Writer* self = nullptr;
        int calls = 0; // copies of the second sample's block
        bool cancelled = false;
        std::uint64_t afterCancel = 0, largest = 0, writtenAtCancel = 0;
        Writer w([&](int fd, const iovec* iov, int n, std::uint64_t off) { return disk.Write(fd, iov, n, off); },
                 [&](int in, std::uint64_t inOff, int out, std::uint64_t outOff, std::size_t len) {
                     const bool second = outOff + len > TNX::Qzt::kFileHeaderSize + TNX::Qzt::BlockSize(length);
                     if (cancelled)
                         afterCancel += len;
                     largest = std::max<std::uint64_t>(largest, len);
                     const long r = disk.Copy(in, inOff, out, outOff, len);
                     if (second && ++calls == cancelAtCall) {
                         self->Cancel();
                         cancelled = true;
                         writtenAtCancel = disk.written;
                     }
                     return r;
                 });
        self = &w;
        Reader r;
        ASSERT_EQ(r.Open(Path("src.qzt")), S_OK);
        ASSERT_EQ(w.Create(Path("copy.qzt"), 64 << 10), S_OK);
        TNX::Qzt::TrackInfo info;
        ASSERT_EQ(r.Track(7, &info), S_OK);
        ASSERT_EQ(w.AddTrack(info), S_OK);
        ASSERT_EQ(w.Start(), S_OK);
        Sample s;
        std::vector<HRESULT> results;
        for (bool more = r.SampleAt(7, 0, &s) == S_OK; more; more = r.NextSample(7, &s) == S_OK) {
            ASSERT_TRUE(s.source);
            results.push_back(w.AddSample(7, s.time, s.payload, s.crc, &*s.source));
        }
        std::vector<HRESULT> expected(3, E_ABORT);
        std::fill_n(expected.begin(), kept, S_OK);
        EXPECT_EQ(results, expected);
        EXPECT_EQ(calls, cancelAtCall);
        EXPECT_EQ(afterCancel, 0u);
        EXPECT_LE(largest, Writer::kCopyChunk);
        EXPECT_EQ(disk.written, writtenAtCancel); // nor written in its place
        EXPECT_EQ(w.Finish(), S_OK);
        const auto data = TNX::Qzt::DataFileName(Path("copy.qzt"), 1);
        EXPECT_EQ(QFileInfo(data).size(),
                  static_cast<qint64>(TNX::Qzt::kFileHeaderSize + kept * TNX::Qzt::BlockSize(length)));
        Reader copy;
        ASSERT_EQ(copy.Open(Path("copy.qzt")), S_OK);
        Sample k;
        ASSERT_EQ(copy.SampleAt(7, 0, &k), S_OK);
        for (int i = 0; i < kept; ++i) {
            EXPECT_EQ(k.time, i * 100);
            EXPECT_TRUE(k.payload == PayloadFor(7, i * 100, length));
            EXPECT_EQ(copy.NextSample(7, &k) == S_OK, i + 1 < kept);
        }
    }
}

// The copy's wait for the disk's write-out is not the cancel's: a cancel ends it while the disk
// still holds the write-out, and neither the rest of the export nor the writer's end waits for it.
TEST(QztWriteBehind, ACancelEndsTheCopysWaitForTheDisk)
{
    QTemporaryDir dir;
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool waiting = false, released = false;
        std::uint64_t farthest = 0; // the end of what was written
    };
    auto held = std::make_shared<Held>();
    std::atomic<int> writesAfterCancel{0};
    std::atomic<bool> cancelled{false};
    {
        Writer w(
            [&](int fd, const iovec* iov, int n, std::uint64_t off) {
                if (cancelled.load())
                    ++writesAfterCancel;
                const long r = static_cast<long>(::pwritev(fd, iov, n, static_cast<off_t>(off)));
                std::lock_guard lock(held->m);
                held->farthest = std::max(held->farthest, off + static_cast<std::uint64_t>(std::max(r, 0L)));
                held->cv.notify_all();
                return r;
            },
            {},
            [held](int fd, std::uint64_t off, std::uint64_t length, unsigned flags) {
                if (flags & SYNC_FILE_RANGE_WAIT_AFTER) {
                    std::unique_lock lock(held->m);
                    held->waiting = true;
                    held->cv.notify_all();
                    held->cv.wait(lock, [&] { return held->released; }); // a disk that does not finish
                }
                return ::sync_file_range(fd, static_cast<off_t>(off), static_cast<off_t>(length), flags);
            });
        ASSERT_EQ(w.Create(dir.filePath(QStringLiteral("held.qzt")), std::int64_t{1} << 20), S_OK);
        TNX::Qzt::TrackInfo track;
        track.id = 1;
        ASSERT_EQ(w.AddTrack(track), S_OK);
        ASSERT_EQ(w.Start(), S_OK);
        // Once the disk holds the first window and the copy has written past the second, the copy
        // waits for the first.
        std::thread canceller([&] {
            std::unique_lock lock(held->m);
            held->cv.wait(lock, [&] { return held->waiting && held->farthest >= 2 * Writer::kWriteBehind; });
            lock.unlock();
            cancelled.store(true);
            w.Cancel();
        });
        const std::vector<std::uint8_t> payload(1 << 20, 0x5A);
        int accepted = 0;
        HRESULT hr = S_OK;
        while (accepted < 64 && (hr = w.AddSample(1, accepted * 1000, payload)) == S_OK)
            ++accepted;
        canceller.join();
        EXPECT_EQ(hr, E_ABORT);
        EXPECT_LT(accepted, 64);
        EXPECT_EQ(writesAfterCancel.load(), 0);
        EXPECT_EQ(w.Finish(), S_OK);
        std::lock_guard lock(held->m);
        EXPECT_FALSE(held->released); // all of it ended with the disk still holding the wait
    }
    std::lock_guard lock(held->m);
    held->released = true;
    held->cv.notify_all();
}

} // namespace

namespace {

// Large samples read forward are read ahead of the caller. Whatever moves come between, each
// gives the sample it asks for; a damaged one fails where it lies and the next step goes on past
// it, as reads made on the spot do; a reader closed with a read ahead in flight reads no more.
TEST(QztReadAhead, EachMoveGivesWhatAReadOnTheSpotGives)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ahead.qzt"));
    const std::size_t length = (std::size_t{1} << 20) + 3; // large enough to be read ahead
    SetPlan plan;
    plan.maxFileKb = 64 << 10;
    plan.tracks = {{1, Times(0, 100, 8), length}, {2, Times(50, 100, 8), length}};
    WriteSet(path, plan);
    {
        std::shared_ptr<const TNX::Qzt::Archive> set;
        ASSERT_EQ(TNX::Qzt::Archive::Open(path, &set), S_OK);
        const TNX::Qzt::Entry e = set->EntryAt(set->TrackPosition(1), 3);
        FlipByte(TNX::Qzt::DataFileName(path, e.file), e.offset + TNX::Qzt::kBlockHeaderSize + 7);
    }
    enum Kind { kNext, kPrevious, kAt, kNextHead };
    struct Move {
        Kind kind;
        std::uint32_t track;
        std::int64_t at; // kAt only
        std::int64_t time; // of the sample it gives
        HRESULT result;
    };
    constexpr HRESULT kDamaged = TNX::hrCorruptedData;
    const Move moves[] = {
        {kNext, 1, 0, 0, S_OK},
        {kNext, 1, 0, 100, S_OK},
        {kNext, 2, 0, 50, S_OK},
        {kNext, 1, 0, 200, S_OK},
        {kNext, 1, 0, 300, kDamaged},
        {kNext, 1, 0, 400, S_OK},
        {kPrevious, 1, 0, 300, kDamaged},
        {kNext, 1, 0, 400, S_OK},
        {kAt, 1, 650, 600, S_OK},
        {kNext, 1, 0, 700, S_OK},
        {kNext, 1, 0, 0, TNX::Qzt::kEndOfTrack},
        {kNext, 2, 0, 150, S_OK},
        {kNextHead, 2, 0, 250, S_OK},
        {kNext, 2, 0, 350, S_OK},
        {kAt, 2, 350, 350, S_OK},
        {kNext, 2, 0, 450, S_OK},
    };
    Reader r;
    ASSERT_EQ(r.Open(path), S_OK);
    Sample s;
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << "track " << m.track << ", move " << (&m - moves));
        HRESULT hr = E_FAIL;
        switch (m.kind) {
        case kNext:
            hr = r.NextSample(m.track, &s);
            break;
        case kPrevious:
            hr = r.PreviousSample(m.track, &s);
            break;
        case kAt:
            hr = r.SampleAt(m.track, m.at, &s);
            break;
        case kNextHead:
            hr = r.NextSampleHead(m.track, 16, &s);
            break;
        }
        ASSERT_EQ(hr, m.result);
        if (hr != S_OK)
            continue;
        EXPECT_EQ(s.track, m.track);
        EXPECT_EQ(s.time, m.time);
        Bytes expected = PayloadFor(m.track, m.time, length);
        if (m.kind == kNextHead)
            expected.resize(16);
        EXPECT_TRUE(s.payload == expected);
    }
    r.Close(); // with track 2's sample at 550 read ahead
    EXPECT_EQ(r.NextSample(2, &s), TNX::Qzt::kNotOpen);
    ASSERT_EQ(r.Open(path), S_OK);
    ASSERT_EQ(r.NextSample(2, &s), S_OK);
    EXPECT_EQ(s.time, 50); // a position of the closed set is not kept
}

} // namespace
