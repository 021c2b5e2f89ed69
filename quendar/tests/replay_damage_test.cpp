// Replay over a set with samples that cannot be read: every readable GOV is delivered in both
// directions and both modes, the unreadable stretch is one gap pair, and the end of the track
// is the end of the data.
#include "quendar/tests/replay_fixture.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace replaytest {
namespace {

using Quendar::kStreamVideo;

constexpr DATE kInf = std::numeric_limits<double>::infinity();
constexpr int kGovs = 8;

// Eight GOVs of five frames one second apart: GOV g holds g s + 0, 40, ... 160 ms.
std::vector<GovSpec> EightGovs()
{
    std::vector<GovSpec> out;
    for (int g = 0; g < kGovs; ++g)
        out.push_back(VideoGov(g, kStart + g * 1000 * kMs));
    return out;
}

// Changes one byte of the coded picture of GOV `gov` in the set's data files: its sample no
// longer verifies and the reader answers it as unreadable.
void Damage(const QTemporaryDir& dir, int gov)
{
    const QByteArray coded = QByteArray("\x00\x00\x00\x01\x65", 5) + char(gov) + char(2);
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList({QStringLiteral("*.qzd")}, QDir::Files)) {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qsizetype at = file.readAll().indexOf(coded);
        if (at < 0)
            continue;
        ASSERT_TRUE(file.seek(at + 6));
        ASSERT_EQ(file.write("\x7F", 1), 1);
        return;
    }
    ADD_FAILURE() << "GOV " << gov << " not found";
}

// Milliseconds after the start, or an open end.
DATE At(double ms)
{
    return std::isinf(ms) ? ms : Date(kStart) + ms / kDayMs;
}

struct Gap {
    DATE begin, end;
};

// The gap pairs in delivery order, as (begin, end) whatever order their items came in.
std::vector<Gap> GapsOf(const std::vector<Seen>& items)
{
    std::vector<Gap> out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (!IsGap(items[i]))
            continue;
        const Seen& a = items[i];
        const Seen& b = items[++i];
        out.push_back(IsGapBegin(a) ? Gap{a.time, b.time} : Gap{b.time, a.time});
    }
    return out;
}

std::vector<std::pair<int, int>> FramesOf(const std::vector<Seen>& items)
{
    std::vector<std::pair<int, int>> out;
    for (const Seen& s : items)
        if (!IsGap(s))
            out.push_back(FrameId(s));
    return out;
}

struct Case {
    const char* what;
    std::vector<int> damaged;
    double startMs;
    LONG rate;
    TNX::PlaybackModeEnum mode;
    std::vector<int> govs; // delivered, in order
    std::vector<std::pair<double, double>> gaps; // ms, in delivery order
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class DamagedReplay : public ReplayTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DamagedReplay, DeliversEveryReadableGovAndOneGapPerUnreadableStretch)
{
    const Case& c = GetParam();
    Open({{1, true, false, EightGovs()}});
    for (int g : c.damaged)
        Damage(dir, g);
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, At(c.startMs), c.rate, c.mode);

    std::vector<std::pair<int, int>> expected;
    const int frames = c.mode == TNX::pmeScratching ? 1 : 5;
    for (int g : c.govs)
        for (int k = 0; k < frames; ++k)
            expected.push_back({g, k});
    EXPECT_EQ(FramesOf(items), expected);

    const auto gaps = GapsOf(items);
    ASSERT_EQ(gaps.size(), c.gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Near(gaps[i].begin, At(c.gaps[i].first))) << (gaps[i].begin - Date(kStart)) * kDayMs;
        EXPECT_TRUE(Near(gaps[i].end, At(c.gaps[i].second))) << (gaps[i].end - Date(kStart)) * kDayMs;
    }
}

constexpr auto kAll = TNX::pmeComplete;
constexpr auto kKeys = TNX::pmeScratching;
const double I = kInf;

INSTANTIATE_TEST_SUITE_P(
    Sets, DamagedReplay,
    ::testing::Values(
        Case{"forward over one", {3}, 0, 100, kAll, {0, 1, 2, 4, 5, 6, 7}, {{2200, 4000}, {7200, I}}},
        Case{"reverse over one", {3}, 7160, -100, kAll, {7, 6, 5, 4, 2, 1, 0}, {{2200, 4000}, {-I, 0}}},
        Case{"forward, the first unreadable", {0}, 0, 100, kAll, {1, 2, 3, 4, 5, 6, 7}, {{0, 1000}, {7200, I}}},
        Case{"reverse, the first unreadable", {0}, 7160, -100, kAll, {7, 6, 5, 4, 3, 2, 1}, {{-I, 1000}}},
        Case{"forward, the last unreadable", {7}, 0, 100, kAll, {0, 1, 2, 3, 4, 5, 6}, {{6200, I}}},
        Case{"forward over two stretches",
             {1, 2, 5},
             0,
             100,
             kAll,
             {0, 3, 4, 6, 7},
             {{200, 3000}, {4200, 6000}, {7200, I}}},
        Case{"reverse over two stretches",
             {1, 2, 5},
             7160,
             -100,
             kAll,
             {7, 6, 4, 3, 0},
             {{4200, 6000}, {200, 3000}, {-I, 0}}},
        Case{"forward from inside an unreadable GOV", {3}, 3500, 100, kAll, {4, 5, 6, 7}, {{3500, 4000}, {7200, I}}},
        Case{"reverse from inside an unreadable GOV", {3}, 3500, -100, kAll, {2, 1, 0}, {{2200, 3500}, {-I, 0}}},
        Case{"key items forward", {2, 3, 4}, 0, 100, kKeys, {0, 1, 5, 6, 7}, {{1200, 5000}, {7040, I}}},
        Case{"key items reverse", {2, 3, 4}, 7160, -100, kKeys, {7, 6, 5, 1, 0}, {{1200, 5000}, {-I, 0}}},
        Case{"fast forward", {3}, 0, 800, kAll, {0, 1, 2, 4, 5, 6, 7}, {{2200, 4000}, {7200, I}}}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name = param.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The track ends where its data ends: with the last GOV unreadable, reverse play from after
// the end starts at the last readable one.
TEST_F(ReplayTest, TheEndOfATrackWhoseLastSampleIsUnreadableIsItsLastReadableSample)
{
    Open({{1, true, false, EightGovs()}});
    Damage(dir, 7);
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, At(60'000), -100);
    const auto gaps = GapsOf(items);
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_TRUE(Near(gaps[0].begin, At(6200)));
    EXPECT_EQ(gaps[0].end, kInf);
    EXPECT_EQ(FramesOf(items).front(), (std::pair<int, int>{6, 0}));
    EXPECT_EQ(FramesOf(items).size(), 7u * 5u);
}

} // namespace
} // namespace replaytest
