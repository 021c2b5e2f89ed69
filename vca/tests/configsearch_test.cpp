/*
 * Runs configuration searches over scripted packets and checks which time spans they report. A
 * test builds packets, hands them to a ScriptSource and starts a search that answers through
 * Collector::Callback, which stores reports and counts end calls under one lock. RunToEnd joins
 * these steps: it waits for the end, stops the handle once more and returns the reports for
 * comparison. What the search asked of the source is read from a Shared owned by the test, which
 * therefore has to outlive the search.
 */
#include "vca/configsearch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "replay_source.h"

namespace {

using vcatest::AppendTimeReference;
using vcatest::AppendUnit;
using vcatest::Packet;
using vcatest::ScriptPacket;
using vcatest::ScriptSource;

constexpr std::uint32_t kS0 = 757382400; // 2024-01-01 00:00:00 UTC
// The end second of a span that no later configuration closes.
constexpr std::uint32_t kOpen = 0xFFFFFFFFu;

struct Report {
    std::uint32_t from, fromMs, to, toMs;
    std::vector<std::uint8_t> configuration;
    bool operator==(const Report&) const = default;
};
// Shows only the blob's size, so two reports that differ just in blob content print alike in a
// failure.
std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "{" << r.from << "." << r.fromMs << " to " << r.to << "." << r.toMs << ", " << r.configuration.size()
              << " bytes}";
}

struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Report> reports;
    int ends = 0;

    static void Callback(void* user, std::uint32_t s0, std::uint32_t ms0, std::uint32_t s1, std::uint32_t ms1,
                         const std::uint8_t* bytes, std::uint32_t length)
    {
        auto* c = static_cast<Collector*>(user);
        std::lock_guard l(c->lock);
        // An end call has null bytes and zero seconds and length. A span without a configuration
        // still brings ten zero bytes, so it lands in the reports.
        if (!bytes && s0 == 0 && s1 == 0 && length == 0)
            ++c->ends;
        else
            c->reports.push_back({s0, ms0, s1, ms1, {bytes, bytes + length}});
        // Notifying under the lock keeps the waiter from returning, and the Collector from going
        // out of scope, before the notify is done.
        c->changed.notify_all();
    }
    bool WaitForEnd()
    {
        std::unique_lock l(lock);
        // The predicate also covers an end that came before the wait. After ten seconds without
        // one the result is false, so a stuck search fails instead of hanging.
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return ends > 0; });
    }
};

// Four fixed bytes, then `mark` up to `size`: Blob(1) is 04 00 00 01 and eight bytes of 01. A size
// below 4 would cut the fixed part.
std::vector<std::uint8_t> Blob(std::uint8_t mark, std::size_t size = 12)
{
    std::vector<std::uint8_t> b{0x04, 0x00, 0x00, 0x01};
    b.resize(size, mark);
    return b;
}

// A forward packet `i` one second after kS0 + i - 1, optionally with a configuration blob
// and `padding` bytes of a unit nobody reads.
ScriptPacket Forward(std::uint16_t i, const std::vector<std::uint8_t>& blob = {}, std::size_t padding = 0,
                     std::uint8_t payloadType = vca::kZlmPayloadType)
{
    ScriptPacket p;
    p.bytes = Packet(i, i * 90000u);
    // The top bit is the RTP marker and the low seven bits are the payload type: 96 gives 0xE0.
    // The range-end test needs the marker on these packets.
    p.bytes[1] = static_cast<std::uint8_t>(0x80 | payloadType);
    if (!blob.empty())
        AppendUnit(p.bytes, vca::ZLM_VCAConfigTag, blob);
    if (padding)
        AppendUnit(p.bytes, 200, std::vector<std::uint8_t>(padding, 0x55));
    AppendUnit(p.bytes, vca::ZLM_MotionMapTag, std::vector<std::uint8_t>(6, 0));
    p.seconds = kS0 + i;
    return p;
}

std::vector<Report> RunToEnd(std::vector<ScriptPacket> script, std::int32_t layer, std::int32_t from, std::int32_t to,
                             ScriptSource::Shared& shared)
{
    Collector c;
    vca::SEARCH_Handle h = vca::SEARCH_start(std::make_unique<ScriptSource>(std::move(script), shared), from, to, layer,
                                             &c, &Collector::Callback);
    EXPECT_TRUE(h);
    EXPECT_TRUE(c.WaitForEnd());
    // The context released itself; stopping it now is harmless and reports nothing more.
    vca::SEARCH_stop(h);
    EXPECT_TRUE(vca::SEARCH_ended(h));
    std::lock_guard l(c.lock);
    // Checked after the extra stop, so a second end call from it would show here.
    EXPECT_EQ(c.ends, 1);
    return c.reports;
}

// What a search reports, as one open span from 0, when it accepted no configuration.
const std::vector<std::uint8_t> kNone(10, 0);

TEST(ConfigSearch, ForwardReportsEachConfigurationWithItsSpan)
{
    struct Case {
        const char* name;
        std::vector<ScriptPacket> script;
        std::vector<Report> expected;
    };
    // The first configuration also covers the time before it, hence the leading span from 0. The
    // padding that just fits is 1454: header 12, blob unit 4 + 12, padding unit 4 + 1454 and
    // motion map unit 4 + 6 make 1496 bytes.
    const Case cases[] = {
        {"two configurations",
         {Forward(1, Blob(1)), Forward(2), Forward(3, Blob(2)), Forward(4)},
         {{0, 0, kS0 + 1, 0, Blob(1)}, {kS0 + 1, 0, kS0 + 3, 0, Blob(1)}, {kS0 + 3, 0, kOpen, 0, Blob(2)}}},
        {"the same blob again is no change",
         {Forward(1, Blob(1)), Forward(2, Blob(1)), Forward(3)},
         {{0, 0, kS0 + 1, 0, Blob(1)}, {kS0 + 1, 0, kOpen, 0, Blob(1)}}},
        // A record holds 1500 bytes: a longer packet is dropped, not cut or overrun.
        {"a packet over 1500 bytes", {Forward(1, Blob(1), 1500), Forward(2)}, {{0, 0, kOpen, 0, kNone}}},
        {"a packet just within 1500 bytes",
         {Forward(1, Blob(1), 1500 - 12 - 16 - 4 - 10 - 4), Forward(2)},
         {{0, 0, kS0 + 1, 0, Blob(1)}, {kS0 + 1, 0, kOpen, 0, Blob(1)}}},
        {"another payload type", {Forward(1, Blob(1), 0, 96), Forward(2)}, {{0, 0, kOpen, 0, kNone}}},
    };
    for (const Case& c : cases) {
        ScriptSource::Shared shared;
        EXPECT_EQ(RunToEnd(c.script, 0, kS0, kS0 + 100, shared), c.expected) << c.name;
        EXPECT_EQ(shared.speed.load(), 9999) << c.name;
        EXPECT_EQ(shared.startSecond.load(), static_cast<std::int32_t>(kS0)) << c.name;
        // The source has to be gone by now, since `shared` dies with this iteration.
        EXPECT_TRUE(shared.destroyed.load()) << c.name;
    }
}

// Backward, time references come from the packets' own units, and the scan for them ends
// where the packet does, whatever the buffer holds after it.
TEST(ConfigSearch, BackwardReadsTimeReferencesOnlyWithinThePacket)
{
    const auto backward = [](std::uint16_t sequence, std::uint32_t second, const std::vector<std::uint8_t>& blob,
                             bool trailingReference) {
        ScriptPacket p;
        p.bytes = Packet(sequence, second * 90000u);
        // The cast comes before the multiplication because kS0 * 90000 does not fit in 32 bits.
        AppendTimeReference(p.bytes, second * 90000u, std::uint64_t(kS0 + second) * 90000);
        AppendUnit(p.bytes, vca::ZLM_VCAConfigTag, blob);
        // Fixed before the trailing reference is appended, so those bytes are in the buffer but
        // outside the packet.
        p.length = static_cast<std::uint32_t>(p.bytes.size());
        // Beyond the packet: a reference long before the range, which must not end the search.
        if (trailingReference)
            AppendTimeReference(p.bytes, second * 90000u, std::uint64_t(kS0 - 1000) * 90000);
        return p;
    };
    ScriptSource::Shared shared;
    const std::vector<Report> reports =
        RunToEnd({backward(10, 20, Blob(2), true), backward(9, 10, Blob(1), false)}, 2, kS0, kS0 + 100, shared);
    // Spans come latest first: the blob at kS0 + 20 stays open, the one at kS0 + 10 closes there,
    // and the earliest blob is extended back to 0.
    const std::vector<Report> expected = {
        {kS0 + 20, 0, kOpen, 0, Blob(2)}, {kS0 + 10, 0, kS0 + 20, 0, Blob(1)}, {0, 0, kS0 + 10, 0, Blob(1)}};
    EXPECT_EQ(reports, expected);
    // Layer 2 replays backwards, so the speed is negative and the start is the range's end.
    EXPECT_EQ(shared.speed.load(), -9999);
    EXPECT_EQ(shared.startSecond.load(), static_cast<std::int32_t>(kS0 + 100));
}

// Past the range's end, the next marker packet ends the search; the source is stopped.
TEST(ConfigSearch, TheRangeEndEndsTheSearchAtTheNextMarker)
{
    ScriptSource::Shared shared;
    std::vector<ScriptPacket> script;
    // Blob(2) in packet 15 lies ten seconds past the range's end, so a search that ran on would
    // report it.
    for (std::uint16_t i = 1; i <= 20; ++i)
        script.push_back(Forward(i, i == 2 ? Blob(1) : i == 15 ? Blob(2) : std::vector<std::uint8_t>{}));
    const std::vector<Report> reports = RunToEnd(script, 0, kS0, kS0 + 5, shared);
    const std::vector<Report> expected = {{0, 0, kS0 + 2, 0, Blob(1)}, {kS0 + 2, 0, kOpen, 0, Blob(1)}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(shared.stops.load(), 1);
}

// A stop from the caller while the source still delivers ends the search at once, once.
TEST(ConfigSearch, StopWhileRunningEndsOnce)
{
    ScriptSource::Shared shared;
    Collector c;
    std::vector<ScriptPacket> script = {Forward(1, Blob(1)), Forward(2)};
    // With `false` the source does not end the stream, so the end call has to come from the stop.
    vca::SEARCH_Handle h = vca::SEARCH_start(std::make_unique<ScriptSource>(script, shared, false), kS0, kS0 + 100, 0,
                                             &c, &Collector::Callback);
    ASSERT_TRUE(h);
    vca::SEARCH_stop(h);
    vca::SEARCH_stop(h);
    // There is no wait before this: the end must have been reported by the time the first stop
    // returned.
    std::lock_guard l(c.lock);
    EXPECT_EQ(c.ends, 1);
    EXPECT_TRUE(shared.destroyed.load());
    // A null source gives a null handle. The collector's lock is still held, so a callback made
    // from this call would block.
    EXPECT_EQ(vca::SEARCH_start(nullptr, 0, 1, 0, &c, &Collector::Callback), nullptr);
}

} // namespace
