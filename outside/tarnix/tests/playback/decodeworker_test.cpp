// The per-track decoding thread: order, generations, the end, GOV passes.
#include "playback/decodeworker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "playback_support.h"

namespace {

using PlaybackTest::CodedUnit;
using TNX::Playback::DecodeWorker;

constexpr int kGop = 10;
constexpr int kFrames = 30;

class DecodeWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_units = PlaybackTest::EncodeClip(kFrames, kGop);
        s_reference = PlaybackTest::ReferenceDigests(s_units);
    }
    void SetUp() override
    {
        if (s_units.size() != static_cast<std::size_t>(kFrames) || s_reference.size() != s_units.size())
            GTEST_SKIP() << "libx264 is needed";
    }

    // Sends every unit of [first, last) to the worker (threads as the engine gives video).
    void Give(int first, int last)
    {
        for (int i = first; i < last; ++i) {
            const CodedUnit& u = s_units[static_cast<std::size_t>(i)];
            worker.Decode(AV_CODEC_ID_H264, 4, pool.Make(u.bytes.data(), u.bytes.size(), u.time, u.key));
        }
    }

    // Output until pred holds for what was taken so far, or a time-out.
    bool TakeUntil(const std::function<bool(const std::deque<DecodeWorker::Output>&)>& pred)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock lock(mutex);
        for (;;) {
            worker.Take(&taken);
            if (pred(taken))
                return true;
            if (!woken.wait_until(lock, until, [&] { return signalled; }))
                return false;
            signalled = false;
        }
    }

    std::vector<std::string> FrameDigests() const
    {
        std::vector<std::string> md5;
        for (const auto& o : taken)
            if (o.kind == DecodeWorker::Output::Frame)
                md5.push_back(TNX::FrameMd5(o.frame.get()));
        return md5;
    }

    static std::vector<std::string> Reference(int first, int last)
    {
        return {s_reference.begin() + first, s_reference.begin() + last};
    }

    static inline std::vector<CodedUnit> s_units;
    static inline std::vector<std::string> s_reference;

    std::mutex mutex;
    std::condition_variable woken;
    bool signalled = false;
    std::deque<DecodeWorker::Output> taken;
    TNX::Decode::PacketPool pool;
    DecodeWorker worker{[this] {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        woken.notify_all();
    }};
};

bool EndsDrained(const std::deque<DecodeWorker::Output>& o)
{
    return !o.empty() && o.back().kind == DecodeWorker::Output::Drained;
}

TEST_F(DecodeWorkerTest, DecodesTheUnitsInOrderAndDrainsTheLastPicturesBeforeTheEnd)
{
    worker.Restart(1);
    Give(0, kFrames);
    worker.Drain();
    ASSERT_TRUE(TakeUntil(EndsDrained));
    EXPECT_EQ(FrameDigests(), Reference(0, kFrames));
    for (std::size_t i = 0, n = 0; i < taken.size(); ++i) {
        if (taken[i].kind == DecodeWorker::Output::Frame) {
            EXPECT_EQ(taken[i].frame->best_effort_timestamp, s_units[n++].time);
        }
    }
    EXPECT_EQ(worker.Outstanding(), 0u);
    EXPECT_FALSE(worker.Busy());
}

TEST_F(DecodeWorkerTest, WorkOfAnEarlierGenerationNeverComesOut)
{
    worker.Restart(1);
    Give(0, kFrames); // a whole clip queued, then a new position before most of it is decoded
    worker.Restart(2);
    Give(0, kFrames); // and one whose pictures are all out, not yet taken, when it is left
    worker.Drain();
    while (worker.Outstanding() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    worker.Restart(3);
    Give(kGop, 2 * kGop);
    worker.Drain();
    ASSERT_TRUE(TakeUntil(EndsDrained));
    // Exactly the new GOV: the decoder was flushed, nothing of the old position leaked in.
    EXPECT_EQ(FrameDigests(), Reference(kGop, 2 * kGop));
}

TEST_F(DecodeWorkerTest, AGovPassKeepsTheLatestAcceptedPictures)
{
    struct Case {
        std::int64_t before; // keep pictures before this time
        std::size_t maxKept;
        int first, last; // the reference pictures expected
        bool cut;
    };
    const std::int64_t t0 = s_units[kGop].time;
    const std::int64_t step = PlaybackTest::kFrame;
    const Case cases[] = {
        {t0 + kGop * step, 32, kGop, 2 * kGop, false}, // the whole GOV
        {t0 + 6 * step, 32, kGop, kGop + 6, false}, // up to a target inside it
        {t0 + kGop * step, 4, 2 * kGop - 4, 2 * kGop, true}, // a run of the latest four
        {t0, 32, 0, 0, false}, // nothing accepted
    };
    auto units = std::make_shared<std::vector<TNX::Decode::PacketPtr>>();
    for (int i = kGop; i < 2 * kGop; ++i) {
        const CodedUnit& u = s_units[static_cast<std::size_t>(i)];
        units->push_back(pool.Make(u.bytes.data(), u.bytes.size(), u.time, u.key));
    }
    std::uint64_t generation = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before - t0);
        worker.Restart(generation++);
        taken.clear();
        worker.DecodeGov(
            AV_CODEC_ID_H264, 4, units, [&](std::int64_t at) { return at < c.before; }, c.maxKept);
        ASSERT_TRUE(TakeUntil([](const auto& o) { return !o.empty(); }));
        ASSERT_EQ(taken.size(), 1u);
        ASSERT_EQ(taken[0].kind, DecodeWorker::Output::Gov);
        std::vector<std::string> md5;
        for (const auto& f : taken[0].frames)
            md5.push_back(TNX::FrameMd5(f.get()));
        EXPECT_EQ(md5, Reference(c.first, c.last));
        EXPECT_EQ(taken[0].cut, c.cut);
    }
}

TEST_F(DecodeWorkerTest, CountsTheUnitsNotYetDecoded)
{
    worker.Restart(1);
    Give(0, kFrames);
    EXPECT_LE(worker.Outstanding(), static_cast<std::size_t>(kFrames));
    worker.Drain();
    ASSERT_TRUE(TakeUntil(EndsDrained));
    EXPECT_EQ(worker.Outstanding(), 0u);
    worker.Restart(2); // dropping queued work leaves nothing counted
    Give(0, kFrames);
    worker.Restart(3);
    EXPECT_LE(worker.Outstanding(), 1u); // at most the unit being decoded
}

} // namespace
